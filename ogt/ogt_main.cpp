// ogt: the front end over every format of the toolkit.
#include "ogt/app.hpp"
#include "platform/desktop.hpp"
#include "platform/files.hpp"
#include "platform/native_path.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"

#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    ogt::platform::use_binary_stdio();
    // A write past the file-size limit is a failure ogt reports, not a signal that ends it.
    ogt::platform::ignore_file_size_signal();
    std::ios::sync_with_stdio(false);
    // Text goes out through the system's text layer where it has one (Windows); data (-c,
    // "-o -") always go to standard output as they are.
    const std::unique_ptr<std::streambuf> out_text =
        ogt::platform::text_stream(ogt::platform::StandardStream::output);
    const std::unique_ptr<std::streambuf> err_text =
        ogt::platform::text_stream(ogt::platform::StandardStream::error);
    std::ostream out(out_text ? out_text.get() : std::cout.rdbuf());
    std::ostream err(err_text ? err_text.get() : std::cerr.rdbuf());
    err.setf(std::ios::unitbuf);
    ogt::cli::Context ctx{std::cin, out, err};
    ctx.data = out_text ? &std::cout : nullptr;
    ctx.err_is_terminal = ogt::platform::stderr_is_terminal();
    ctx.out_is_terminal = ogt::platform::stdout_is_terminal();
    ctx.names = ogt::platform::terminal_text();
    // Paths as typed: on Windows the wide command line, every path in UTF-8.
    ogt::platform::use_utf8_paths();
    int status = 0;
    bool for_reading = false;
    if (ogt::platform::shell_expands_wildcards()) {
        status = ogt::cli::run_ogt(ogt::platform::program_arguments(argc, argv), ctx);
    } else {
        // Windows: neither cmd.exe nor the desktop expands wildcards, and a file dropped on
        // ogt.exe arrives as its one argument.
        const ogt::cli::WithoutShell system{
            ogt::platform::expand_wildcard, [](const std::string& path) {
                using ogt::platform::PathKind;
                const PathKind kind = ogt::platform::inspect_path(path).kind;
                return kind == PathKind::regular || kind == PathKind::directory ||
                       kind == PathKind::link;
            }};
        status = ogt::cli::run_ogt_without_shell(ogt::platform::program_words(argc, argv), ctx,
                                                 system, for_reading);
    }
    out.flush();
    std::cout.flush();
    // A window opened for this run alone closes as it ends: the answer stays until a key.
    if (for_reading && ogt::platform::console_is_own()) {
        out << "\nPress any key to close this window." << std::endl;
        ogt::platform::wait_for_key();
    }
    return out && std::cout ? status : ogt::EXIT_FAILED;
}
