// ogt unpack: LZSS-packed streams back to their plain bytes. A file that detection does not
// take for a packed stream is refused, with the reason, unless -f is given.
#include "ogt/commands.hpp"
#include "ogt/counting_source.hpp"
#include "ogt/detect.hpp"
#include "ogt/stream_jobs.hpp"

#include "lzss/lzss.hpp"

#include <algorithm>
#include <memory>

namespace ogt::cli {

inline constexpr const char* PACKED_SUFFIX = ".lzss";
inline constexpr const char* UNPACKED_SUFFIX = ".unpacked";

namespace {

std::string unpacked_name(const std::string& input) {
    const std::string suffix = PACKED_SUFFIX;
    if (input.size() > suffix.size() && input.ends_with(suffix)) {
        return input.substr(0, input.size() - suffix.size());
    }
    return input + UNPACKED_SUFFIX;
}

// Passes the decoded bytes on and keeps the first HEAD_SIZE of them for the checks, which
// judge a longer stream by those and by its size.
class HeadKeepingSink final : public ByteSink {
public:
    explicit HeadKeepingSink(ByteSink& inner) : inner_(inner) {}
    bool write(const std::uint8_t* src, std::size_t n) override {
        const std::size_t keep = std::min(n, HEAD_SIZE - std::min(HEAD_SIZE, head_.size()));
        head_.insert(head_.end(), src, src + keep);
        total_ += n;
        return inner_.write(src, n);
    }
    const Bytes& head() const { return head_; }
    std::uint64_t total() const { return total_; }
    static constexpr std::size_t HEAD_SIZE = 4 << 20;

private:
    ByteSink& inner_;
    Bytes head_;
    std::uint64_t total_ = 0;
};

bool unpack_bytes(bool force, Context& ctx, const std::string& where, const Bytes& input,
                  ByteSink& output, Progress& progress) {
    if (input.size() > 0xFFFFFFFFU) {
        ctx.fail(where, "4 GiB or larger: a packed stream's size is counted in 32 bits");
        return false;
    }
    CountingSource source(input, progress);
    HeadKeepingSink sink(output);
    const lzss::LzssResult r =
        lzss::lzss_decode(source, static_cast<std::uint32_t>(input.size()), sink);
    if (r.outcome == lzss::LzssOutcome::damaged) {
        ctx.fail(where, "damaged data: the stream ends inside a reference (byte " +
                            std::to_string(input.size() - 1) + ")");
        return false;
    }
    if (r.outcome == lzss::LzssOutcome::write_failed) {
        return false; // the caller reports the output that refused the bytes
    }
    if (r.outcome != lzss::LzssOutcome::ok) {
        ctx.fail(where, "cannot decode");
        return false;
    }
    if (force) {
        return true;
    }
    const std::optional<Candidate> c = check_lzss_decoded(input, sink.head(), sink.total(), false);
    if (!c || c->confidence == Confidence::low) {
        std::string why = "not taken for a packed stream";
        if (input.empty()) {
            why += ": the file is empty";
        } else if (c) {
            why += ": it " + c->evidence;
        }
        const std::vector<Candidate> found = detect(input);
        if (recognised(found)) {
            why += "; it reads as ";
            why += format_title(found.front().format);
        }
        ctx.fail(where, why + " (use -f to unpack it anyway)");
        return false;
    }
    return true;
}

} // namespace

CommandRun declare_unpack(CLI::App& sub) {
    auto o = std::make_shared<StreamOptions>();
    add_stream_options(sub, *o, "FILE.lzss is written to FILE and any other FILE to FILE.unpacked");
    sub.footer("-f also unpacks a file that is not taken for a packed stream.");
    return [o](Context& ctx) {
        const bool force = o->force;
        return run_stream_jobs(
            *o, ctx,
            [force](Context& c, const std::string& where, const Bytes& in, ByteSink& out,
                    Progress& p) { return unpack_bytes(force, c, where, in, out, p); },
            unpacked_name);
    };
}

} // namespace ogt::cli
