#include "ogt/app.hpp"

#include "ogt/commands.hpp"

#include <algorithm>

#ifndef OGT_VERSION
#define OGT_VERSION "0.0.0"
#endif

namespace ogt::cli {

CLI::Option* add_format_option(CLI::App& sub, std::string& format, const char* allowed) {
    return sub.add_option("--format", format,
                          std::string("read every input as this format (") + allowed +
                              "); without it each input's format is detected");
}

int run_ogt(const std::vector<std::string>& args, Context& ctx) {
    CLI::App app{"ogt - lists, extracts, unpacks and converts the data files of old PC games",
                 PROGRAM_NAME};
    app.set_version_flag("--version", std::string(PROGRAM_NAME) + " " + OGT_VERSION);
    // "/path" is a file, also on Windows, where CLI11 would otherwise take it for an option.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.fallthrough();
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "print nothing but failures");
    app.footer("Exit status: 0 success, 1 an input failed, 2 a command line that cannot run.\n"
               "`ogt COMMAND --help` tells about one command.");

    CommandRun chosen;
    for (const CommandSpec& spec : COMMANDS) {
        CLI::App* sub = app.add_subcommand(std::string(spec.name), std::string(spec.summary));
        CommandRun run = spec.declare(*sub);
        sub->callback([&chosen, run] { chosen = run; });
    }

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, ctx.out, ctx.err);
        return code == 0 ? EXIT_COMPLETE : EXIT_USAGE;
    }
    ctx.quiet = quiet;
    if (!chosen) {
        return EXIT_USAGE;
    }
    try {
        return chosen(ctx);
    } catch (const UsageError& e) {
        ctx.err << PROGRAM_NAME << ": " << e.message << '\n'
                << "Run with --help for more information.\n";
        return EXIT_USAGE;
    }
}

} // namespace ogt::cli
