#pragma once
// Running the in-place commands for real: as an unprivileged user, and with a scratch directory
// on another file system.
#include "tests/support/test_support.hpp"

#include <filesystem>
#include <grp.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ogt::test {

// Runs `exe` as a user that the directory permissions hold back: as root, permission bits
// stop nothing, so the child drops to the unprivileged "nobody" ids before it starts the tool.
// Sets `skipped` when that user cannot run the executable here.
inline RunResult run_unprivileged(const std::filesystem::path& exe,
                                  const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd, bool& skipped) {
    skipped = false;
    if (::geteuid() != 0) {
        return run_tool(exe, args, in_dir(cwd));
    }
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> store{exe.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        if (::chdir(cwd.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    RunResult r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) {
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    skipped = r.exit_code == 126 || r.exit_code == 127;
    return r;
}

// A scratch directory on another file system than `here`, or none.
inline std::optional<std::filesystem::path>
other_file_system_dir(const std::filesystem::path& here) {
    struct stat a {};
    struct stat b {};
    if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) {
        return std::nullopt;
    }
    std::string tmpl = "/dev/shm/ogt-unpak-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        return std::nullopt;
    }
    return std::filesystem::path(tmpl);
}

} // namespace ogt::test
