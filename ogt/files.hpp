#pragma once
// Reading an input whole and writing an output whole: "-" is standard input or output, a
// named output appears complete or not at all, and an existing file is replaced only when
// the user asked for it.
#include "common/byte_stream.hpp"
#include "ogt/context.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ogt::cli {

using Bytes = std::vector<std::uint8_t>;

// The input's bytes, or nullopt after a failure line naming it.
std::optional<Bytes> read_input(Context& ctx, const std::string& path);

// Why `path` may not be written, or empty when it may: an existing file without `force`, or
// anything that is not a regular file (a directory, a link, a FIFO, a device) at all.
std::string output_refusal(const std::string& path, bool force);

// Writes `path` whole through a fresh file and one rename, keeping an existing file's mode;
// on failure the path is as it was and the reason is returned (empty on success). "-" writes
// to the context's standard output.
std::string write_output(Context& ctx, const std::string& path,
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
