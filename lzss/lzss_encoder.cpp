#include "lzss/lzss_encoder.hpp"

#include "lzss/lzss.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ogt::lzss {

namespace {

constexpr std::size_t INPUT_BLOCK = 256 * 1024;
constexpr std::size_t OUTPUT_BLOCK = 64 * 1024;
constexpr std::size_t GROUP_MAX = 1 + 8 * 2;
constexpr unsigned HASH_BITS = 15;
constexpr std::size_t CHAIN_SIZE = 2 * RING_SIZE; // links outlive the window they can reach
constexpr std::uint64_t NONE = ~std::uint64_t{0};
constexpr std::size_t LOOKAHEAD = MAX_MATCH + 1; // a match here and one at the next position

// Collects items into flag groups and hands complete groups to the sink in blocks.
class GroupWriter {
public:
    explicit GroupWriter(ByteSink& output) : output_(output) {
        out_.reserve(OUTPUT_BLOCK + GROUP_MAX);
    }

    void literal(std::uint8_t byte) {
        start_item();
        out_[flag_at_] = static_cast<std::uint8_t>(out_[flag_at_] | (1U << items_));
        out_.push_back(byte);
        ++items_;
    }

    // A reference to the absolute ring index `position`, copying `length` bytes.
    void reference(std::uint32_t position, std::size_t length) {
        start_item();
        out_.push_back(static_cast<std::uint8_t>(position & 0xFF));
        out_.push_back(static_cast<std::uint8_t>(((position >> 4) & 0xF0) | (length - MIN_MATCH)));
        ++items_;
    }

    // Writes the complete groups once a block has gathered, keeping an unfinished one.
    bool flush_if_full() { return out_.size() < OUTPUT_BLOCK || flush_groups(); }

    // The last group may hold fewer than eight items; its unused flag bits stay clear.
    bool flush_all() {
        if (!write(out_.size())) {
            return false;
        }
        out_.clear();
        return true;
    }

    std::uint64_t produced() const { return produced_; }

private:
    static constexpr std::size_t NONE_INDEX = ~std::size_t{0};

    void start_item() {
        if (flag_at_ == NONE_INDEX || items_ == 8) {
            flag_at_ = out_.size();
            out_.push_back(0);
            items_ = 0;
        }
    }

    bool flush_groups() {
        const std::size_t upto = items_ == 8 ? out_.size() : flag_at_;
        if (!write(upto)) {
            return false;
        }
        out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(upto));
        if (items_ == 8) {
            flag_at_ = NONE_INDEX;
        } else {
            flag_at_ = 0;
        }
        return true;
    }

    bool write(std::size_t n) {
        if (n != 0 && !output_.write(out_.data(), n)) {
            return false;
        }
        produced_ += n;
        return true;
    }

    ByteSink& output_;
    std::vector<std::uint8_t> out_;
    std::size_t flag_at_ = NONE_INDEX; // index in out_ of the open group's flag byte
    unsigned items_ = 0;               // items in the open group
    std::uint64_t produced_ = 0;
};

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

