/*
 * Times child processes and supplies what the timing needs: repeatable input text, a median and a
 * scratch directory. run_child builds a C argument array, starts the command through one of two
 * starters that return a negative pid when no child was made, then reaps it with wait4, which
 * yields exit status and resource usage together.
 */
#include "bench/support/bench_support.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace ogt::bench {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string phrase_text(std::size_t length, unsigned seed, std::span<const char* const> phrases,
                        std::string_view start) {
    std::string text;
    text.reserve(length + 16);
    text.assign(start);
    unsigned x = seed * 2654435761u + 1;
    while (text.size() < length) {
        x = x * 1103515245u + 12345u;
        // The high half of the state is used because the low bits of such a generator repeat in
        // short cycles. Seed 0 starts at x = 1, whose first step gives 16838, so five phrases
        // would pick index 3. `phrases` needs a non-empty entry for the loop to end.
        text += phrases[(x >> 16) % phrases.size()];
    }
    text.resize(length);
    return text;
}

namespace {

pid_t start_forked(std::vector<char*>& argv, const std::filesystem::path& cwd,
                   const ChildOptions& options) {
    const pid_t pid = ::fork();
    // The child leaves by _exit, so exit handlers and stdio buffers copied from the parent are not
    // run or flushed twice. A failed exec appears as exit status 127, not as a negative pid.
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull < 0 || ::chdir(cwd.c_str()) != 0 || ::dup2(devnull, STDOUT_FILENO) < 0 ||
            (options.quiet_stderr && ::dup2(devnull, STDERR_FILENO) < 0)) {
            ::_exit(127);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

pid_t start_spawned(std::vector<char*>& argv, const std::filesystem::path& cwd,
                    const ChildOptions& options) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (options.quiet_stderr) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, and pid means nothing after a failure.
    return spawned == 0 ? pid : -1;
}

} // namespace

ChildRun run_child(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                   const ChildOptions& options) {
    // argv points into these strings, so they must stay unchanged until the child has started.
    std::vector<std::string> store = args;
    std::vector<char*> argv;
    for (std::string& a : store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::fflush(stdout); // or a forked child prints this process's buffer again
    ChildRun run;
    const auto start = Clock::now();
    const pid_t pid =
        options.spawn ? start_spawned(argv, cwd, options) : start_forked(argv, cwd, options);
    if (pid < 0) {
        return run;
    }
    int status = 0;
    rusage usage{};
    pid_t waited = -1;
    do {
        waited = ::wait4(pid, &status, 0, &usage);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        return run;
    }
    run.seconds = seconds_since(start);
    run.max_rss_kib = usage.ru_maxrss;
    // A child killed by a signal gives -1, yet its time and memory are kept.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

ScratchDir::ScratchDir(std::string_view prefix, const std::filesystem::path& base) {
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::filesystem::filesystem_error("cannot make a scratch directory", base,
                                                std::error_code(errno, std::generic_category()));
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace ogt::bench
