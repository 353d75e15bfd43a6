/*
 * Moves whole inputs into memory and whole outputs to where they belong, with "-" standing for the
 * streams of the context. read_input reports its own failures through ctx.fail, while
 * output_refusal and write_output only return a reason, so their caller has to report it.
 * write_output does not consult output_refusal: a caller that honours `force` has to ask that
 * first. The contents come from a callback that writes to a ByteSink, an OstreamSink for standard
 * output or the sink that the file replacement supplies.
 */
#include "ogt/files.hpp"

#include "platform/native_path.hpp"
#include "platform/stdio_file.hpp"
#include "replace/replace_file.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ogt::cli {

using platform::native_path;
using platform::path_bytes;

namespace fs = std::filesystem;

bool OstreamSink::write(const std::uint8_t* src, std::size_t n) {
    out_.write(reinterpret_cast<const char*>(src), static_cast<std::streamsize>(n));
    return static_cast<bool>(out_);
}

std::optional<Bytes> read_input(Context& ctx, const std::string& path) {
    Bytes bytes;
    constexpr std::size_t BLOCK = 1 << 16;
    if (path == "-") {
        for (;;) {
            const std::size_t used = bytes.size();
            // Grows by a whole block, then trims to what arrived: 100000 bytes come as 65536 and
            // 34464, and the vector ends at exactly 100000.
            bytes.resize(used + BLOCK);
            ctx.in.read(reinterpret_cast<char*>(bytes.data() + used), BLOCK);
            bytes.resize(used + static_cast<std::size_t>(ctx.in.gcount()));
            // A short read at the end of input sets failbit as well as eofbit, so the normal end
            // leaves here too. Only bad(), tested below, tells a real read error from it.
            if (!ctx.in) {
                break;
            }
        }
        if (ctx.in.bad()) {
            ctx.fail("-", "cannot read standard input");
            return std::nullopt;
        }
        return bytes;
    }
    std::error_code ec;
    // Follows symbolic links, so a link to a file is read as that file; output_refusal looks at
    // the link itself instead.
    const fs::file_status st = fs::status(native_path(path), ec);
    if (ec || !fs::exists(st)) {
        ctx.fail(path, "no such file");
        return std::nullopt;
    }
    if (fs::is_directory(st)) {
        ctx.fail(path, "is a directory");
        return std::nullopt;
    }
    platform::FilePtr file = platform::open_file(path, "rb");
    if (!file) {
        ctx.fail(path, std::string("cannot open: ") + std::strerror(errno));
        return std::nullopt;
    }
    if (fs::is_regular_file(st)) {
        // The length only reserves memory. The loop below decides the size, so a file that changes
        // length meanwhile is still read until fread comes up short.
        if (const std::optional<std::uint64_t> length = platform::measure_length(file.get())) {
            bytes.reserve(static_cast<std::size_t>(*length));
        }
    }
    for (;;) {
        const std::size_t used = bytes.size();
        bytes.resize(used + BLOCK);
        const std::size_t got = std::fread(bytes.data() + used, 1, BLOCK, file.get());
        bytes.resize(used + got);
        if (got < BLOCK) {
            break;
        }
    }
    if (std::ferror(file.get()) != 0) {
        ctx.fail(path, "cannot read to its end");
        return std::nullopt;
    }
    return bytes;
}

std::string output_refusal(const std::string& path, bool force) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(native_path(path), ec);
    if (ec || !fs::exists(st)) {
        return {};
    }
    if (fs::is_symlink(st)) {
        return "is a symbolic link, not written through";
    }
    if (fs::is_directory(st)) {
        return "is a directory";
    }
    if (!fs::is_regular_file(st)) {
        return "is not a regular file";
    }
    if (!force) {
        return "already exists (use -f to overwrite)";
    }
    return {};
}

std::string write_output(Context& ctx, const std::string& path,
                         const std::function<bool(ByteSink&)>& write_contents) {
    if (path == "-") {
        OstreamSink sink(ctx.out);
        const bool ok = write_contents(sink);
        // Flushed before the stream is tested, since buffered bytes may fail only when they are
        // pushed out.
        ctx.out.flush();
        return ok && static_cast<bool>(ctx.out) ? std::string() : "cannot write standard output";
    }
    switch (replace::replace_file_status(path, write_contents)) {
    case replace::ReplaceStatus::ok:
        return {};
    case replace::ReplaceStatus::not_a_file:
        return "is not a regular file, nothing written";
    case replace::ReplaceStatus::cannot_create:
        return "cannot create a new file in its directory, nothing written";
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
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    // The extension is added, not replaced, when there is no dot, when the last dot belongs to a
    // directory ("a.b/song"), or when it starts the name ("dir/.song"). "dir/song.mid" loses
    // ".mid" first.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1)) {
        return path + extension;
    }
    return path.substr(0, dot) + extension;
}

} // namespace ogt::cli
