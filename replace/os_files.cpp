#include "replace/os_files.hpp"

#include <string>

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

} // namespace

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

bool create_beside(const std::string& target, std::string& name, FileHandle& file) {
    const std::string dir = directory_part(target);
    for (unsigned attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        const std::string candidate = candidate_name(dir, GetCurrentProcessId(), attempt);
        HANDLE h = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            file = FileHandle(reinterpret_cast<std::intptr_t>(h));
            name = candidate;
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return false;
        }
    }
    return false;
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

bool create_beside(const std::string& target, std::string& name, FileHandle& file) {
    const std::string dir = directory_part(target);
    for (unsigned attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        const std::string candidate =
            candidate_name(dir, static_cast<unsigned long>(::getpid()), attempt);
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            file = FileHandle(fd);
            name = candidate;
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

#endif

} // namespace ogt::replace
