// ogt unpack: LZSS-packed streams back to their plain bytes, read and written a block at a
// time. A file that detection does not take for a packed stream is refused, with the reason,
// unless -f is given.
#include "ogt/commands.hpp"
#include "ogt/conventions.hpp"
#include "ogt/counting_source.hpp"
#include "ogt/detect.hpp"
#include "ogt/options.hpp"
#include "ogt/stream_jobs.hpp"

#include "lzss/lzss.hpp"

#include <algorithm>
#include <memory>

namespace ogt::cli {

namespace {

// A packed stream ends where its size says, and the size is counted in 32 bits.
constexpr std::uint64_t PACKED_SIZE_MAX = 0xFFFFFFFFU;

// Tallies the text bytes of the packed stream as it is read.
class TallyingSource final : public ByteSource {
public:
    TallyingSource(ByteSource& inner, std::uint64_t size) : tally(size), inner_(inner) {}
    std::size_t read(std::uint8_t* dst, std::size_t n) override {
        const std::size_t got = inner_.read(dst, n);
        tally.add({dst, got});
        return got;
    }
    bool failed() const override { return inner_.failed(); }
    TextTally tally;

private:
    ByteSource& inner_;
};

// Passes the decoded bytes on and keeps the first HEAD_SIZE of them for the checks, which
// judge a longer stream by those and by its size.
class HeadKeepingSink final : public ByteSink {
public:
    explicit HeadKeepingSink(ByteSink& inner) : inner_(inner) {}
    bool write(const std::uint8_t* src, std::size_t n) override {
        if (head_.capacity() == 0) {
            head_.reserve(HEAD_SIZE); // grown once: no copies of what it holds
        }
        const std::size_t keep = std::min(n, HEAD_SIZE - std::min(HEAD_SIZE, head_.size()));
        head_.insert(head_.end(), src, src + keep);
        total_ += n;
        return inner_.write(src, n);
    }
    Bytes take_head() { return std::move(head_); }
    std::uint64_t total() const { return total_; }
    static constexpr std::size_t HEAD_SIZE = 4 << 20;

private:
    ByteSink& inner_;
    Bytes head_;
    std::uint64_t total_ = 0;
};

// Where the packed bytes come from: the input itself, or for standard input its bytes read
// whole first, since only its end tells the packed size.
struct Packed {
    Input& input;
    std::optional<Bytes> held;
    std::uint32_t size = 0;
};

// One decoding pass from the first byte on: the outcome, and what the checks look at when the
// pass is made for them.
struct Decoded {
    lzss::LzssResult result;
    Bytes head;
    std::uint64_t total = 0;
    double packed_text = 1.0;
};

std::optional<Decoded> decode(Context& ctx, Packed& packed, ByteSink& output, Progress* progress,
                              bool for_checks) {
    std::optional<MemorySource> memory;
    if (packed.held) {
        memory.emplace(*packed.held);
    } else if (packed.input.position() != 0 && !packed.input.seek(0)) {
        ctx.fail(packed.input.path(), "cannot read it a second time");
        return std::nullopt;
    }
    ByteSource& from = memory ? static_cast<ByteSource&>(*memory) : packed.input;
    std::optional<CountingSource> counting;
    if (progress != nullptr) {
        counting.emplace(from, *progress);
    }
    ByteSource& read = counting ? static_cast<ByteSource&>(*counting) : from;
    Decoded d;
    if (!for_checks) {
        d.result = lzss::lzss_decode(read, packed.size, output);
        return d;
    }
    TallyingSource source(read, packed.size);
    HeadKeepingSink sink(output);
    d.result = lzss::lzss_decode(source, packed.size, sink);
    d.head = sink.take_head();
    d.total = sink.total();
    d.packed_text = source.tally.share();
    return d;
}

// The failure line for a pass that did not decode the stream; true when it decoded.
bool decoded_whole(Context& ctx, const Packed& packed, const lzss::LzssResult& r) {
    switch (r.outcome) {
    case lzss::LzssOutcome::ok:
        return true;
    case lzss::LzssOutcome::damaged:
        ctx.fail(packed.input.path(), "damaged data: the stream ends inside a reference (byte " +
                                          std::to_string(packed.size - 1) + ")");
        return false;
    case lzss::LzssOutcome::read_failed:
        ctx.fail(packed.input.path(),
                 packed.input.is_stdin() ? "cannot read standard input" : "cannot read to its end");
        return false;
    case lzss::LzssOutcome::write_failed:
        return false; // the runner reports the output that refused the bytes
    }
    return false;
}

// Whether detection takes the decoded stream for a packed one; a failure line saying why not.
bool taken_for_packed(Context& ctx, Packed& packed, const Decoded& d) {
    const std::optional<Candidate> c =
        check_lzss_decoded(packed.size, d.packed_text, d.head, d.total, false);
    if (c && c->confidence != Confidence::low) {
        return true;
    }
    std::string why = "not taken for a packed stream";
    if (packed.size == 0) {
        why += ": the file is empty";
    } else if (c) {
        why += ": it " + c->evidence;
    }
    std::optional<SampledInput> sampled;
    if (!packed.held && packed.input.seek(0)) {
        sampled = read_sample(ctx, packed.input);
    }
    const std::vector<Candidate> found = packed.held ? detect(*packed.held)
                                         : sampled   ? detect(sampled->sample())
                                                     : std::vector<Candidate>{};
    if (recognised(found)) {
        why += "; it reads as ";
        why += format_title(found.front().format);
    }
    ctx.fail(packed.input.path(), why + " (use -f to unpack it anyway)");
    return false;
}

bool unpack_stream(bool force, Context& ctx, Input& input, JobOutput output, Progress& progress) {
    Packed packed{input, std::nullopt, 0};
    const SizeLimit limit{PACKED_SIZE_MAX, [](std::uint64_t) {
                              return std::string("4 GiB or larger: a packed stream's size is "
                                                 "counted in 32 bits");
                          }};
    if (const std::optional<std::uint64_t> size = input.size()) {
        if (*size > limit.bytes) {
            ctx.fail(input.path(), limit.refusal(*size));
            return false;
        }
        packed.size = static_cast<std::uint32_t>(*size);
    } else {
        packed.held = read_rest(ctx, input, limit);
        if (!packed.held) {
            return false;
        }
        packed.size = static_cast<std::uint32_t>(packed.held->size());
    }
    // A new file takes its name only once this returns true, so the checks may follow the
    // decoding; standard output has the bytes at once, so they come first, in a pass of their
    // own.
    const bool check_first = !force && output.live;
    if (check_first) {
        // What may be text or binary data reaches a terminal only as text.
        TerminalTextCheck text;
        const std::optional<Decoded> d = decode(ctx, packed, text, nullptr, true);
        if (!d || !decoded_whole(ctx, packed, d->result) || !taken_for_packed(ctx, packed, *d)) {
            return false;
        }
        if (ctx.out_is_terminal && !text.text()) {
            ctx.fail(input.path(), "its unpacked bytes are binary data, not written to a terminal "
                                   "(redirect standard output, or use -f)");
            return false;
        }
    }
    const bool check_after = !force && !check_first;
    const std::optional<Decoded> d = decode(ctx, packed, output.sink, &progress, check_after);
    if (!d || !decoded_whole(ctx, packed, d->result)) {
        return false;
    }
    return !check_after || taken_for_packed(ctx, packed, *d);
}

} // namespace

CommandRun declare_unpack(CLI::App& sub) {
    auto o = std::make_shared<StreamOptions>();
    add_stream_options(sub, *o, "FILE.lzss is written to FILE and any other FILE to FILE.unpacked");
    sub.footer(sub.get_footer() + " -f also unpacks a file that is not taken for a packed stream.");
    return [o](Context& ctx) {
        const bool force = o->force;
        return run_stream_jobs(
            *o, ctx, StreamTransform([force](Context& c, Input& in, JobOutput out, Progress& p) {
                return unpack_stream(force, c, in, out, p);
            }),
            [](const std::string& f) { return default_output_name(Output::unpacked, f); });
    };
}

} // namespace ogt::cli
