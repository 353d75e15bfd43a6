/*
 * Opens files as owned stdio streams and gives them 64-bit seeking and thin byte-stream adapters.
 * A read open takes a path to a stream in steps: the system's answer becomes a status, whatever is
 * no regular file is turned away, and only then are size and stream handed over. The adapters
 * borrow a stream that its owner must keep open, and whether written data arrived is known for
 * certain only when the owner closes through `close_file`.
 */
#include "platform/stdio_file.hpp"

#include "platform/files.hpp"
#include "platform/native_path.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include "platform/code_pages_windows.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ogt::platform {

namespace {

// The plain `fseek` takes a `long`, which has 32 bits on Windows, so offsets from 2 GiB up need
// the system's wider call.
int seek64(std::FILE* file, std::int64_t offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(file, offset, whence);
#else
    return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

std::int64_t tell64(std::FILE* file) {
#if defined(_WIN32)
    return _ftelli64(file);
#else
    return static_cast<std::int64_t>(ftello(file));
#endif
}

#if defined(_WIN32)
// The reason for a refused open in words, the true cause where the C library's error numbers
// have none: a file another program holds open is not missing, and a name Windows refuses is
// no failure of the disk.
std::string windows_open_error(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return "another program has it open and shares it with no one";
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
        return "the system makes no file of this name";
    default:
        return "the system refuses it (Windows error " + std::to_string(error) + ")";
    }
}
#endif

// The stdio open of `path`; on Windows through the wide name, so that every path the code
// page of paths holds can be opened. A file opened for reading there is shared for deletion
// too, as POSIX files are: a replacement may then take its name while it is still read (an
// input replaced in place). `why` gets the system's reason for a refused open.
std::FILE* open_stdio(const std::string& path, const char* mode, std::string* why = nullptr) {
#if defined(_WIN32)
    // Only the exact mode "rb" gets the sharing for deletion; other modes go through `_wfopen`
    // below.
    if (std::strcmp(mode, "rb") == 0) {
        const HANDLE h = CreateFileW(wide_path(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            // `open_for_reading` takes `errno` after a null result, so it is set by hand here:
            // `CreateFileW` reports through `GetLastError` alone. A refused name also ends as
            // ENOENT, and only `why` tells it apart.
            errno = error == ERROR_ACCESS_DENIED                                        ? EACCES
                    : error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? EBUSY
                                                                                        : ENOENT;
            if (why != nullptr) {
                *why = windows_open_error(error);
            }
            return nullptr;
        }
        // From here the descriptor owns the handle, and after `_fdopen` the stream owns the
        // descriptor. Each failure therefore closes just the outermost owner; closing the handle
        // as well would close it twice.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            return nullptr;
        }
        std::FILE* file = _fdopen(fd, "rb");
        if (file == nullptr) {
            _close(fd);
        }
        return file;
    }
    const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(wide_path(path).c_str(), wide_mode.c_str());
#else
    (void)why; // open_for_reading does not come here on POSIX
    return std::fopen(path.c_str(), mode);
#endif
}

} // namespace

FilePtr open_file(const std::string& path, const char* mode) {
    // With `ec` the test does not throw; a path that cannot be examined counts as no directory,
    // and the open itself then decides.
    std::error_code ec;
    if (std::filesystem::is_directory(native_path(path), ec)) {
        return nullptr;
    }
    return FilePtr(open_stdio(path, mode));
}

ReadOpened open_for_reading(const std::string& path, bool follow_links) {
    return open_for_reading(Directory(), path, follow_links);
}

