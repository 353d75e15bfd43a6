#include "platform/files.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#if defined(__linux__) || defined(__APPLE__)
#include <sys/xattr.h>
#endif

// flock() locks the open file description, which a dup() shares, so a lock outlives the
// closing of the writing descriptor until the duplicate is closed.

namespace ogt::platform {

namespace {

int as_fd(std::intptr_t v) {
    return static_cast<int>(v);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The descriptor names are looked up from: the directory's, or the current directory's.
int at_fd(const Directory& dir) {
    return dir.is_open() ? as_fd(dir.handle().get()) : AT_FDCWD;
}

constexpr int MAX_LINK_HOPS = 40;

} // namespace

void FileHandle::reset() {
    if (value_ != INVALID) {
        ::close(as_fd(value_));
        value_ = INVALID;
    }
}

TempStatus open_locked_temp(const std::string& path, std::FILE* input, LockedTemp& temp) {
    // A symbolic link would send the writes elsewhere and be renamed itself; O_NONBLOCK keeps a
    // FIFO of that name from stalling the open.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        return TempStatus::cannot_create;
    }
    FileHandle file(fd);
    struct stat mine {};
    struct stat theirs {};
    if (::fstat(fd, &mine) != 0 || ::fstat(::fileno(input), &theirs) != 0) {
        return TempStatus::cannot_create;
    }
    if (same_file(mine, theirs)) {
        return TempStatus::is_input;
    }
    // Emptying a file with a second name would change that other file too.
    if (!S_ISREG(mine.st_mode) || mine.st_nlink != 1) {
        return TempStatus::cannot_create;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return TempStatus::cannot_create;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return TempStatus::in_use;
    }
    // The holder may have renamed or removed the file between our open and our lock.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !same_file(named, mine)) {
        return TempStatus::in_use;
    }
    const int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock_fd < 0) {
        return TempStatus::cannot_create;
    }
    FileHandle lock(lock_fd);
    if (::ftruncate(fd, 0) != 0) {
        return TempStatus::cannot_create;
    }
    temp.file = std::move(file);
    temp.lock = std::move(lock);
    return TempStatus::ok;
}

CreateStatus create_new_locked(const std::string& path, LockedTemp& temp) {
    return create_new_locked(Directory(), path, temp);
}

CreateStatus create_new_locked(const Directory& dir, const std::string& name, LockedTemp& temp) {
    const int at = at_fd(dir);
    const int fd =
        ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        return errno == EEXIST ? CreateStatus::exists : CreateStatus::failed;
    }
    FileHandle file(fd);
    // Between the creation and the lock another run may have taken the new file for a stale
    // one and removed it; then the name is no longer ours.
    struct stat mine {};
    struct stat named {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &mine) != 0 ||
        ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(mine, named)) {
        return CreateStatus::exists;
    }
    const int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lock_fd < 0) {
        ::unlinkat(at, name.c_str(), 0);
        return CreateStatus::failed;
    }
    temp.file = std::move(file);
    temp.lock = FileHandle(lock_fd);
    return CreateStatus::created;
}

namespace {

// The record of the replacement procedure's own temporary files; "user." is the namespace any owner
// may write on Linux, and macOS has none.
#if defined(__APPLE__)
constexpr const char* TEMP_MARK_ATTRIBUTE = "org.ogt.temp";
#else
constexpr const char* TEMP_MARK_ATTRIBUTE = "user.ogt.temp";
#endif

bool set_mark(int fd, const std::string& mark) {
#if defined(__linux__)
    return ::fsetxattr(fd, TEMP_MARK_ATTRIBUTE, mark.data(), mark.size(), XATTR_CREATE) == 0;
#elif defined(__APPLE__)
    return ::fsetxattr(fd, TEMP_MARK_ATTRIBUTE, mark.data(), mark.size(), 0, XATTR_CREATE) == 0;
#else
    (void)fd;
    (void)mark;
    return false;
#endif
}

bool has_mark(int fd, const std::string& mark) {
    std::string value(mark.size() + 1, '\0');
#if defined(__linux__)
    const ssize_t n = ::fgetxattr(fd, TEMP_MARK_ATTRIBUTE, value.data(), value.size());
#elif defined(__APPLE__)
    const ssize_t n = ::fgetxattr(fd, TEMP_MARK_ATTRIBUTE, value.data(), value.size(), 0, 0);
#else
    (void)fd;
    const ssize_t n = -1;
#endif
    return n >= 0 && static_cast<std::size_t>(n) == mark.size() &&
           value.compare(0, mark.size(), mark) == 0;
}

bool remove_mark(int fd) {
#if defined(__linux__)
    return ::fremovexattr(fd, TEMP_MARK_ATTRIBUTE) == 0 || errno == ENODATA;
#elif defined(__APPLE__)
    return ::fremovexattr(fd, TEMP_MARK_ATTRIBUTE, 0) == 0 || errno == ENOATTR;
#else
    (void)fd;
    return true;
#endif
}

} // namespace

