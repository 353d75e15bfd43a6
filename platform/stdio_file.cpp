#include "platform/stdio_file.hpp"

#include "platform/native_path.hpp"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ogt::platform {

namespace {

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

} // namespace

FilePtr open_file(const std::string& path, const char* mode) {
    std::error_code ec;
    if (std::filesystem::is_directory(native_path(path), ec)) {
        return nullptr;
    }
    return FilePtr(std::fopen(path.c_str(), mode));
}

FilePtr open_regular_file(const std::string& path) {
#if defined(_WIN32)
    FilePtr file(std::fopen(path.c_str(), "rb"));
    struct _stat64 st {};
    if (!file || _fstat64(_fileno(file.get()), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
        return nullptr;
    }
    return file;
#else
    // Opened without waiting, so a FIFO with no writer cannot stall the run before it is seen.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    FilePtr file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
    }
    return file;
#endif
}

bool close_file(FilePtr& file) {
    std::FILE* f = file.release();
    return f == nullptr || std::fclose(f) == 0;
}

bool seek_to(std::FILE* file, std::uint64_t position) {
    if (position > static_cast<std::uint64_t>(INT64_MAX)) {
        return false;
    }
    return seek64(file, static_cast<std::int64_t>(position), SEEK_SET) == 0;
}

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
    return std::fread(dst, 1, n, file_);
}

bool StdioSource::failed() const {
    return std::ferror(file_) != 0;
}

bool StdioSink::write(const std::uint8_t* src, std::size_t n) {
    return n == 0 || std::fwrite(src, 1, n, file_) == n;
}

} // namespace ogt::platform
