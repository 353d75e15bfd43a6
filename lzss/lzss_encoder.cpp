#include "lzss/lzss_encoder.hpp"

#include "lzss/lzss.hpp"
#include "lzss/lzss_chain_encoder.hpp"
#include "lzss/lzss_match_finder.hpp"
#include "lzss/lzss_parse.hpp"
#include "lzss/lzss_writer.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace ogt::lzss {

namespace {

// The smallest stream: exact longest matches, found in blocks and shared among threads, then the
// shortest path over them, written as it settles. With more than one thread the matches of the
// next block are found while the current one is parsed and written.
//
// Positions count over the initial zero ring followed by the data: the ring's 4096 zeros sit at
// positions 0..4095 and data byte k at 4096 + k. Position q is stored at ring index
// (q + 4078) mod 4096, which is where the decoder keeps that byte. The buffer holds the positions
// from origin_ on: the 4096 before the next block to parse (the window its matches reach into),
// the positions not yet settled (their literals), then what has been read ahead.
class OptimalEncoder {
public:
    OptimalEncoder(ByteSource& input, ByteSink& output, unsigned threads)
        : input_(input), writer_(output), threads_(threads), buffer_(RING_SIZE + MATCH_PADDING, 0) {
    }

    LzssEncodeResult run() {
        fill(RING_SIZE + BLOCK + MAX_MATCH);
        Matches ready = prepare(RING_SIZE);
        find_all(ready);
        for (;;) {
            // The block after `ready`: found by the helpers while this thread parses and writes
            // `ready`, then by this thread too.
            make_room();
            fill(ready.end + BLOCK + MAX_MATCH);
            const bool more = ready.end < read_end_;
            Matches ahead = more ? prepare(ready.end) : Matches{};
            std::optional<MatchJob> job;
            std::optional<MatchHelpers> helpers; // gone before the job, joined
            if (more) {
                job.emplace(buffer_.data(), index(read_end_), index(ahead.begin), index(ahead.end),
                            ahead.length.data(), ahead.distance.data(), threads_);
                helpers.emplace(*job, threads_ - 1);
            }
            const bool written = take(ready);
            if (job) {
                job->work();
                helpers->join();
                job->rethrow_failure();
            }
            if (!written) {
                return result(LzssEncodeOutcome::write_failed);
            }
            if (!more) {
                break;
            }
            ready = std::move(ahead);
        }
        if (input_.failed()) {
            return result(LzssEncodeOutcome::read_failed);
        }
        if (!writer_.flush_all()) {
            return result(LzssEncodeOutcome::write_failed);
        }
        return result(LzssEncodeOutcome::ok);
    }

private:
    static constexpr std::size_t BLOCK = std::size_t{1} << 20;
    static constexpr std::size_t PARSE_STEP = std::size_t{1} << 16;

    struct Matches {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        std::vector<std::uint8_t> length;
        std::vector<std::uint16_t> distance;
    };

    std::size_t index(std::uint64_t position) const {
        return static_cast<std::size_t>(position - origin_);
    }

    // Room for the matches of the block from `from` on: up to a block, short only at the
    // input's end.
    Matches prepare(std::uint64_t from) const {
        Matches m;
        m.begin = from;
        m.end = eof_ ? std::min(read_end_, from + BLOCK) : from + BLOCK;
        const auto n = static_cast<std::size_t>(m.end - m.begin);
        m.length.resize(n);
        m.distance.resize(n);
        return m;
    }

    void find_all(Matches& m) const {
        find_longest_matches(buffer_.data(), index(read_end_), index(m.begin), index(m.end),
                             m.length.data(), m.distance.data(), threads_);
    }

    // Parses a block and writes what settles; the whole rest after the input's last block. The
    // block goes through the parse in steps that its working arrays keep in the cache.
    bool take(const Matches& m) {
        const auto n = static_cast<std::size_t>(m.end - m.begin);
        const bool last = eof_ && m.end == read_end_;
        std::size_t at = 0;
        do {
            const std::size_t step = std::min(PARSE_STEP, n - at);
            if (step != 0) {
                const OptimalParse::MatchSlots slots = parse_.reserve(step);
                const auto first = static_cast<std::ptrdiff_t>(at);
                std::copy_n(m.length.begin() + first, step, slots.length);
                std::copy_n(m.distance.begin() + first, step, slots.distance);
                parse_.advance(step);
            }
            at += step;
            if (!emit(parse_.settle(last && at == n))) {
                return false;
            }
        } while (at < n);
        parsed_ = m.end;
        return true;
    }

    // Drops the positions that neither a match nor a literal will need again.
    void make_room() {
        const std::uint64_t keep_from = std::min(emitted_, parsed_ - RING_SIZE);
        const std::size_t drop = index(keep_from);
        if (drop == 0) {
            return;
        }
        std::memmove(buffer_.data(), buffer_.data() + drop, buffer_.size() - drop);
        buffer_.resize(buffer_.size() - drop);
        origin_ = keep_from;
    }

    // Reads up to position `want_end`, or to the input's end.
    void fill(std::uint64_t want_end) {
        if (eof_ || read_end_ >= want_end) {
            return;
        }
        const auto want = static_cast<std::size_t>(want_end - read_end_);
        buffer_.resize(index(want_end) + MATCH_PADDING);
        const std::size_t got = input_.read(buffer_.data() + index(read_end_), want);
        read_end_ += got;
        if (got < want) {
            eof_ = true;
            buffer_.resize(index(read_end_) + MATCH_PADDING);
        }
        std::fill(buffer_.end() - MATCH_PADDING, buffer_.end(), std::uint8_t{0});
    }

    bool emit(const std::vector<ParseItem>& items) {
        std::uint64_t at = emitted_;
        for (const ParseItem& item : items) {
            if (item.length == 1) {
                writer_.literal(buffer_[index(at)]);
            } else {
                writer_.reference(
                    static_cast<std::uint32_t>((at - item.distance + RING_START) & RING_MASK),
                    item.length);
            }
            at += item.length;
            if (!writer_.flush_if_full()) {
                return false;
            }
        }
        emitted_ = at;
        return true;
    }

    LzssEncodeResult result(LzssEncodeOutcome outcome) const {
        return {emitted_ - RING_SIZE, writer_.produced(), outcome};
    }

    ByteSource& input_;
    GroupWriter writer_;
    unsigned threads_;
    OptimalParse parse_;
    std::vector<std::uint8_t> buffer_; // positions origin_ .. read_end_, then the padding
    std::uint64_t origin_ = 0;
    std::uint64_t read_end_ = RING_SIZE;
    std::uint64_t parsed_ = RING_SIZE;  // positions below are parsed
    std::uint64_t emitted_ = RING_SIZE; // positions below are written
    bool eof_ = false;
};

} // namespace

unsigned default_encode_threads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : cores;
}

LzssEncodeResult lzss_encode(ByteSource& input, ByteSink& output,
                             const LzssEncodeOptions& options) {
    if (options.optimal) {
        OptimalEncoder encoder(input, output,
                               options.threads == 0 ? default_encode_threads() : options.threads);
        return encoder.run();
    }
    return chain_encode(input, output, options);
}

std::vector<std::uint8_t> lzss_encode(std::span<const std::uint8_t> data,
                                      const LzssEncodeOptions& options) {
    std::vector<std::uint8_t> packed;
    MemorySource source(data);
    VectorSink sink(packed);
    lzss_encode(source, sink, options);
    return packed;
}

} // namespace ogt::lzss
