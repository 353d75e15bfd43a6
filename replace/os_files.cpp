#include "replace/os_files.hpp"

#include "common/native_path.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ogt::replace {

namespace {

std::string directory_part(const std::string& target) {
#if defined(_WIN32)
    const std::size_t cut = target.find_last_of("/\\:");
#else
    const std::size_t cut = target.find_last_of('/');
#endif
    return cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
}

std::string candidate_name(const std::string& dir, unsigned long id, unsigned attempt) {
    return dir + "@@TMP@@." + std::to_string(id) + "." + std::to_string(attempt);
}

constexpr unsigned CREATE_ATTEMPTS = 100;

bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// True for the names candidate_name makes, and only for those.
bool is_candidate_name(std::string_view name) {
    constexpr std::string_view PREFIX = "@@TMP@@.";
    if (name.substr(0, PREFIX.size()) != PREFIX) {
        return false;
    }
    const std::string_view rest = name.substr(PREFIX.size());
    const std::size_t dot = rest.find('.');
    return dot != std::string_view::npos && all_digits(rest.substr(0, dot)) &&
           all_digits(rest.substr(dot + 1));
}

bool remove_if_stale(const std::string& path);

} // namespace

void remove_stale_temps(const std::string& target) {
    const std::string dir = directory_part(target);
    std::error_code ec;
    std::filesystem::directory_iterator it(native_path(dir.empty() ? std::string(".") : dir), ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = path_bytes(it->path().filename());
        if (is_candidate_name(name)) {
            remove_if_stale(dir + name);
        }
    }
}

namespace {} // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    if (this != &other) {
        reset();
        value_ = other.value_;
        other.value_ = INVALID;
    }
    return *this;
}

#if defined(_WIN32)

// Windows: the handle is opened without sharing, which is the lock; it ends when the handle is
// closed, so `lock` stays empty and the short span between closing and renaming is unguarded.

namespace {

HANDLE as_handle(std::intptr_t v) {
    return reinterpret_cast<HANDLE>(v);
}

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    return GetFileInformationByHandle(a, &ia) && GetFileInformationByHandle(b, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

} // namespace

void FileHandle::reset() {
    if (value_ != INVALID) {
        CloseHandle(as_handle(value_));
        value_ = INVALID;
    }
}

TempStatus open_locked_temp(const std::string& path, std::FILE* input, LockedTemp& temp) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION ? TempStatus::in_use
                                                         : TempStatus::cannot_create;
    }
    FileHandle file(reinterpret_cast<std::intptr_t>(h));
    const auto input_handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(input)));
    if (same_file(h, input_handle)) {
        return TempStatus::is_input;
    }
    if (GetFileType(h) != FILE_TYPE_DISK || !SetEndOfFile(h)) {
        return TempStatus::cannot_create;
    }
    temp.file = std::move(file);
    return TempStatus::ok;
}

bool write_all(const FileHandle& file, const std::uint8_t* src, std::size_t n) {
    while (n != 0) {
        const DWORD part = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(as_handle(file.get()), src, part, &done, nullptr) || done == 0) {
            return false;
        }
        src += done;
        n -= done;
    }
    return true;
}

bool close_checked(FileHandle& file) {
    return CloseHandle(as_handle(file.release())) != 0;
}

RenameStatus rename_replacing(const std::string& from, const std::string& to) {
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return RenameStatus::ok;
    }
    return GetLastError() == ERROR_NOT_SAME_DEVICE ? RenameStatus::other_device
                                                   : RenameStatus::failed;
}

bool create_beside(const std::string& target, std::string& name, LockedTemp& temp) {
    const std::string dir = directory_part(target);
    for (unsigned attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        const std::string candidate = candidate_name(dir, GetCurrentProcessId(), attempt);
        HANDLE h = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            temp.file = FileHandle(reinterpret_cast<std::intptr_t>(h));
            name = candidate;
            return true;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return false;
        }
    }
    return false;
}

namespace {

// A file that a live run has open is shared with nobody, so deleting it fails.
bool remove_if_stale(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

} // namespace

PathFacts inspect_path(const std::string& path) {
    PathFacts facts;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        facts.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                         ? PathKind::missing
                         : PathKind::unknown;
    } else if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        facts.kind = PathKind::link;
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        facts.kind = PathKind::directory;
    } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
        facts.kind = PathKind::special;
    } else {
        facts.kind = PathKind::regular;
    }
    return facts;
}

// Windows files carry no permission bits or owner that a rename would lose.
bool keep_attributes(const FileHandle&, const PathFacts&) {
    return true;
}

bool remove_name(const std::string& path) {
    return DeleteFileA(path.c_str()) != 0;
}

#else

// POSIX: flock() locks the open file description, which a dup() shares, so the lock outlives
// the closing of the writing descriptor until the duplicate is closed.

namespace {

int as_fd(std::intptr_t v) {
    return static_cast<int>(v);
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

void FileHandle::reset() {
    if (value_ != INVALID) {
        ::close(as_fd(value_));
        value_ = INVALID;
    }
}

TempStatus open_locked_temp(const std::string& path, std::FILE* input, LockedTemp& temp) {
    // A symbolic link would send the writes elsewhere and be renamed itself; refuse it.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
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
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return RenameStatus::ok;
    }
    return errno == EXDEV ? RenameStatus::other_device : RenameStatus::failed;
}

bool create_beside(const std::string& target, std::string& name, LockedTemp& temp) {
    const std::string dir = directory_part(target);
    for (unsigned attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        const std::string candidate =
            candidate_name(dir, static_cast<unsigned long>(::getpid()), attempt);
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno != EEXIST) {
                return false;
            }
            continue;
        }
        FileHandle file(fd);
        // Between the creation and the lock another run may have taken the new file for a
        // stale one and removed it; then the name is no longer ours and the next one is tried.
        struct stat mine {};
        struct stat named {};
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &mine) != 0 ||
            ::lstat(candidate.c_str(), &named) != 0 || !same_file(mine, named)) {
            continue;
        }
        const int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (lock_fd < 0) {
            ::unlink(candidate.c_str());
            return false;
        }
        temp.file = std::move(file);
        temp.lock = FileHandle(lock_fd);
        name = candidate;
        return true;
    }
    return false;
}

namespace {

// Stale means: a regular file of one name that no run holds locked. It is removed only while
// this run holds the lock, and only if the name still stands for the locked file.
bool remove_if_stale(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    FileHandle file(fd);
    struct stat mine {};
    struct stat named {};
    if (::fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode) || mine.st_nlink != 1 ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::lstat(path.c_str(), &named) != 0 ||
        !same_file(mine, named)) {
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

} // namespace

PathFacts inspect_path(const std::string& path) {
    PathFacts facts;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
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
        // groups. What the system refuses stays as it was created.
        owned = ::fchown(fd, facts.owner, facts.group) == 0;
        if (!owned && now.st_gid != facts.group &&
            ::fchown(fd, static_cast<uid_t>(-1), facts.group) != 0) {
            // The group stays the creator's, too.
        }
    }
    // A set-id bit on a file of another owner or group would grant what the old file did not.
    const mode_t mode = static_cast<mode_t>(facts.mode & (owned ? 07777U : 01777U));
    return ::fchmod(fd, mode) == 0;
}

bool remove_name(const std::string& path) {
    return ::unlink(path.c_str()) == 0;
}

#endif

} // namespace ogt::replace
