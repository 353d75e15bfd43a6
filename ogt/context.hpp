#pragma once
// What every subcommand is handed: the standard streams as the caller gives them, and the
// settings shared by all commands. Tests pass string streams; main passes the real ones.
#include "common/exit_status.hpp"
#include "common/worker_pool.hpp"
#include "ogt/names.hpp"
#include "platform/text.hpp"

#include <istream>
#include <new>
#include <ostream>
#include <string>
#include <string_view>

namespace ogt::cli {

// A text already shown (see Context::shown), for a failure line's place.
struct Shown {
    std::string text;
};

struct Context {
    std::istream& in;  // standard input, for "-"
    std::ostream& out; // standard output: listings and reports, text
    std::ostream& err; // standard error: failures, warnings, progress
    bool err_is_terminal = false;
    bool out_is_terminal = false; // binary data are not written there unless forced
    platform::TerminalText names = platform::TerminalText::ascii;
    bool quiet = false;
    unsigned failures = 0;
    // Standard output for data (-c, "-o -"), where it is a stream of its own: on Windows the
    // text streams convert their text for the console. Null: data go to `out`.
    std::ostream* data = nullptr;
    // The threads a job may add to its own, shared by the jobs that run at once (set by the
    // job runner); null: the job runs on its own thread alone.
    WorkerPool* threads = nullptr;

    std::ostream& data_out() { return data != nullptr ? *data : out; }

    // A path or a word of the command line as every stream shows it, and a member name (code
    // page 932) likewise: control bytes never reach a terminal as they are.
    std::string shown(std::string_view path) const { return display_path(path, names); }
    std::string shown_name(std::string_view name) const { return display_name(name, names); }
    // "PATH: PLACE (NAME)", a member's place in an archive.
    Shown member_where(std::string_view path, std::string_view place, std::string_view name) const {
        return {shown(path) + ": " + std::string(place) + " (" + shown_name(name) + ")"};
    }

    // One failure line, "WHERE: WHAT", on standard error; the run goes on and exits 1. `where`
    // is given as its bytes (a path) and shown; a name inside `what` is passed through shown()
    // or shown_name().
    void fail(std::string_view where, std::string_view what) { fail(Shown{shown(where)}, what); }
    void fail(const Shown& where, std::string_view what) {
        err << where.text << ": " << what << '\n';
        ++failures;
    }
    // A failure said in a sentence of its own that names its place (made with shown()).
    void fail_line(std::string_view line) {
        err << line << '\n';
        ++failures;
    }
    void warn(std::string_view where, std::string_view what) { warn(Shown{shown(where)}, what); }
    void warn(const Shown& where, std::string_view what) {
        err << where.text << ": warning: " << what << '\n';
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
