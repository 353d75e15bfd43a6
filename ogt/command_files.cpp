/*
 * Opens the commands' inputs, reads them whole or as a head and tail sample, and writes their
 * outputs. An Input hides whether bytes come from a file or from standard input, and keeps the
 * position and a failure flag that the readers build on. Reading functions report a failure
 * through the context and return an empty optional. The output functions instead return the reason
 * as text, empty when there is nothing to complain of, and leave reporting to the caller.
 * output_refusal judges a path beforehand, while write_output does the writing and can still fail.
 */
#include "ogt/command_files.hpp"

#include "common/little_endian.hpp"
#include "platform/files.hpp"
#include "platform/native_path.hpp"
#include "platform/path_syntax.hpp"
#include "replace/replace_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ogt::cli {

using platform::open_for_reading;
using platform::ReadOpened;
using platform::ReadOpenStatus;
using platform::seek_to;

namespace {

// 64 KiB, the most asked for in one read when the length of the input is not known.
constexpr std::size_t BLOCK = std::size_t{1} << 16;

// Reads up to `n` bytes, fewer only at the end or on a failure.
std::size_t read_fully(Input& input, std::uint8_t* dst, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const std::size_t part = input.read(dst + got, n - got);
        // Zero means the end or a failure alike; callers tell them apart with `failed()`.
        if (part == 0) {
            break;
        }
        got += part;
    }
    return got;
}

} // namespace

bool OstreamSink::write(const std::uint8_t* src, std::size_t n) {
    out_.write(reinterpret_cast<const char*>(src), static_cast<std::streamsize>(n));
    // The stream may buffer, so true does not prove the bytes arrived. write_output flushes and
    // looks at the stream again for that reason.
    return static_cast<bool>(out_);
}

// The lambda holds its own copies of both arguments, so the limit may outlive them. The wording
// depends on the size passed in at refusal time, which for standard input is only the count read
// so far.
SizeLimit size_limit(std::uint64_t bytes, const std::string& what) {
    return {bytes, [bytes, what](std::uint64_t size) {
                return std::to_string(size) + " bytes, more than " + what + " holds (" +
                       std::to_string(bytes) + " bytes); not read";
            }};
}

// Takes ownership of the file. `size` is the length at opening and is not refreshed, so readers
// must cope with a file that has since grown or shrunk.
Input::Input(std::string path, FilePtr file, std::uint64_t size)
    : path_(std::move(path)), file_(std::move(file)), size_(size) {}

// The stream is borrowed and must outlive the Input. A non-null `in_` is what marks standard input
// in the other methods.
Input::Input(std::string path, std::istream& in) : path_(std::move(path)), in_(&in) {}

std::optional<std::uint64_t> Input::size() const {
    if (in_ != nullptr) {
        return std::nullopt;
    }
    return size_;
}

