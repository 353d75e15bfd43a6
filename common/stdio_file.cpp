/*
 * Opens, closes, positions and measures stdio files with 64-bit offsets, hiding the different seek
 * and tell calls of the platforms.
 */
#include "common/stdio_file.hpp"

#include "common/native_path.hpp"

#include <filesystem>
#include <system_error>

namespace ogt {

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
    // On POSIX systems fopen can open a directory for reading and only the later reads fail, so
    // directories are refused here.
    if (std::filesystem::is_directory(native_path(path), ec)) {
        return nullptr;
    }
    return FilePtr(std::fopen(path.c_str(), mode));
}

bool close_file(FilePtr& file) {
    // Released first, since the stream is gone after fclose even when that fails. A null pointer
    // counts as closed.
    std::FILE* f = file.release();
    return f == nullptr || std::fclose(f) == 0;
}

bool seek_to(std::FILE* file, std::uint64_t position) {
    // A larger value would turn negative in the signed cast.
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
    // Leaves the stream at offset 0, whatever its position was before the call.
    if (end < 0 || seek64(file, 0, SEEK_SET) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(end);
}

} // namespace ogt