ReadOpened open_for_reading(const Directory& dir, const std::string& name, bool follow_links) {
    ReadOpened opened;
#if defined(_WIN32)
    const std::string path = dir.is_open() ? join_path(dir.resolved(), name) : name;
    const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        opened.status = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                            ? ReadOpenStatus::missing
                            : ReadOpenStatus::failed;
        opened.error = error == ERROR_ACCESS_DENIED ? EACCES : EIO;
        opened.why = windows_open_error(error);
        return opened;
    }
    // Tested before the directory bit because a link to a directory carries both attributes, and
    // it must be reported as a link when links are not followed.
    if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        opened.status = ReadOpenStatus::link;
        return opened;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        opened.status = ReadOpenStatus::directory;
        return opened;
    }
    // `status` still has its initial `failed`, so a refused open only has to add the error.
    FilePtr file(open_stdio(path, "rb", &opened.why));
    if (!file) {
        opened.error = errno;
        return opened;
    }
    struct _stat64 st {};
    if (_fstat64(_fileno(file.get()), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        opened.status = ReadOpenStatus::not_regular;
        return opened;
    }
#else
    // Opened without waiting, so a FIFO with no writer cannot stall the run before it is seen.
    const int fd =
        ::openat(dir.is_open() ? static_cast<int>(dir.handle().get()) : AT_FDCWD, name.c_str(),
                 O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        opened.error = errno;
        // ELOOP means a link at the name itself only when O_NOFOLLOW was asked for; with links
        // followed it is a chain that never ends, and so a failure.
        opened.status = errno == ENOENT || errno == ENOTDIR ? ReadOpenStatus::missing
                        : errno == ELOOP && !follow_links   ? ReadOpenStatus::link
                                                            : ReadOpenStatus::failed;
        return opened;
    }
    // The type and size are asked of the open descriptor, not of the path, so they belong to the
    // very file that will be read even if the name is replaced meanwhile.
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || flags < 0) {
        opened.error = errno;
        ::close(fd);
        return opened;
    }
    if (!S_ISREG(st.st_mode)) {
        opened.status =
            S_ISDIR(st.st_mode) ? ReadOpenStatus::directory : ReadOpenStatus::not_regular;
        ::close(fd);
        return opened;
    }
    // Waiting is switched back on for the reads, with the other flags kept as they were read
    // above.
    if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        opened.error = errno;
        ::close(fd);
        return opened;
    }
    // Until `fdopen` succeeds nothing owns `fd`, which is why every earlier exit closes it by
    // hand.
    FilePtr file(::fdopen(fd, "rb"));
    if (!file) {
        opened.error = errno;
        ::close(fd);
        return opened;
    }
#endif
    // Both branches name their result `st`, so this ending serves either system.
    opened.size = static_cast<std::uint64_t>(st.st_size);
    opened.file = std::move(file);
    opened.status = ReadOpenStatus::ok;
    return opened;
}

FilePtr open_regular_file(const std::string& path) {
    return open_for_reading(path).file;
}

bool close_file(FilePtr& file) {
    // Released before closing, so that the deleter cannot close the stream again, even when
    // `fclose` fails. An empty pointer counts as success.
    std::FILE* f = file.release();
    return f == nullptr || std::fclose(f) == 0;
}

bool seek_to(std::FILE* file, std::uint64_t position) {
    // A larger value would turn negative in the cast: 2^63 would become the lowest 64-bit integer.
    if (position > static_cast<std::uint64_t>(INT64_MAX)) {
        return false;
    }
    return seek64(file, static_cast<std::int64_t>(position), SEEK_SET) == 0;
}

// The earlier position is not kept, so measure before reading; a stream that cannot seek, such as
// a pipe, gives nullopt.
std::optional<std::uint64_t> measure_length(std::FILE* file) {
    if (seek64(file, 0, SEEK_END) != 0) {
        return std::nullopt;
    }
    const std::int64_t end = tell64(file);
    if (end < 0 || seek64(file, 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

std::size_t StdioSource::read(std::uint8_t* dst, std::size_t n) {
    // A short count means the end or an error; `failed` tells which.
    return std::fread(dst, 1, n, file_);
}

bool StdioSource::failed() const {
    return std::ferror(file_) != 0;
}

bool StdioSink::write(const std::uint8_t* src, std::size_t n) {
    // True means that stdio took the bytes, perhaps only into its buffer.
    return n == 0 || std::fwrite(src, 1, n, file_) == n;
}

} // namespace ogt::platform
