#include "lzss/lzss_chain_encoder.hpp"

#include "lzss/lzss.hpp"
#include "lzss/lzss_writer.hpp"

#include <algorithm>
#include <cstring>

namespace ogt::lzss {

namespace {

constexpr std::size_t INPUT_BLOCK = 256 * 1024;
constexpr unsigned HASH_BITS = 15;
constexpr std::size_t CHAIN_SIZE = 2 * RING_SIZE; // links outlive the window they can reach
constexpr std::uint64_t NONE = ~std::uint64_t{0};
constexpr std::size_t LOOKAHEAD = MAX_MATCH + 1; // a match here and one at the next position

// Positions are counted over the initial zero ring followed by the data: the ring's 4096 zeros
// sit at positions 0..4095 and data byte k at 4096 + k. Position q is stored at ring index
// (q + RING_START) mod 4096, which is where the decoder keeps that byte.
class Encoder {
public:
    Encoder(ByteSource& input, ByteSink& output, const LzssEncodeOptions& options)
        : input_(input), writer_(output), options_(options), window_(RING_SIZE + INPUT_BLOCK, 0),
          head_(std::size_t{1} << HASH_BITS, NONE), chain_(CHAIN_SIZE, NONE) {
        window_end_ = RING_SIZE;
        fill();
    }

    LzssEncodeResult run() {
        std::uint64_t cur = RING_SIZE;
        Match next{}; // the match found at cur while deciding about cur - 1
        bool have_next = false;
        while (cur < window_end_) {
            if (window_end_ - cur < LOOKAHEAD && !input_ended_) {
                slide(cur);
                fill();
            }
            insert_up_to(cur);
            const Match here = have_next ? next : find(cur);
            have_next = false;
            if (here.length >= MIN_MATCH && options_.lazy && here.length < MAX_MATCH &&
                cur + 1 < window_end_) {
                insert_up_to(cur + 1);
                next = find(cur + 1);
                if (next.length > here.length) {
                    have_next = true;
                    emit_literal(at(cur));
                    cur += 1;
                    continue;
                }
            }
            if (here.length >= MIN_MATCH) {
                emit_reference(here);
                cur += here.length;
            } else {
                emit_literal(at(cur));
                cur += 1;
            }
            if (!writer_.flush_if_full()) {
                return result(LzssEncodeOutcome::write_failed);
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
    struct Match {
        std::size_t length = 0;
        std::uint64_t source = 0;
    };

    std::uint8_t at(std::uint64_t pos) const { return window_[pos - window_start_]; }

    std::size_t hash(std::uint64_t pos) const {
        const std::uint8_t* p = &window_[pos - window_start_];
        const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
        return (v * 0x9E3779B1U) >> (32 - HASH_BITS);
    }

    // Enters every position below `limit` whose three bytes are known into its hash chain.
    void insert_up_to(std::uint64_t limit) {
        for (; inserted_ < limit && inserted_ + 3 <= window_end_; ++inserted_) {
            const std::size_t h = hash(inserted_);
            chain_[inserted_ % CHAIN_SIZE] = head_[h];
            head_[h] = inserted_;
        }
    }

    // The longest earlier match for `pos` within the ring's reach (distance 1 to 4096); a
    // match may run into the bytes it produces itself, as the decoder copies byte by byte.
    Match find(std::uint64_t pos) const {
        Match best;
        const std::size_t limit =
            static_cast<std::size_t>(std::min<std::uint64_t>(MAX_MATCH, window_end_ - pos));
        if (limit < MIN_MATCH) {
            return best;
        }
        const std::uint8_t* here = &window_[pos - window_start_];
        std::uint64_t cand = head_[hash(pos)];
        for (unsigned tries = options_.max_chain; cand != NONE && tries != 0; --tries) {
            if (pos - cand > RING_SIZE) {
                break;
            }
            const std::uint8_t* there = &window_[cand - window_start_];
            // A candidate that differs at the byte just past the best length cannot beat it.
            if (there[best.length] == here[best.length]) {
                std::size_t n = 0;
                while (n < limit && there[n] == here[n]) {
                    ++n;
                }
                if (n > best.length) {
                    best = {n, cand};
                    if (n == limit) {
                        break;
                    }
                }
            }
            cand = chain_[cand % CHAIN_SIZE];
        }
        return best;
    }

    void emit_literal(std::uint8_t byte) {
        writer_.literal(byte);
        ++consumed_;
    }

    void emit_reference(const Match& m) {
        writer_.reference(static_cast<std::uint32_t>((m.source + RING_START) & RING_MASK),
                          m.length);
        consumed_ += m.length;
    }

    // Drops what lies more than a ring behind `cur`, so the buffer has room to read into.
    void slide(std::uint64_t cur) {
        const std::uint64_t keep_from = cur - RING_SIZE;
        const std::size_t drop = static_cast<std::size_t>(keep_from - window_start_);
        if (drop == 0) {
            return;
        }
        const std::size_t kept = static_cast<std::size_t>(window_end_ - keep_from);
        std::memmove(window_.data(), window_.data() + drop, kept);
        window_start_ = keep_from;
    }

    void fill() {
        const std::size_t used = static_cast<std::size_t>(window_end_ - window_start_);
        const std::size_t want = window_.size() - used;
        if (input_ended_ || want == 0) {
            return;
        }
        const std::size_t got = input_.read(window_.data() + used, want);
        window_end_ += got;
        if (got < want) {
            input_ended_ = true;
        }
    }

    LzssEncodeResult result(LzssEncodeOutcome outcome) const {
        return {consumed_, writer_.produced(), outcome};
    }

    ByteSource& input_;
    GroupWriter writer_;
    LzssEncodeOptions options_;
    std::vector<std::uint8_t> window_; // positions window_start_ .. window_end_
    std::uint64_t window_start_ = 0;
    std::uint64_t window_end_ = 0;
    bool input_ended_ = false;
    std::vector<std::uint64_t> head_;
    std::vector<std::uint64_t> chain_;
    std::uint64_t inserted_ = 0;
    std::uint64_t consumed_ = 0;
};

} // namespace

LzssEncodeResult chain_encode(ByteSource& input, ByteSink& output,
                              const LzssEncodeOptions& options) {
    Encoder encoder(input, output, options);
    return encoder.run();
}

} // namespace ogt::lzss
