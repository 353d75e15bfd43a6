#include "lzss/lzss_encoder.hpp"

#include "lzss/lzss.hpp"
#include "lzss/lzss_chain_encoder.hpp"
#include "lzss/lzss_match_finder.hpp"
#include "lzss/lzss_parse.hpp"
#include "lzss/lzss_writer.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

namespace ogt::lzss {

namespace {

// The smallest stream: exact longest matches, found in blocks by every thread, then the shortest
// path over them, parsed and written by this thread as it settles. The finding runs ahead: while
// this thread parses and writes one block, the others find the blocks after it, and this thread
// too joins in whenever it waits for a block.
//
// Positions count over the initial zero ring followed by the data: the ring's 4096 zeros sit at
// positions 0..4095 and data byte k at 4096 + k. Position q is stored at ring index
// (q + 4078) mod 4096, which is where the decoder keeps that byte. Each block holds its own copy
// of the bytes its matches need: the 4096 positions before it, its own, and up to 18 after.
class OptimalEncoder {
public:
    OptimalEncoder(ByteSource& input, ByteSink& output, unsigned threads, WorkerPool* pool)
        : input_(input), writer_(output), threads_(threads), carry_(RING_SIZE, 0),
          queue_(threads - 1, pool) {}

    LzssEncodeResult run() {
        for (;;) {
            while (!eof_ && blocks_.size() < BLOCKS_AHEAD) {
                read_block();
            }
            Block& block = *blocks_.front();
            queue_.finish(block.job);
            block.job.rethrow_failure();
            const bool last = eof_ && blocks_.size() == 1;
            if (!take(block, last)) {
                return result(LzssEncodeOutcome::write_failed);
            }
            spare_ = std::move(blocks_.front()->arrays);
            blocks_.pop_front();
            if (last) {
                break;
            }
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
    static constexpr std::size_t BLOCKS_AHEAD = 3; // being found or parsed at a time
    static constexpr std::size_t PARSE_STEP = std::size_t{1} << 16;
    static constexpr std::size_t FIRST_READ = std::size_t{1} << 16;

    // The arrays of a block, handed on from a block done with to the next one read.
    struct Arrays {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> length;
        std::vector<std::uint16_t> distance;
    };

    // The positions [begin, end), whose matches its job finds in `bytes`: the positions from
    // begin - 4096 on, as far as the input was read when the block was made, then the padding.
    struct Block {
        Block(std::uint64_t first, std::uint64_t last, Arrays&& a, std::size_t window_end,
              unsigned threads)
            : begin(first), end(last), arrays(std::move(a)),
              job(arrays.bytes.data(), window_end, RING_SIZE, RING_SIZE + (last - first),
                  arrays.length.data(), arrays.distance.data(), threads) {}

        std::uint64_t begin;
        std::uint64_t end;
        Arrays arrays;
        MatchJob job;
    };

    // Reads the next block and hands its matches to the finders: a block of BLOCK positions and
    // the MAX_MATCH after it, short only at the input's end.
    void read_block() {
        const std::uint64_t begin = next_;
        Arrays a = std::move(spare_);
        // The window starts with the 4096 positions before the block and what was read beyond
        // the last one: positions begin - RING_SIZE .. read_end_.
        a.bytes.assign(carry_.begin(), carry_.end());
        const auto want = static_cast<std::size_t>(begin + BLOCK + MAX_MATCH - read_end_);
        const std::size_t have = a.bytes.size();
        // The first block is read in growing steps, so that a short input takes little memory.
        std::size_t got = 0;
        for (std::size_t step = begin == RING_SIZE ? std::min(want, FIRST_READ) : want;;) {
            a.bytes.resize(have + got + step + MATCH_PADDING);
            const std::size_t n = input_.read(a.bytes.data() + have + got, step);
            got += n;
            if (n < step || got == want) {
                break;
            }
            step = std::min(want - got, got);
        }
        read_end_ += got;
        eof_ = got < want;
        const std::size_t window_end = have + got;
        std::fill(a.bytes.begin() + static_cast<std::ptrdiff_t>(window_end), a.bytes.end(),
                  std::uint8_t{0});
        const std::uint64_t end = eof_ ? read_end_ : begin + BLOCK;
        const auto n = static_cast<std::size_t>(end - begin);
        a.length.resize(n);
        a.distance.resize(n);
        // The next block's window: its 4096 positions before and what was read beyond this one.
        carry_.assign(a.bytes.begin() + static_cast<std::ptrdiff_t>(n),
                      a.bytes.begin() + static_cast<std::ptrdiff_t>(window_end));
        blocks_.push_back(std::make_unique<Block>(begin, end, std::move(a), window_end, threads_));
        queue_.push(blocks_.back()->job);
        next_ = end;
    }

    // Parses a block and writes what settles; with `last`, the whole rest. The block goes
    // through the parse in steps that its working arrays keep in the cache.
    bool take(const Block& block, bool last) {
        const auto n = static_cast<std::size_t>(block.end - block.begin);
        // The literals the settled items may need, up to the end of this block.
        pending_bytes_.erase(pending_bytes_.begin(),
                             pending_bytes_.begin() +
                                 static_cast<std::ptrdiff_t>(emitted_ - pending_base_));
        pending_base_ = emitted_;
        pending_bytes_.insert(pending_bytes_.end(), block.arrays.bytes.begin() + RING_SIZE,
                              block.arrays.bytes.begin() +
                                  static_cast<std::ptrdiff_t>(RING_SIZE + n));
        std::size_t at = 0;
        do {
            const std::size_t step = std::min(PARSE_STEP, n - at);
            if (step != 0) {
                const OptimalParse::MatchSlots slots = parse_.reserve(step);
                const auto first = static_cast<std::ptrdiff_t>(at);
                std::copy_n(block.arrays.length.begin() + first, step, slots.length);
                std::copy_n(block.arrays.distance.begin() + first, step, slots.distance);
                parse_.advance(step);
            }
            at += step;
            if (!emit(parse_.settle(last && at == n))) {
                return false;
            }
        } while (at < n);
        return true;
    }

    bool emit(const std::vector<ParseItem>& items) {
        std::uint64_t at = emitted_;
        for (const ParseItem& item : items) {
            writer_.item(pending_bytes_[static_cast<std::size_t>(at - pending_base_)],
                         static_cast<std::uint32_t>((at - item.distance + RING_START) & RING_MASK),
                         item.length);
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
    std::vector<std::uint8_t> carry_; // positions next_ - RING_SIZE .. read_end_
    Arrays spare_;                    // those of the last block done with
    std::uint64_t next_ = RING_SIZE;  // the first position of the next block to read
    std::uint64_t read_end_ = RING_SIZE;
    bool eof_ = false;
    std::vector<std::uint8_t> pending_bytes_; // positions pending_base_ on, not yet written
    std::uint64_t pending_base_ = RING_SIZE;
    std::uint64_t emitted_ = RING_SIZE;         // positions below are written
    std::deque<std::unique_ptr<Block>> blocks_; // read, oldest first
    MatchQueue queue_;                          // ends before the blocks its jobs work on
};

} // namespace

LzssEncodeResult lzss_encode(ByteSource& input, ByteSink& output,
                             const LzssEncodeOptions& options) {
    if (options.optimal) {
        const unsigned pooled = options.pool != nullptr ? options.pool->threads() : 1;
        OptimalEncoder encoder(input, output, options.threads == 0 ? pooled : options.threads,
                               options.pool);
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