bool set_temp_mark(const std::string&, const FileHandle& file, const std::string& mark) {
    return set_mark(as_fd(file.get()), mark);
}

void clear_temp_mark(const std::string&, const FileHandle& file) {
    const int fd = as_fd(file.get());
    if (remove_mark(fd) || errno != EACCES) {
        return;
    }
    // The file already has the permission bits of the one it replaces, which may deny its owner
    // writing, and with it changing an attribute: allowed for a moment.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && ::fchmod(fd, (st.st_mode & 07777) | S_IWUSR) == 0) {
        remove_mark(fd);
        ::fchmod(fd, st.st_mode & 07777);
    }
}

bool remove_if_unlocked(const std::string& path, const std::string& mark) {
    return remove_if_unlocked(Directory(), path, mark);
}

bool remove_if_unlocked(const Directory& dir, const std::string& name, const std::string& mark) {
    const int at = at_fd(dir);
    const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    FileHandle file(fd);
    // Removed only while this run holds the lock, and only if the name still stands for it.
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode) || mine.st_nlink != 1 ||
        !has_mark(fd, mark) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(mine, named)) {
        return false;
    }
    return ::unlinkat(at, name.c_str(), 0) == 0;
}

LockStatus lock_file(const std::string& path, bool wait, FileHandle& lock) {
    return lock_file(Directory(), path, wait, lock);
}

LockStatus lock_file(const Directory& dir, const std::string& name, bool wait, FileHandle& lock) {
    const int at = at_fd(dir);
    for (;;) {
        const int fd = ::openat(at, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return LockStatus::failed;
        }
        FileHandle held(fd);
        struct stat mine {};
        if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
            return LockStatus::failed;
        }
        int locked = -1;
        do {
            locked = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            return errno == EWOULDBLOCK ? LockStatus::busy : LockStatus::failed;
        }
        struct stat named {};
        if (::fstatat(at, name.c_str(), &named, 0) != 0) {
            return LockStatus::failed;
        }
        if (same_file(mine, named)) {
            lock = std::move(held);
            return LockStatus::locked;
        }
        // The holder replaced the file: the lock on the old one guards nothing.
    }
}

std::optional<LockHolder> lock_holder(const std::string& path) {
#if defined(__linux__)
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    // A line per lock: "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF", its device's major
    // and minor numbers in hex; a waiter's line has "->" after the number.
    std::FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) {
        return std::nullopt;
    }
    std::optional<LockHolder> found;
    char line[256];
    while (!found && std::fgets(line, sizeof line, locks) != nullptr) {
        char type[16] = {};
        unsigned long pid = 0;
        unsigned int major_number = 0;
        unsigned int minor_number = 0;
        unsigned long long inode = 0;
        if (std::sscanf(line, "%*u: %15s %*s %*s %lu %x:%x:%llu", type, &pid, &major_number,
                        &minor_number, &inode) == 5 &&
            std::strcmp(type, "FLOCK") == 0 && major(st.st_dev) == major_number &&
            minor(st.st_dev) == minor_number &&
            static_cast<unsigned long long>(st.st_ino) == inode) {
            found = LockHolder{pid, {}};
        }
    }
    std::fclose(locks);
    if (found) {
        const std::string comm = "/proc/" + std::to_string(found->process) + "/comm";
        if (std::FILE* f = std::fopen(comm.c_str(), "re")) {
            char name[64] = {};
            if (std::fgets(name, sizeof name, f) != nullptr) {
                found->program = name;
                while (!found->program.empty() && found->program.back() == '\n') {
                    found->program.pop_back();
                }
            }
            std::fclose(f);
        }
    }
    return found;