// Optimal parsing, block by block: the longest match of every position is found first, then a
// backward pass picks for each position the cheapest way to the block's end. A literal costs
// 9 bits and a reference 17 (with its share of the flag byte), whatever its distance, so any
// length from 3 to the longest at a position is as good a choice as the longest itself, and
// the pass is exact for the matches found. Matches stop at the block's end.
//
// Candidates come from three hash chains: the last earlier position with the same three bytes,
// the nearest few with the same four, and more of those with the same six, where long matches
// lie. The match of the previous position, moved on by one, is where the search starts, and
// one that is already long enough is taken as it is.
//
// The buffer holds the last 4096 bytes before the block, then the block; indices into it serve
// as positions. It starts with the initial zero ring as history, and every slide moves it by a
// whole number of rings, so an index keeps its ring index: (index + 4078) mod 4096.
class OptimalEncoder {
public:
    OptimalEncoder(ByteSource& input, ByteSink& output, const LzssEncodeOptions& options)
        : input_(input), writer_(output), max_chain_(options.max_chain),
          buffer_(RING_SIZE + PARSE_BLOCK + LOAD_SLACK, 0),
          last3_(std::size_t{1} << HASH3_BITS, NONE32),
          last4_(std::size_t{1} << HASH4_BITS, NONE32), prev3_(RING_SIZE + PARSE_BLOCK, NONE32),
          prev4_(RING_SIZE + PARSE_BLOCK, NONE32), last6_(std::size_t{1} << HASH6_BITS, NONE32),
          prev6_(RING_SIZE + PARSE_BLOCK, NONE32), length_(PARSE_BLOCK), distance_(PARSE_BLOCK),
          cost_(PARSE_BLOCK + 1) {
        // The initial ring's zeros are history like any other bytes.
        link(0, RING_SIZE);
    }

