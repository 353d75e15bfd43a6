#include "ogt/app.hpp"

#include "ogt/commands.hpp"
#include "ogt/conventions.hpp"
#include "ogt/options.hpp"

#include <algorithm>

#ifndef OGT_VERSION
#define OGT_VERSION "0.0.0"
#endif

namespace ogt::cli {

namespace {

bool is_command(std::string_view word) {
    return std::any_of(COMMANDS.begin(), COMMANDS.end(),
                       [word](const CommandSpec& c) { return c.name == word; });
}

// The options ogt takes before its command; none takes a value.
bool is_global_option(std::string_view word) {
    return word == "-q" || word == "--quiet" || word == "-h" || word == "--help" ||
           word == "--version";
}

// What is wrong with the words before the command, said in the user's words: CLI11 would name
// an unknown command only as a missing one, and a command's option put before the command in
// the reverse order of its parsing.
void check_command_word(const std::vector<std::string>& args) {
    const auto first = std::find_if_not(args.begin(), args.end(),
                                        [](const std::string& w) { return is_global_option(w); });
    if (first == args.end() || is_command(*first)) {
        return;
    }
    if (first->size() > 1 && first->front() == '-') {
        const auto command =
            std::find_if(first, args.end(), [](const std::string& w) { return is_command(w); });
        if (command != args.end()) {
            throw UsageError{*first + " goes after the command's name: ogt " + *command + " " +
                             *first + " ..."};
        }
        throw UsageError{"unknown option '" + *first + "'"};
    }
    throw UsageError{"unknown command '" + *first + "'"};
}

int usage_failure(Context& ctx, const std::string& message) {
    ctx.err << PROGRAM_NAME << ": " << ctx.shown(message) << '\n'
            << "Run with --help for more information.\n";
    return EXIT_USAGE;
}

} // namespace

int run_ogt(const std::vector<std::string>& args, Context& ctx) {
    CLI::App app{"ogt - lists, extracts, unpacks and converts the data files of old PC games",
                 PROGRAM_NAME};
    app.set_version_flag("--version", std::string(PROGRAM_NAME) + " " + OGT_VERSION);
    // "/path" is a file, also on Windows, where CLI11 would otherwise take it for an option.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough();
    bool quiet = false;
    add_quiet_option(app, quiet);
    app.footer(std::string(EXIT_STATUS_LINE) + "\n`ogt COMMAND --help` tells about one command.");

    CommandRun chosen;
    for (const CommandSpec& spec : COMMANDS) {
        CLI::App* sub = app.add_subcommand(std::string(spec.name), std::string(spec.summary));
        CommandRun run = spec.declare(*sub);
        // Every command takes -q after its name too, and its help ends the same way.
        add_quiet_option(*sub, quiet);
        sub->footer(help_footer(sub->get_footer()));
        sub->callback([&chosen, run] { chosen = run; });
    }

    // "/?" asks for help, as it does of every Windows program (where no file can be named
    // "?"; nor does one stand in a POSIX root).
    std::vector<std::string> words = args;
    std::replace(words.begin(), words.end(), std::string("/?"), std::string("--help"));
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        check_command_word(words);
        app.parse(reversed);
    } catch (const UsageError& e) {
        return usage_failure(ctx, e.message);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() != 0) {
            return usage_failure(ctx, e.what());
        }
        app.exit(e, ctx.out, ctx.err); // --help, --version
        return EXIT_COMPLETE;
    }
    ctx.quiet = quiet;
    if (!chosen) {
        return EXIT_USAGE;
    }
    try {
        return chosen(ctx);
    } catch (const UsageError& e) {
        return usage_failure(ctx, e.message);
    } catch (const std::bad_alloc&) {
        // Each command reports this for the input it was working on; this is the last resort.
        ctx.err << PROGRAM_NAME << ": not enough memory\n";
        return EXIT_FAILED;
    }
}

} // namespace ogt::cli