#else
    (void)path;
    return std::nullopt;
#endif
}

bool write_all(const FileHandle& file, const std::uint8_t* src, std::size_t n) {
    while (n != 0) {
        const ssize_t done = ::write(as_fd(file.get()), src, n);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        src += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

bool close_checked(FileHandle& file) {
    // Checked closing only, no fsync: the data reach the page cache like any copy's, and the
    // cost of forcing them to the device would dominate the run.
    return ::close(as_fd(file.release())) == 0;
}

RenameStatus rename_replacing(const std::string& from, const std::string& to) {
    return rename_replacing(Directory(), from, to);
}

RenameStatus rename_replacing(const Directory& dir, const std::string& from,
                              const std::string& to) {
    if (::renameat(at_fd(dir), from.c_str(), at_fd(dir), to.c_str()) == 0) {
        return RenameStatus::ok;
    }
    return errno == EXDEV ? RenameStatus::other_device : RenameStatus::failed;
}

bool remove_name(const std::string& path) {
    return remove_name(Directory(), path);
}

bool remove_name(const Directory& dir, const std::string& name) {
    return ::unlinkat(at_fd(dir), name.c_str(), 0) == 0;
}

PathFacts inspect_path(const std::string& path) {
    return inspect_path(Directory(), path);
}

PathFacts inspect_path(const Directory& dir, const std::string& name) {
    PathFacts facts;
    struct stat st {};
    if (::fstatat(at_fd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        facts.kind = errno == ENOENT ? PathKind::missing : PathKind::unknown;
        return facts;
    }
    if (S_ISREG(st.st_mode)) {
        facts.kind = PathKind::regular;
    } else if (S_ISDIR(st.st_mode)) {
        facts.kind = PathKind::directory;
    } else if (S_ISLNK(st.st_mode)) {
        facts.kind = PathKind::link;
    } else {
        facts.kind = PathKind::special;
    }
    facts.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    facts.owner = static_cast<std::uint32_t>(st.st_uid);
    facts.group = static_cast<std::uint32_t>(st.st_gid);
    return facts;
}

bool keep_attributes(const FileHandle& file, const PathFacts& facts) {
    const int fd = as_fd(file.get());
    struct stat now {};
    if (::fstat(fd, &now) != 0) {
        return false;
    }
    bool owned = now.st_uid == facts.owner && now.st_gid == facts.group;
    if (!owned) {
        // Only a privileged run may give a file away; anyone may pass it to one of their own
        // groups. What the system refuses stays as the file was created.
        owned = ::fchown(fd, facts.owner, facts.group) == 0;
        if (!owned && now.st_gid != facts.group &&
            ::fchown(fd, static_cast<uid_t>(-1), facts.group) != 0) {
            // The group stays the creator's too.
        }
    }
    // A set-id bit on a file of another owner or group would grant what the old file did not.
    const auto mode = static_cast<mode_t>(facts.mode & (owned ? 07777U : 01777U));
    return ::fchmod(fd, mode) == 0;
}

std::optional<std::string> final_link_target(const std::string& path) {
    std::string current = path;
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0) {
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) {
            return current;
        }
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) {
            return std::nullopt;
        }
        target.resize(static_cast<std::size_t>(n));
        // A relative target counts from the link's own directory.
        current = target.front() == '/' ? target : directory_part(current) + target;
    }
    return std::nullopt;
}

std::vector<std::string> directory_names(const std::string& dir) {
    return directory_names(Directory(), dir);
}

