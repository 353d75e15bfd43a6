/*
 * Gives tests scratch directories, whole-file reads and writes, recognisable byte content, and a
 * way to run an executable as a child process. run_tool sets up a pipe or pseudo-terminal for each
 * output stream, prepares the program path and argument array, then forks. The child rearranges
 * descriptors, directory, identity and limits before execv, while the parent collects both streams
 * until they end or the deadline passes, then reaps the child. Setup failures in the parent throw
 * std::runtime_error, whereas failures in the child show up only as exit status 126 or 127.
 */
#include "tests/support/test_support.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ogt::test {

// mkdtemp replaces the X's in place, so the template must be a writable string, and it creates the
// directory with mode 700. If it fails, the throw leaves no object behind, so the destructor never
// runs on an empty path.
TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ogt-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make read-only directories removable again before the cleanup.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Permissions are added before increment() descends into the directory, so one that a test
        // left unreadable can still be entered.
        if (it->is_directory(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    // The iterator yields only what lies beneath path_, so the top directory needs its own call.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + p.string());
    }
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string read_text(const std::filesystem::path& p) {
    const Bytes b = read_file(p);
    return std::string(b.begin(), b.end());
}

// Replaces existing content. A failed open is caught by the check after the write, because the
// stream stays in its failed state.
void write_file(const std::filesystem::path& p, const Bytes& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + p.string());
    }
}

void write_file(const std::filesystem::path& p, const std::string& data) {
    write_file(p, to_bytes(data));
}

std::vector<std::string> list_dir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    // directory_iterator gives no particular order; sorting lets tests compare against a fixed
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes to_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t k = 0; k < n; ++k) {
        // The k >> 8 term shifts each block of 256: with seed 0, byte 0 is 0 and byte 256 is 1792
        // + 1, which is 1 mod 256. The content as a whole repeats after 65536 bytes.
        b[k] = static_cast<std::uint8_t>(seed + 7 * k + (k >> 8));
    }
    return b;
}

namespace {

// Whether a user other than the owner may run `exe`: every directory above it and the file
// itself executable by others.
bool others_can_run(const std::filesystem::path& exe) {
    const std::filesystem::path full = std::filesystem::absolute(exe);
    // The path is absolute, so climbing by parent_path() ends at the root, which is itself tested
    // before the answer is true. A failing stat counts as no.
    for (std::filesystem::path p = full;; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (p == p.root_path()) {
            return true;
        }
    }
}

void drain(int fd, std::string& into, bool& open) {
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of file closes the stream, and so does a real error such as the EIO that a Linux
        // terminal master gives once the other side is closed. EINTR and EAGAIN leave it open for
        // another try.
        open = false;
    }
}

} // namespace

RunResult run_tool(const std::filesystem::path& exe, const std::vector<std::string>& args,
                   const RunOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    // The terminal's master side takes the place of the pipe's reading end.
    const auto terminal_for = [](int(&ends)[2]) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        const bool usable = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0;
        const char* slave_name = usable ? ::ptsname(master) : nullptr;
        const int slave = slave_name == nullptr ? -1 : ::open(slave_name, O_RDWR | O_NOCTTY);
        if (slave < 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        ::close(ends[0]);
        ::close(ends[1]);
        // The slots keep their roles, reading end first, so the code after this treats terminals
        // and pipes alike.
        ends[0] = master;
        ends[1] = slave;
    };
    if (options.stdout_terminal) {
        terminal_for(out_pipe);
    }
    if (options.stderr_terminal) {
        terminal_for(err_pipe);
    }
    // A checkout under a directory of mode 700 is out of the unprivileged user's reach: it runs a
    // copy of the executable (the tools link our libraries statically) from a directory of its own.
    std::optional<TempDir> reachable;
    std::filesystem::path program = exe;
    if (options.as_nobody && ::geteuid() == 0 && !others_can_run(exe)) {
        // Held until run_tool returns, so the copy outlives the child.
        reachable.emplace();
        ::chmod(reachable->path().c_str(), 0755);
        program = reachable->path() / exe.filename();
        std::filesystem::copy_file(exe, program);
        ::chmod(program.c_str(), 0755);
    }
    std::vector<std::string> argv_store;
    argv_store.push_back(program.string());
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    // Pointers are taken only once argv_store is complete, since a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> argv;
    for (auto& a : argv_store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child leaves only through execv or _exit, so it never runs the parent's destructors,
    // which would delete the copied program's directory, nor flushes its buffered output a second
    // time.
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
        }
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        // This precedes execv, so a relative program path is looked up from options.cwd.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
            ::_exit(127);
        }
        // Groups go first and the user last, because after setuid the process may no longer change
        // its groups.
        if (options.as_nobody && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
             ::access(argv[0], X_OK) != 0)) {
            ::_exit(126);
        }
        // The tools get the file-size signal as a user's shell hands it to them; those that
        // write files must ignore it themselves.
        ::signal(SIGXFSZ, SIG_DFL);
        if (options.file_limit) {
            struct rlimit lim {};
            lim.rlim_cur = static_cast<rlim_t>(*options.file_limit);
            lim.rlim_max = static_cast<rlim_t>(*options.file_limit);
            ::setrlimit(RLIMIT_FSIZE, &lim);
        }
        // Set just before execv, so loading the program itself counts against the limit.
        if (options.memory_limit) {
            struct rlimit lim {};
            lim.rlim_cur = static_cast<rlim_t>(*options.memory_limit);
            lim.rlim_max = static_cast<rlim_t>(*options.memory_limit);
            ::setrlimit(RLIMIT_AS, &lim);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    RunResult result;
    bool out_open = true;
    bool err_open = true;
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(static_cast<long>(options.timeout_seconds * 1000));
    // Both streams are served in one loop, so a child blocked on a full stderr cannot stall a
    // parent waiting on stdout. End of file can arrive only because the parent closed its own
    // copies of the writing ends.
    while (out_open || err_open) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than one millisecond left counts as expired. Output
        // gathered so far stays in the result.
        if (left.count() <= 0) {
            result.timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // Waits for the time left, at most one second: with 250 ms left it waits 250, with 20000
        // it waits 1000 and the loop checks the deadline again.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // A hang-up also leads to a read, since buffered data may remain and only the read reveals
        // the end.
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            drain(out_pipe[0], result.out, out_open);
        }
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            drain(err_pipe[0], result.err, err_open);
        }
    }
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, including the timeout's SIGKILL, keeps exit_code at -1.
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    }
    return result;
}

} // namespace ogt::test
