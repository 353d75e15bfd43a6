#include "platform/browser.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace ogt::platform {

namespace {

// A folder of this user's: the session's runtime folder, else the temporary directory.
std::string private_base() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(name);
        struct stat st {};
        if (value != nullptr && value[0] == '/' && ::stat(value, &st) == 0 && S_ISDIR(st.st_mode)) {
            return value;
        }
    }
    return "/tmp";
}

bool write_page(const std::string& path, const std::string& page) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    std::size_t done = 0;
    while (done < page.size()) {
        const ssize_t n = ::write(fd, page.data() + done, page.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && done == page.size();
}

} // namespace

BrowserPage::~BrowserPage() {
    if (!file_.empty()) {
        ::unlink(file_.c_str());
    }
    if (!folder_.empty()) {
        ::rmdir(folder_.c_str());
    }
}

bool BrowserPage::open(const std::string& url) {
    // mkdtemp makes the folder with mode 0700: nobody else may look inside.
    std::string folder = private_base() + "/ogt-serve-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        return false;
    }
    folder_ = folder;
    if (!write_page(folder_ + "/open.html", redirect_page(url))) {
        ::unlink((folder_ + "/open.html").c_str());
        return false;
    }
    file_ = folder_ + "/open.html";
#ifdef __APPLE__
    const char* opener = "open";
#else
    const char* opener = "xdg-open";
#endif
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opener's and the browser's chatter stays off the server's console.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program = opener;
    std::string page = file_;
    char* argv[] = {program.data(), page.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, opener, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return false;
    }
    // The opener returns once the browser runs; its status is collected out of the way.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

} // namespace ogt::platform