std::vector<std::string> directory_names(const Directory& dir, const std::string& name) {
    std::vector<std::string> names;
    const int fd =
        ::openat(at_fd(dir), name.empty() ? "." : name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return names;
    }
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(d)) {
        const std::string entry_name = entry->d_name;
        if (entry_name != "." && entry_name != "..") {
            names.push_back(entry_name);
        }
    }
    ::closedir(d);
    return names;
}

bool open_directory(const std::string& path, Directory& dir) {
    const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    FileHandle handle(fd);
    char* resolved = ::realpath(path.empty() ? "." : path.c_str(), nullptr);
    if (resolved == nullptr) {
        return false;
    }
    const std::string where = resolved;
    std::free(resolved);
    dir = Directory(std::move(handle), path, where);
    return true;
}

namespace {

// The text of the link `name` in `dir`; nullopt when it cannot be read.
std::optional<std::string> link_text(int at, const std::string& name) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(at, name.c_str(), text.data(), text.size());
        if (n < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

// The names of a path, in order, without the empty ones between separators.
void push_names_front(std::deque<std::string>& pending, const std::string& path) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) {
            names.push_back(path.substr(at, slash - at));
        }
        at = slash + 1;
    }
    pending.insert(pending.begin(), names.begin(), names.end());
}

} // namespace

// The way is walked as the system walks a path, but in this process: each directory is opened
// from the one before it without following a link, and a link's text is read and walked in
// its place, so every step is taken in a directory already open. Only an absolute link is
// compared as text, with the root's own resolved path.
Beneath find_beneath(const Directory& root, const std::string& names) {
    Beneath found;
    std::deque<Directory> opened;             // the directories of the way below the root
    std::vector<const Directory*> way{&root}; // the root, then each directory within
    std::vector<std::string> way_names;       // the name of each below the root
    std::deque<std::string> pending;
    push_names_front(pending, names);
    int hops = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            if (way.size() == 1) {
                found.status = BeneathStatus::outside;
                return found;
            }
            way.pop_back();
            way_names.pop_back();
            continue;
        }
        const int at = at_fd(*way.back());
        struct stat st {};
        if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const bool absent = errno == ENOENT || errno == ENOTDIR;
            if (absent && pending.empty()) {
                found.name = name;
                break; // a file that is not there yet
            }
            found.status = absent ? BeneathStatus::missing : BeneathStatus::failed;
            return found;
        }
        if (S_ISLNK(st.st_mode)) {
            const std::optional<std::string> text = link_text(at, name);
            if (!text || text->empty() || ++hops > MAX_LINK_HOPS) {
                found.status = BeneathStatus::failed;
                return found;
            }
            std::string rest = *text;
            if (rest.front() == '/') {
                const std::string& top = root.resolved();
                const bool within =
                    top == "/" || rest == top || (rest.starts_with(top) && rest[top.size()] == '/');
                if (!within) {
                    found.status = BeneathStatus::outside;
                    return found;
                }
                rest.erase(0, top == "/" ? 0 : top.size());
                way.resize(1);
                way_names.clear();
            }
            push_names_front(pending, rest);
            continue;
        }
        if (pending.empty()) {
            found.name = name;
            break;
        }
        if (!S_ISDIR(st.st_mode)) {
            found.status = BeneathStatus::missing;
            return found;
        }
        const int fd = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            found.status = BeneathStatus::failed; // it became a link, or went, meanwhile
            return found;
        }
        const Directory& here = *way.back();
        opened.emplace_back(FileHandle(fd), join_path(here.path(), name),
                            join_path(here.resolved(), name));
        way.push_back(&opened.back());
        way_names.push_back(name);
    }
    if (found.name.empty()) {
        found.status = BeneathStatus::missing; // the way ends in a directory
        return found;
    }
    const Directory& end = *way.back();
    const int fd = ::fcntl(at_fd(end), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        return found;
    }
    found.dir = Directory(FileHandle(fd), end.path(), end.resolved());
    for (const std::string& n : way_names) {
        found.names += n + "/";
    }
    found.names += found.name;
    found.status = BeneathStatus::ok;
    return found;
}

unsigned long process_id() {
    return static_cast<unsigned long>(::getpid());
}

void ignore_file_size_signal() {
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace ogt::platform