// Fewer than `n` bytes come back only at the end or on a failure, and read_rest relies on that.
// The failure flag stays set once raised.
std::size_t Input::read(std::uint8_t* dst, std::size_t n) {
    std::size_t got = 0;
    if (in_ != nullptr) {
        in_->read(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
        got = static_cast<std::size_t>(in_->gcount());
        // Meeting the end during a read sets the stream's fail bit as well, so only `bad()` counts
        // as an error here.
        failed_ = failed_ || in_->bad();
    } else {
        got = std::fread(dst, 1, n, file_.get());
        failed_ = failed_ || (got < n && std::ferror(file_.get()) != 0);
    }
    position_ += got;
    return got;
}

bool Input::seek(std::uint64_t position) {
    // Standard input cannot go back, so callers need another way when this returns false. The
    // position is left as it was on failure.
    if (in_ != nullptr || !seek_to(file_.get(), position)) {
        return false;
    }
    position_ = position;
    return true;
}

std::optional<Input> open_input(Context& ctx, const std::string& path, const SizeLimit& limit,
                                bool follow_links) {
    // The limit is not applied here because the length of standard input is unknown; read_rest
    // enforces it while reading.
    if (path == "-") {
        return Input(path, ctx.in);
    }
    return open_input_as(ctx, path, path, limit, follow_links);
}

std::optional<Input> open_input_as(Context& ctx, const std::string& path, const std::string& name,
                                   const SizeLimit& limit, bool follow_links) {
    return open_input_as(ctx, platform::Directory(), path, name, limit, follow_links);
}

// `path` is what gets opened, relative to `dir`, while `name` is what messages and the resulting
// Input show.
std::optional<Input> open_input_as(Context& ctx, const platform::Directory& dir,
                                   const std::string& path, const std::string& name,
                                   const SizeLimit& limit, bool follow_links) {
    ReadOpened opened = open_for_reading(dir, path, follow_links);
    switch (opened.status) {
    case ReadOpenStatus::ok:
        break;
    case ReadOpenStatus::missing:
        ctx.fail(name, "no such file");
        return std::nullopt;
    case ReadOpenStatus::directory:
        ctx.fail(name, "is a directory");
        return std::nullopt;
    case ReadOpenStatus::not_regular:
        ctx.fail(name, "is not a regular file (a FIFO, device or socket), not read");
        return std::nullopt;
    case ReadOpenStatus::link:
        ctx.fail(name, "is a symbolic link, not followed");
        return std::nullopt;
    case ReadOpenStatus::failed:
        ctx.fail(name,
                 "cannot open: " +
                     (opened.why.empty() ? std::string(std::strerror(opened.error)) : opened.why));
        return std::nullopt;
    }
    // Refused before a byte is read; a file of exactly the limit passes.
    if (opened.size > limit.bytes) {
        ctx.fail(name, limit.refusal(opened.size));
        return std::nullopt;
    }
    return Input(name, std::move(opened.file), opened.size);
}

// Reads from the current position, not from the start. `result` is assigned as the very last step,
// so an early return leaves it empty and no partial content gets out.
std::optional<Bytes> read_rest(Context& ctx, Input& input, const SizeLimit& limit) {
    std::optional<Bytes> result;
    within_memory(ctx, input.path(), [&] {
        Bytes bytes;
        bool to_end = false; // the end was met, or a read failed
        if (const std::optional<std::uint64_t> size = input.size()) {
            // The length the file had when it was opened, in one read into a buffer of that
            // size: a vector grown block by block would hold up to twice it, and copy it.
            const std::uint64_t room = limit.bytes - std::min(limit.bytes, input.position());
            // The smaller of what remains in the file and what the limit still allows: size 1000,
            // position 200 and limit 5000 give 800. The inner `min` calls keep the unsigned
            // subtractions from wrapping when the position is already past either bound.
            bytes.resize(static_cast<std::size_t>(
                std::min(*size - std::min(*size, input.position()), room)));
            const std::size_t got = read_fully(input, bytes.data(), bytes.size());
            // Fewer bytes than expected means the file shrank or a read failed, so the loop below
            // is skipped.
            to_end = got < bytes.size();
            bytes.resize(got);
        }
        // What follows (standard input, or a file that grew) block by block, each block read
        // apart and appended, so the buffer above is not grown to learn that the file ends.
        Bytes block;
        while (!to_end) {
            const std::uint64_t room = limit.bytes - std::min(limit.bytes, input.position());
            // One byte past the limit is read to tell a longer input.
            const std::size_t want = room >= BLOCK ? BLOCK : static_cast<std::size_t>(room + 1);
            block.resize(want);
            const std::size_t got = input.read(block.data(), want);
            bytes.insert(bytes.end(), block.begin(),
                         block.begin() + static_cast<std::ptrdiff_t>(got));
            if (input.position() > limit.bytes) {
                ctx.fail(input.path(), limit.refusal(input.position()));
                return;
            }
            to_end = got < want;
        }
        if (input.failed()) {
            ctx.fail(input.path(),
                     input.is_stdin() ? "cannot read standard input" : "cannot read to its end");
            return;
        }
        result = std::move(bytes);
    });
    return result;
}

std::optional<Bytes> read_input(Context& ctx, const std::string& path, const SizeLimit& limit) {
    std::optional<Input> input = open_input(ctx, path, limit);
    if (!input) {
        return std::nullopt;
    }
    return read_rest(ctx, *input, limit);
}

namespace {

// No format holds more: a packed stream's size is counted in 32 bits.
constexpr std::uint64_t SAMPLE_STDIN_MAX = 0xFFFFFFFFU;

// Where the sample's second stretch starts in an input of `size` bytes whose first four bytes
// give `directory`: the trailing directory when it is short enough, else the last bytes.
std::uint64_t tail_start(std::uint64_t size, std::uint64_t directory) {
    // `directory < size` must be tested before the subtraction, which would otherwise wrap. A
    // directory starting inside the head is not taken, so the tail does not repeat bytes the head
    // holds.
    if (directory >= SampledInput::SAMPLE_HEAD && directory < size &&
        size - directory <= SampledInput::SAMPLE_DIRECTORY) {
        return directory;
    }
    // The tail is cut to what follows the head. Callers must pass a size of at least SAMPLE_HEAD,
    // or this subtraction wraps.
    return size -
           std::min<std::uint64_t>(size - SampledInput::SAMPLE_HEAD, SampledInput::SAMPLE_END);
}

// Standard input after its head: read to its end, keeping its last SAMPLE_DIRECTORY bytes.
bool sample_stdin_tail(Context& ctx, Input& input, SampledInput& s) {
    // The end is unknown until it is met, so the latest bytes go round a ring and older ones are
    // overwritten.
    Bytes ring(SampledInput::SAMPLE_DIRECTORY);
    std::uint64_t seen = 0; // bytes after the head
    for (;;) {
        const auto at = static_cast<std::size_t>(seen % ring.size());
        // Stops at the ring's end so that one read does not run past the buffer; the next starts
        // again at slot 0.
        const std::size_t got = input.read(ring.data() + at, std::min(BLOCK, ring.size() - at));
        seen += got;
        if (got == 0) {
            break;
        }
        if (s.head.size() + seen > SAMPLE_STDIN_MAX) {
            ctx.fail(input.path(), "more than " + std::to_string(SAMPLE_STDIN_MAX) +
                                       " bytes, more than any format holds; not read on");
            return false;
        }
    }
    s.size = s.head.size() + seen;
    // Can be settled only now, as the choice depends on the total size.
    s.tail_offset = tail_start(s.size, read_le32(s.head, 0));
    const auto keep = static_cast<std::size_t>(s.size - s.tail_offset);
    s.tail.resize(keep);
    for (std::size_t i = 0; i < keep; ++i) {
        // Unrolls the ring into plain order. With a ring of 8, 10 bytes seen and 3 to keep, bytes
        // 7, 8 and 9 come from slots 7, 0 and 1. This needs `keep` to be no larger than the ring,
        // so SAMPLE_END must not exceed SAMPLE_DIRECTORY.
        s.tail[i] = ring[static_cast<std::size_t>((seen - keep + i) % ring.size())];
    }
    return true;
}

} // namespace

std::optional<SampledInput> read_sample(Context& ctx, Input& input) {
    std::optional<SampledInput> result;
    within_memory(ctx, input.path(), [&] {
        SampledInput s;
        // A file's length is known: a short one needs no room for a whole sample.
        const std::uint64_t room = std::min<std::uint64_t>(
            SampledInput::SAMPLE_HEAD, input.size().value_or(SampledInput::SAMPLE_HEAD));
        s.head.resize(static_cast<std::size_t>(room));
        // The outer resize trims the head to the bytes that really came.
        s.head.resize(read_fully(input, s.head.data(), s.head.size()));
        s.size = s.head.size();
        bool ok = true;
        // A head that is not full already holds the whole input, so there is no tail to fetch.
        if (s.head.size() == SampledInput::SAMPLE_HEAD) {
            if (const std::optional<std::uint64_t> size = input.size(); size && *size > s.size) {
                s.size = *size;
                s.tail_offset = tail_start(s.size, read_le32(s.head, 0));
                s.tail.resize(static_cast<std::size_t>(s.size - s.tail_offset));
                // A tail that comes up short counts as a failure even without a read error, as
                // when the file shrank after it was opened.
                ok = input.seek(s.tail_offset) &&
                     read_fully(input, s.tail.data(), s.tail.size()) == s.tail.size();
            } else if (!size) {
                if (!sample_stdin_tail(ctx, input, s)) {
                    return;
                }
            }
        }
        if (!ok || input.failed()) {
            ctx.fail(input.path(),
                     input.is_stdin() ? "cannot read standard input" : "cannot read to its end");
            return;
        }
        result = std::move(s);
    });
    return result;
}

std::optional<SampledInput> read_sample(Context& ctx, const std::string& path) {
    std::optional<Input> input = open_input(ctx, path);
    if (!input) {
        return std::nullopt;
    }
    return read_sample(ctx, *input);
}

namespace {

// True when the directory part of `path` names nothing: a new file cannot go there.
bool directory_missing(const std::string& path) {
    // An empty directory part means the current directory, which is not reported as missing.
    const std::string dir = platform::directory_part(path);
    return !dir.empty() && platform::inspect_path(dir).kind == platform::PathKind::missing;
}

constexpr const char* NO_DIRECTORY = "its directory does not exist, nothing written";
constexpr const char* READ_ONLY = "has the read-only attribute, nothing written";

} // namespace

std::string output_refusal(const std::string& path, bool force) {
    const platform::PathFacts facts = platform::inspect_path(path);
    switch (facts.kind) {
    case platform::PathKind::missing:
    case platform::PathKind::unknown:
        // An unknown state is let through as well; the attempt to write then gives its own reason.
        return {};
    case platform::PathKind::link:
        return "is a symbolic link, not written through";
    case platform::PathKind::directory:
        return "is a directory";
    case platform::PathKind::special:
        return "is not a regular file";
    case platform::PathKind::regular:
        break;
    }
    // Comes before the force test, so `force` lifts only the "already exists" refusal and not this
    // one or those above.
    if (facts.read_only) {
        return READ_ONLY;
    }
    if (!force) {
        return "already exists (use -f to overwrite)";
    }
    return {};
}

std::string write_output(Context& ctx, const std::string& path,
                         const std::function<bool(ByteSink&)>& write_contents) {
    if (path == "-") {
        // The lines printed so far go out before the data.
        ctx.out.flush();
        std::ostream& data = ctx.data_out();
        OstreamSink sink(data);
        const bool ok = write_contents(sink);
        // Buffered bytes may fail only now, so the stream is tested after the flush and not just
        // the writer's result.
        data.flush();
        return ok && static_cast<bool>(data) ? std::string() : "cannot write standard output";
    }
    return write_output(platform::Directory(), path, write_contents);
}

std::string write_output(const platform::Directory& dir, const std::string& path,
                         const std::function<bool(ByteSink&)>& write_contents) {
    switch (replace::replace_file_status(dir, path, write_contents)) {
    case replace::ReplaceStatus::ok:
        return {};
    case replace::ReplaceStatus::not_a_file:
        return "is not a regular file, nothing written";
    case replace::ReplaceStatus::cannot_create:
        // directory_missing looks `path` up without `dir`, so its answer applies only when no
        // directory is open.
        return !dir.is_open() && directory_missing(path)
                   ? NO_DIRECTORY
                   : "cannot create a new file in its directory, nothing written";
    case replace::ReplaceStatus::read_only:
        return READ_ONLY;
    case replace::ReplaceStatus::write_failed:
        return "cannot write the new file (a full disk?), nothing changed";
    case replace::ReplaceStatus::cannot_rename:
        return "cannot put the new file in place, nothing changed";
    }
    return "cannot write";
}

std::string with_suffix(const std::string& path, const std::string& suffix) {
    return path + suffix;
}

std::string replace_extension(const std::string& path, const std::string& extension) {
    return platform::with_extension(path, extension);
}

} // namespace ogt::cli
