#pragma once
// What every subcommand is handed: the standard streams as the caller gives them, and the
// settings shared by all commands. Tests pass string streams; main passes the real ones.
#include "common/exit_status.hpp"
#include "platform/text.hpp"

#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace ogt::cli {

struct Context {
    std::istream& in;  // standard input, for "-"
    std::ostream& out; // standard output: listings, or data with -c
    std::ostream& err; // standard error: failures, warnings, progress
    bool err_is_terminal = false;
    platform::TerminalText names = platform::TerminalText::ascii;
    bool quiet = false;
    unsigned failures = 0;

    // One failure line, "WHERE: WHAT", on standard error; the run goes on and exits 1.
    void fail(std::string_view where, std::string_view what) {
        err << where << ": " << what << '\n';
        ++failures;
    }
    void warn(std::string_view where, std::string_view what) {
        err << where << ": warning: " << what << '\n';
    }
    int status() const { return failures == 0 ? EXIT_COMPLETE : EXIT_FAILED; }
};

// Thrown by a command for a command line that its parser could not refuse by itself.
struct UsageError {
    std::string message;
};

} // namespace ogt::cli
