#include "ogt/app.hpp"

#include "ogt/commands.hpp"
#include "ogt/completions.hpp"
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

// The whole command line: ogt's own options, then every command of the table with its options.
// `quiet` and `chosen` are set by the parse.
void declare_app(CLI::App& app, bool& quiet, CommandRun& chosen) {
    app.set_version_flag("--version", std::string(PROGRAM_NAME) + " " + OGT_VERSION);
    // "/path" is a file, also on Windows, where CLI11 would otherwise take it for an option.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough();
    add_quiet_option(app, quiet);
    app.footer(std::string(EXIT_STATUS_LINE) + "\n`ogt COMMAND --help` tells about one command.");
    for (const CommandSpec& spec : COMMANDS) {
        CLI::App* sub = app.add_subcommand(std::string(spec.name), std::string(spec.summary));
        CommandRun run = spec.declare(*sub);
        // Every command takes -q after its name too, and its help ends the same way.
        add_quiet_option(*sub, quiet);
        sub->footer(help_footer(sub->get_footer()));
        sub->callback([&chosen, run] { chosen = run; });
    }
}

constexpr const char* APP_TITLE =
    "ogt - lists, extracts, unpacks and converts the data files of old PC games";

// The positionals whose words are no file names: member names, and NAME=FILE pairs.
bool takes_file_names(const CLI::Option& positional) {
    const std::string& name = positional.get_name();
    return name != "MEMBER" && name != "NAME=FILE";
}

// The option a word of the command line names, or null: "--name=value" and "-xVALUE" by the
// part that names it.
const CLI::Option* named_option(const CLI::App& sub, const CLI::App& app, const std::string& word,
                                bool& value_attached) {
    std::string name = word;
    value_attached = false;
    if (word.starts_with("--")) {
        const std::size_t eq = word.find('=');
        value_attached = eq != std::string::npos;
        name = word.substr(0, eq);
    } else if (word.size() > 2) {
        value_attached = true;
        name = word.substr(0, 2);
    }
    const CLI::Option* option = sub.get_option_no_throw(name);
    return option != nullptr ? option : app.get_option_no_throw(name);
}

} // namespace

std::string completion_script(std::string_view shell) {
    CLI::App app{APP_TITLE, PROGRAM_NAME};
    bool quiet = false;
    CommandRun chosen;
    declare_app(app, quiet, chosen);
    return completion_script(app, shell);
}

int run_ogt_without_shell(const std::vector<platform::CommandWord>& words, Context& ctx,
                          const WithoutShell& system, bool& for_reading) {
    const StartWords start = words_without_shell(words, system);
    for_reading = start.for_reading;
    if (!start.error.empty()) {
        return usage_failure(ctx, start.error);
    }
    return run_ogt(start.words, ctx);
}

StartWords words_without_shell(const std::vector<platform::CommandWord>& words,
                               const WithoutShell& system) {
    StartWords result;
    if (words.empty()) {
        result.words = {"--help"};
        result.for_reading = true;
        return result;
    }
    // A file dropped on ogt.exe: one path, and no command of that name.
    if (words.size() == 1 && !words[0].text.starts_with("-") && !is_command(words[0].text) &&
        system.exists(words[0].text)) {
        result.words = {"info", words[0].text};
        result.for_reading = true;
        return result;
    }
    CLI::App app{APP_TITLE, PROGRAM_NAME};
    bool quiet = false;
    CommandRun chosen;
    declare_app(app, quiet, chosen);

    std::size_t i = 0;
    for (; i < words.size() && !is_command(words[i].text); ++i) {
        result.words.push_back(words[i].text);
    }
    if (i == words.size()) {
        return result;
    }
    const CLI::App& sub = *app.get_subcommand(words[i].text);
    result.words.push_back(words[i].text);
    const std::vector<const CLI::Option*> positionals =
        sub.get_options([](const CLI::Option* o) { return o->get_positional(); });
    std::size_t positional = 0; // the positional that the next value fills
    int filled = 0;             // the values it holds so far
    bool options_end = false;
    for (++i; i < words.size(); ++i) {
        const platform::CommandWord& word = words[i];
        if (!options_end && word.text == "--") {
            options_end = true;
            result.words.push_back(word.text);
            continue;
        }
        if (!options_end && word.text.size() > 1 && word.text.front() == '-') {
            result.words.push_back(word.text);
            bool attached = false;
            const CLI::Option* option = named_option(sub, app, word.text, attached);
            if (option != nullptr && option->get_items_expected_min() > 0 && !attached &&
                i + 1 < words.size()) {
                result.words.push_back(words[++i].text); // its value, as typed
            }
            continue;
        }
        while (positional < positionals.size() &&
               filled >= positionals[positional]->get_items_expected_max()) {
            ++positional;
            filled = 0;
        }
        const CLI::Option* target =
            positional < positionals.size() ? positionals[positional] : nullptr;
        std::vector<std::string> matches;
        if (word.wildcard && target != nullptr && takes_file_names(*target)) {
            matches = system.expand(word.text);
        }
        if (matches.empty()) {
            result.words.push_back(word.text);
            ++filled;
            continue;
        }
        if (static_cast<int>(matches.size()) > target->get_items_expected_max() - filled) {
            result.error = word.text + " matches " + std::to_string(matches.size()) + " files; " +
                           target->get_name() + " is one file";
            return result;
        }
        filled += static_cast<int>(matches.size());
        result.words.insert(result.words.end(), matches.begin(), matches.end());
    }
    return result;
}

int run_ogt(const std::vector<std::string>& args, Context& ctx) {
    // Hidden: what the build installs as the shells' completion of ogt.
    if (args.size() == 2 && args[0] == "--completions") {
        const std::string script = completion_script(args[1]);
        if (script.empty()) {
            return usage_failure(ctx, "no completion for the shell '" + args[1] +
                                          "' (bash, zsh or fish)");
        }
        ctx.out << script;
        return EXIT_COMPLETE;
    }
    CLI::App app{APP_TITLE, PROGRAM_NAME};
    bool quiet = false;
    CommandRun chosen;
    declare_app(app, quiet, chosen);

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
