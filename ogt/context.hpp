#pragma once
// What every subcommand is handed: the standard streams as the caller gives them, and the
// settings shared by all commands. Tests pass string streams; main passes the real ones.
#include "common/exit_status.hpp"
#include "ogt/names.hpp"
#include "platform/text.hpp"

#include <istream>
#include <new>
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

    // A name (a path, a member name, a word of the command line) as every stream shows it:
    // control bytes never reach a terminal as they are.
    std::string shown(std::string_view name) const { return display_name(name, names); }

    // One failure line, "WHERE: WHAT", on standard error; the run goes on and exits 1. `where`
    // is given as its bytes and shown escaped; a name inside `what` is passed through shown().
    void fail(std::string_view where, std::string_view what) {
        err << shown(where) << ": " << what << '\n';
        ++failures;
    }
    void warn(std::string_view where, std::string_view what) {
        err << shown(where) << ": warning: " << what << '\n';
    }
    int status() const { return failures == 0 ? EXIT_COMPLETE : EXIT_FAILED; }
};

// Runs `work` for the input `where`; running out of memory in it is that input's failure
// ("WHERE: not enough memory"), not the end of the run. False after such a failure.
template <typename Work> bool within_memory(Context& ctx, std::string_view where, Work&& work) {
    try {
        work();
        return true;
    } catch (const std::bad_alloc&) {
        ctx.fail(where, "not enough memory");
        return false;
    }
}

// Thrown by a command for a command line that its parser could not refuse by itself.
struct UsageError {
    std::string message;
};

} // namespace ogt::cli
