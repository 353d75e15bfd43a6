#pragma once
// Owning stdio handle with 64-bit positioning, used by the commands that own their files.
#include "common/byte_stream.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

namespace ogt::platform {

class Directory; // files.hpp

struct FileCloser {
    void operator()(std::FILE* f) const noexcept {
        if (f != nullptr) {
            std::fclose(f);
        }
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` with the stdio `mode`; a directory is refused like a missing file, since reading
// one yields no bytes on most systems and an error on the rest.
FilePtr open_file(const std::string& path, const char* mode);

// What stands at a path opened for reading.
enum class ReadOpenStatus {
    ok,          // a regular file, open
    missing,     // no such file (or no such directory on the way)
    directory,   // a directory
    not_regular, // a FIFO, device or socket: never read, never waited on
    link,        // a symbolic link, when links are not followed
    failed,      // the system refused the open (see `error`)
};

struct ReadOpened {
    FilePtr file;
    ReadOpenStatus status = ReadOpenStatus::failed;
    int error = 0;          // the errno of a refused open
    std::string why;        // the system's reason for a refused open, in words
    std::uint64_t size = 0; // the regular file's length when it was opened
};

// Opens `path` for binary reading only when it names a regular file, without waiting on what
// else it may name. With `follow_links` false a symbolic link at `path` itself is not opened
// (`link`); links on the way to it are followed either way.
ReadOpened open_for_reading(const std::string& path, bool follow_links = true);
// The same for the file `name` in `dir` (files.hpp: an empty directory, and `name` is a path).
ReadOpened open_for_reading(const Directory& dir, const std::string& name, bool follow_links);

// Opens `path` for binary reading only when it names a regular file (a link to one counts);
// a directory, FIFO, device or socket is refused like a missing file, and never waited on.
FilePtr open_regular_file(const std::string& path);

// Closes the file and reports whether everything buffered reached the system.
bool close_file(FilePtr& file);

bool seek_to(std::FILE* file, std::uint64_t position);

// The stream's length, found by seeking to its end; the position is put back to the start.
std::optional<std::uint64_t> measure_length(std::FILE* file);

// Wraps an already open stdio stream; the owner keeps closing it.
class StdioSource final : public ByteSource {
public:
    explicit StdioSource(std::FILE* file) : file_(file) {}
    std::size_t read(std::uint8_t* dst, std::size_t n) override;
    bool failed() const override;

private:
    std::FILE* file_;
};

class StdioSink final : public ByteSink {
public:
    explicit StdioSink(std::FILE* file) : file_(file) {}
    bool write(const std::uint8_t* src, std::size_t n) override;

private:
    std::FILE* file_;
};

} // namespace ogt::platform
