#pragma once
// The commands' inputs and outputs. An input is a regular file or standard input ("-"),
// checked before a byte of it is read: a directory, FIFO, device or socket is refused unread
// and never waited on, and an input larger than the command's limit is refused before it is
// read. A named output appears complete or not at all, and an existing file is replaced only
// when the user asked for it.
#include "common/byte_stream.hpp"
#include "ogt/archive.hpp"
#include "ogt/context.hpp"
#include "platform/files.hpp"
#include "platform/stdio_file.hpp"

#include <cstdint>
#include <functional>
#include <istream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ogt::cli {

using Bytes = std::vector<std::uint8_t>;
using platform::FilePtr;

// The most bytes a command takes of one input, and what its failure line says of one that
// holds more.
struct SizeLimit {
    std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
    // The text after "FILE: " for an input of `size` bytes; standard input, which tells no
    // size, is refused once it passes the limit, with `size` one more than the limit.
    std::function<std::string(std::uint64_t size)> refusal;
};

// "SIZE bytes, more than WHAT holds (LIMIT bytes); not read".
SizeLimit size_limit(std::uint64_t bytes, const std::string& what);

// An input opened and checked, read forward in blocks.
class Input final : public ByteSource {
public:
    Input(std::string path, FilePtr file, std::uint64_t size);
    Input(std::string path, std::istream& in);

    const std::string& path() const { return path_; }
    bool is_stdin() const { return in_ != nullptr; }
    // A regular file's length when it was opened; standard input tells none.
    std::optional<std::uint64_t> size() const;
    // Bytes read so far.
    std::uint64_t position() const { return position_; }

    std::size_t read(std::uint8_t* dst, std::size_t n) override;
    bool failed() const override { return failed_; }
    // To `position` of a regular file (0: back to the first byte); false for standard input.
    bool seek(std::uint64_t position);
    // Closes a regular file once it is read: a Windows file that is open cannot be replaced.
    // The count of bytes read stays.
    void close() { file_.reset(); }

private:
    std::string path_;
    FilePtr file_;
    std::istream* in_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
    bool failed_ = false;
};

// Opens `path` for reading; nullopt after a failure line: no such file, a directory, a FIFO,
// device or socket, a symbolic link where `follow_links` is false, an open the system refuses,
// or a file over `limit`.
std::optional<Input> open_input(Context& ctx, const std::string& path, const SizeLimit& limit = {},
                                bool follow_links = true);
// The same, the input named `name` in its failure lines and as its path() (a file of a folder
// that a page shows, named as the page names it).
std::optional<Input> open_input_as(Context& ctx, const std::string& path, const std::string& name,
                                   const SizeLimit& limit = {}, bool follow_links = true);
// The same for the file `path` in `dir` (platform/files.hpp).
std::optional<Input> open_input_as(Context& ctx, const platform::Directory& dir,
                                   const std::string& path, const std::string& name,
                                   const SizeLimit& limit, bool follow_links);

// The input's bytes from its current position to its end; nullopt after a failure line:
// standard input past the limit, a read that fails, or not enough memory.
std::optional<Bytes> read_rest(Context& ctx, Input& input, const SizeLimit& limit = {});

// open_input, then read_rest.
std::optional<Bytes> read_input(Context& ctx, const std::string& path, const SizeLimit& limit = {});

// What detection looks at of an input, in bounded memory: all of it when it holds at most
// SAMPLE_HEAD bytes; else its first SAMPLE_HEAD bytes, and behind them the trailing directory
// that its first four bytes point at when that is at most SAMPLE_DIRECTORY bytes, or else its
// last SAMPLE_END bytes.
struct SampledInput {
    static constexpr std::size_t SAMPLE_HEAD = std::size_t{16} << 20;
    static constexpr std::size_t SAMPLE_DIRECTORY = std::size_t{4} << 20;
    static constexpr std::size_t SAMPLE_END = std::size_t{64} << 10;

    Bytes head;
    Bytes tail;
    std::uint64_t size = 0;
    std::uint64_t tail_offset = 0;
    Sample sample() const { return Sample(head, size, tail_offset, tail); }
};

// Samples `input` from its first byte (standard input is read to its end, keeping only the
// sample); nullopt after a failure line.
std::optional<SampledInput> read_sample(Context& ctx, Input& input);
std::optional<SampledInput> read_sample(Context& ctx, const std::string& path);

// Why `path` may not be written, or empty when it may: an existing file without `force`, or
// anything that is not a regular file (a directory, a link, a FIFO, a device) at all.
std::string output_refusal(const std::string& path, bool force);

// Writes `path` whole through a fresh file and one rename, keeping an existing file's mode;
// on failure the path is as it was and the reason is returned (empty on success). "-" writes
// to the context's standard output.
std::string write_output(Context& ctx, const std::string& path,
                         const std::function<bool(ByteSink&)>& write_contents);
// The same for the file `path` in `dir`, which is no standard output.
std::string write_output(const platform::Directory& dir, const std::string& path,
                         const std::function<bool(ByteSink&)>& write_contents);

// The same name with `suffix` added, or with the last extension replaced by it.
std::string with_suffix(const std::string& path, const std::string& suffix);
std::string replace_extension(const std::string& path, const std::string& extension);

// A sink over a std::ostream.
class OstreamSink final : public ByteSink {
public:
    explicit OstreamSink(std::ostream& out) : out_(out) {}
    bool write(const std::uint8_t* src, std::size_t n) override;

private:
    std::ostream& out_;
};

} // namespace ogt::cli