    LzssEncodeResult run() {
        for (;;) {
            const std::size_t n = fill_block();
            if (n != 0) {
                find_matches(n);
                choose(n);
                if (!emit(n)) {
                    return result(LzssEncodeOutcome::write_failed);
                }
            }
            if (n < PARSE_BLOCK) {
                break;
            }
            slide();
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
    static constexpr std::size_t PARSE_BLOCK = 16 * RING_SIZE;
    static constexpr std::size_t LOAD_SLACK = 16; // 8-byte loads may read past the data
    static constexpr unsigned HASH3_BITS = 12;
    static constexpr unsigned HASH4_BITS = 14;
    static constexpr unsigned HASH6_BITS = 14;
    static constexpr std::int32_t NONE32 = -0x40000000; // farther back than any window
    static constexpr std::int32_t WINDOW = RING_SIZE;
    static constexpr std::uint32_t LITERAL_BITS = 9;
    static constexpr std::uint32_t REFERENCE_BITS = 17;
    static constexpr std::size_t NICE_LENGTH = 12;
    // Candidates tried on the four-byte chain; the six-byte chain takes max_chain of them.
    static constexpr unsigned SHORT_CHAIN = 2;

    // Reads the next block behind the history; short only at the end of the input.
    std::size_t fill_block() {
        std::size_t got = 0;
        while (got < PARSE_BLOCK) {
            const std::size_t n = input_.read(&buffer_[RING_SIZE + got], PARSE_BLOCK - got);
            if (n == 0) {
                break;
            }
            got += n;
        }
        return got;
    }

    static std::uint32_t load4(const std::uint8_t* p) {
        std::uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    static std::uint64_t load8(const std::uint8_t* p) {
        std::uint64_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }

    std::size_t hash3(std::int32_t pos) const {
        const std::uint32_t v = load4(&buffer_[static_cast<std::size_t>(pos)]);
        const std::uint32_t three = std::endian::native == std::endian::little ? v << 8 : v >> 8;
        return (three * 0x9E3779B1U) >> (32 - HASH3_BITS);
    }

    std::size_t hash4(std::int32_t pos) const {
        const std::uint32_t v = load4(&buffer_[static_cast<std::size_t>(pos)]);
        return (v * 0x9E3779B1U) >> (32 - HASH4_BITS);
    }

    std::size_t hash6(std::int32_t pos) const {
        const std::uint64_t v = load8(&buffer_[static_cast<std::size_t>(pos)]);
        const std::uint64_t six = std::endian::native == std::endian::little ? v << 16 : v >> 16;
        return static_cast<std::size_t>((six * 0x9E3779B97F4A7C15ULL) >> (64 - HASH6_BITS));
    }

    // Links every position of [from, to) to the last one before it with the same hash. The
    // hashes of a block's last three positions take in bytes that follow the data; those
    // positions are found less often, never wrongly, as every match is checked byte by byte.
    void link(std::size_t from, std::size_t to) {
        for (std::size_t p = from; p < to; ++p) {
            const auto pos = static_cast<std::int32_t>(p);
            std::int32_t& last3 = last3_[hash3(pos)];
            prev3_[p] = last3;
            last3 = pos;
            std::int32_t& last4 = last4_[hash4(pos)];
            prev4_[p] = last4;
            last4 = pos;
            std::int32_t& last6 = last6_[hash6(pos)];
            prev6_[p] = last6;
            last6 = pos;
        }
    }

    // How many of the first `limit` bytes at `a` and `b` agree, counting from `from` on.
    static std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t from,
                                     std::size_t limit) {
        for (std::size_t n = from; n < limit; n += 8) {
            const std::uint64_t x = load8(a + n) ^ load8(b + n);
            if (x != 0) {
                const int bit = std::endian::native == std::endian::little ? std::countr_zero(x)
                                                                           : std::countl_zero(x);
                return std::min(limit, n + static_cast<std::size_t>(bit / 8));
            }
        }
        return limit;
    }

    // Looks along one chain, from the position before `pos`, for a match longer than `best`,
    // unless `best` is already long enough.
    void walk(const std::vector<std::int32_t>& prev, std::int32_t pos, unsigned tries,
              std::size_t limit, std::size_t& best, std::int32_t& best_distance) const {
        if (best >= limit || best >= NICE_LENGTH) {
            return;
        }
        const std::uint8_t* here = buffer_.data() + pos;
        for (std::int32_t cand = prev[static_cast<std::size_t>(pos)];
             tries != 0 && pos - cand <= WINDOW; --tries) {
            const std::uint8_t* there = buffer_.data() + cand;
            // A candidate that differs at the byte just past the best length cannot beat it.
            if (there[best] == here[best]) {
                const std::size_t len = common_length(there, here, 0, limit);
                if (len > best) {
                    best = len;
                    best_distance = pos - cand;
                    if (len == limit) {
                        return;
                    }
                }
            }
            cand = prev[static_cast<std::size_t>(cand)];
        }
    }

    // Longest match for every position of the block, as a length (0 for none) and a distance
    // of 1 to 4096.
    void find_matches(std::size_t n) {
        const std::uint8_t* base = buffer_.data();
        std::size_t carried = 0; // length of the previous position's match
        std::int32_t carried_distance = 0;
        link(RING_SIZE, RING_SIZE + n);
        for (std::size_t k = 0; k < n; ++k) {
            const auto pos = static_cast<std::int32_t>(RING_SIZE + k);
            const std::size_t limit = std::min(MAX_MATCH, n - k);
            std::size_t best = MIN_MATCH - 1;
            std::int32_t best_distance = 0;
            if (limit >= MIN_MATCH) {
                const std::uint8_t* here = base + pos;
                if (carried > MIN_MATCH) {
                    // Its first carried - 1 bytes are known to agree.
                    best = common_length(here - carried_distance, here, carried - 1, limit);
                    best_distance = carried_distance;
                } else {
                    const std::int32_t cand = prev3_[static_cast<std::size_t>(pos)];
                    if (pos - cand <= WINDOW) {
                        const std::size_t len = common_length(base + cand, here, 0, limit);
                        if (len >= MIN_MATCH) {
                            best = len;
                            best_distance = pos - cand;
                        }
                    }
                }
                walk(prev4_, pos, SHORT_CHAIN, limit, best, best_distance);
                walk(prev6_, pos, max_chain_, limit, best, best_distance);
            }
            if (best < MIN_MATCH) {
                best = 0;
            }
            length_[k] = static_cast<std::uint8_t>(best);
            distance_[k] = static_cast<std::uint16_t>(best_distance - 1);
            carried = best;
            carried_distance = best_distance;
        }
    }

    // Backward pass: cost_[k] is the fewest bits from position k to the block's end, and
    // length_[k] becomes the length chosen there (0 for a literal). Only the longest match and
    // one byte shorter are weighed: the next position holds the longest match less one byte,
    // so a shorter reference rarely pays, and weighing all of them took a quarter of the time
    // for no smaller output on text or music macro text.
    void choose(std::size_t n) {
        cost_[n] = 0;
        std::uint32_t after = 0; // cost_[k + 1], kept in a register: length_ may alias cost_
        for (std::size_t k = n; k-- != 0;) {
            std::uint32_t best = after + LITERAL_BITS;
            std::uint8_t pick = 0;
            const std::size_t longest = length_[k];
            if (longest != 0) {
                const std::uint32_t c = cost_[k + longest] + REFERENCE_BITS;
                if (c <= best) { // ties: the longer
                    best = c;
                    pick = static_cast<std::uint8_t>(longest);
                }
                if (longest > MIN_MATCH) {
                    const std::uint32_t d = cost_[k + longest - 1] + REFERENCE_BITS;
                    if (d < best) {
                        best = d;
                        pick = static_cast<std::uint8_t>(longest - 1);
                    }
                }
            }
            cost_[k] = best;
            after = best;
            length_[k] = pick;
        }
    }

    bool emit(std::size_t n) {
        for (std::size_t k = 0; k < n;) {
            const std::size_t len = length_[k];
            if (len == 0) {
                writer_.literal(buffer_[RING_SIZE + k]);
                k += 1;
            } else {
                const std::size_t source = RING_SIZE + k - (std::size_t{distance_[k]} + 1);
                writer_.reference(static_cast<std::uint32_t>((source + RING_START) & RING_MASK),
                                  len);
                k += len;
            }
            if (!writer_.flush_if_full()) {
                return false;
            }
        }
        consumed_ += n;
        return true;
    }

    // Keeps the block's last 4096 bytes and their links as the next block's history.
    void slide() {
        constexpr auto shift = static_cast<std::int32_t>(PARSE_BLOCK);
        std::memmove(buffer_.data(), buffer_.data() + PARSE_BLOCK, RING_SIZE);
        std::copy(prev3_.begin() + PARSE_BLOCK, prev3_.end(), prev3_.begin());
        std::copy(prev4_.begin() + PARSE_BLOCK, prev4_.end(), prev4_.begin());
        std::copy(prev6_.begin() + PARSE_BLOCK, prev6_.end(), prev6_.begin());
        for (auto* table : {&last3_, &last4_, &last6_}) {
            for (std::int32_t& p : *table) {
                p = p >= shift ? p - shift : NONE32;
            }
        }
        for (auto* table : {&prev3_, &prev4_, &prev6_}) {
            for (std::size_t p = 0; p < RING_SIZE; ++p) {
                std::int32_t& q = (*table)[p];
                q = q >= shift ? q - shift : NONE32;
            }
        }
    }

    LzssEncodeResult result(LzssEncodeOutcome outcome) const {
        return {consumed_, writer_.produced(), outcome};
    }

    ByteSource& input_;
    GroupWriter writer_;
    unsigned max_chain_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::int32_t> last3_; // the last position of each three-byte hash
    std::vector<std::int32_t> last4_; // the last position of each four-byte hash
    std::vector<std::int32_t> prev3_; // by position: the one before of equal three-byte hash
    std::vector<std::int32_t> prev4_; // by position: the one before of equal four-byte hash
    std::vector<std::int32_t> last6_; // the last position of each six-byte hash
    std::vector<std::int32_t> prev6_; // by position: the one before of equal six-byte hash
    std::vector<std::uint8_t> length_;
    std::vector<std::uint16_t> distance_; // distance - 1, where length_ is not 0
    std::vector<std::uint32_t> cost_;
    std::uint64_t consumed_ = 0;
};

} // namespace

LzssEncodeResult lzss_encode(ByteSource& input, ByteSink& output,
                             const LzssEncodeOptions& options) {
    if (options.optimal) {
        OptimalEncoder encoder(input, output, options);
        return encoder.run();
    }
    Encoder encoder(input, output, options);
    return encoder.run();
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
