#include "lzss/lzss.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ogt::lzss {

namespace {

constexpr std::size_t INPUT_BLOCK = 128 * 1024;
constexpr std::size_t OUTPUT_BLOCK = 512 * 1024;
constexpr std::size_t GROUP_MAX_INPUT = 1 + 8 * 2;      // a flag byte and eight references
constexpr std::size_t GROUP_MAX_OUTPUT = 8 * MAX_MATCH; // eight longest references
constexpr std::size_t COPY_SLACK = MAX_MATCH;           // room for a fixed-size copy's overrun

// The output buffer doubles as the ring: its first RING_SIZE bytes hold the last 4096 output
// bytes, so every ring index has a byte at a fixed distance behind the write offset, and a
// reference becomes a forward copy from (write offset - distance). Distance 4096 (a source
// index equal to the write position) reads the byte stored 4096 bytes earlier, as the ring does.
class Decoder {
public:
    // A short stream gets buffers to its size: it is read whole, and its output, at most nine
    // bytes for a packed byte (a two-byte reference copies 18), is written in one go.
    Decoder(ByteSource& input, std::uint32_t packed_size, ByteSink& output)
        : input_(input), output_(output), remaining_(packed_size),
          in_block_(std::min<std::size_t>(INPUT_BLOCK, std::size_t{packed_size} + GROUP_MAX_INPUT)),
          in_(in_block_ + COPY_SLACK, 0),
          out_(RING_SIZE +
                   std::min<std::size_t>(OUTPUT_BLOCK,
                                         9 * std::size_t{packed_size} + 2 * GROUP_MAX_OUTPUT) +
                   COPY_SLACK,
               0) {}

    LzssResult run() {
        LzssOutcome outcome = LzssOutcome::ok;
        while (remaining_ != 0) {
            if (in_end_ - in_pos_ < GROUP_MAX_INPUT) {
                refill();
            }
            if (write_ + GROUP_MAX_OUTPUT + COPY_SLACK > out_.size() && !flush()) {
                return finish(LzssOutcome::write_failed);
            }
            if (in_end_ - in_pos_ >= GROUP_MAX_INPUT) {
                decode_full_group();
            } else if (!decode_last_groups(outcome)) {
                break;
            }
        }
        return finish(outcome);
    }

private:
    // A whole group with every byte at hand and at least a group's worth of stream left:
    // no end test can fire inside it, so none is made.
    void decode_full_group() {
        const std::uint8_t* p = in_.data() + in_pos_;
        const std::uint8_t* const start = p;
        unsigned flags = *p++;
        for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
            // Literals and references take one path, so the flag bits steer no branch: a
            // literal is a copy of length 1 from the input, a reference one from the history.
            // Both copy MAX_MATCH bytes; the input and output buffers have slack for that.
            // The choices between the two are masks, not conditions: as a branch, the mix of
            // literals and references would be mispredicted every few items.
            const std::size_t literal = flags & 1U;
            const std::size_t if_literal = 0 - literal; // all ones for a literal
            const std::uint32_t b1 = p[1];
            const std::uint32_t position = p[0] | ((b1 & 0xF0U) << 4);
            const std::size_t distance = distance_to(position);
            const std::size_t length = (((b1 & 0x0FU) + MIN_MATCH) & ~if_literal) | literal;
            std::uint8_t* dst = out_.data() + write_;
            const auto from_input = reinterpret_cast<std::uintptr_t>(p);
            const auto from_history = reinterpret_cast<std::uintptr_t>(dst - distance);
            const auto* src = reinterpret_cast<const std::uint8_t*>((from_input & if_literal) |
                                                                    (from_history & ~if_literal));
            if ((literal | static_cast<std::size_t>(distance >= MAX_MATCH)) != 0) {
                std::memcpy(dst, src, MAX_MATCH);
            } else {
                copy_overlapping(dst, src, length);
            }
            write_ += length;
            p += 2 - literal;
        }
        const auto used = static_cast<std::size_t>(p - start);
        in_pos_ += used;
        remaining_ -= static_cast<std::uint32_t>(used);
    }

    // The stream's tail, item by item with both end tests; the input buffer holds the whole
    // rest of the stream unless the input ended early. Returns false when decoding must stop.
    bool decode_last_groups(LzssOutcome& outcome) {
        if (!available(1)) {
            outcome = LzssOutcome::read_failed;
            return false;
        }
        unsigned flags = take();
        remaining_ -= 1;
        for (int bit = 0; bit < 8 && remaining_ != 0; ++bit, flags >>= 1) {
            if (write_ + MAX_MATCH + COPY_SLACK > out_.size() && !flush()) {
                outcome = LzssOutcome::write_failed;
                return false;
            }
            if (flags & 1U) {
                if (!available(1)) {
                    outcome = LzssOutcome::read_failed;
                    return false;
                }
                out_[write_++] = take();
                remaining_ -= 1;
            } else {
                if (remaining_ == 1) {
                    outcome = LzssOutcome::damaged;
                    return false;
                }
                if (!available(2)) {
                    outcome = LzssOutcome::read_failed;
                    return false;
                }
                const std::uint8_t b0 = take();
                const std::uint8_t b1 = take();
                copy_reference(b0, b1);
                remaining_ -= 2;
            }
        }
        return true;
    }

    // Distance back from the write offset to the byte at ring index `position`: 1 to 4096, where
    // 4096 (the write position itself) is the byte stored 4096 bytes earlier.
    std::size_t distance_to(std::uint32_t position) const {
        const std::uint32_t write_index =
            (ring_base_ + static_cast<std::uint32_t>(write_)) & RING_MASK;
        return ((write_index - position - 1) & RING_MASK) + 1;
    }

    // A reference that reaches its own output: byte by byte, each stored before the next is
    // read, so the last `distance` bytes repeat.
    static void copy_overlapping(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) {
        for (std::size_t k = 0; k < length; ++k) {
            dst[k] = src[k];
        }
    }

    void copy_reference(std::uint8_t b0, std::uint8_t b1) {
        const std::uint32_t position = b0 | ((b1 & 0xF0U) << 4);
        const std::size_t length = (b1 & 0x0FU) + MIN_MATCH;
        const std::size_t distance = distance_to(position);
        std::uint8_t* dst = out_.data() + write_;
        const std::uint8_t* src = dst - distance;
        if (distance >= MAX_MATCH) {
            // Source and destination cannot meet: one fixed-size copy, the overrun past
            // `length` lands in the slack and is overwritten later.
            std::memcpy(dst, src, MAX_MATCH);
        } else {
            copy_overlapping(dst, src, length);
        }
        write_ += length;
    }

    bool available(std::size_t n) {
        if (in_end_ - in_pos_ < n) {
            refill();
        }
        return in_end_ - in_pos_ >= n;
    }

    std::uint8_t take() { return in_[in_pos_++]; }

    // Tops up the input buffer, never reading past the stream's packed size.
    void refill() {
        if (input_ended_) {
            return;
        }
        const std::size_t kept = in_end_ - in_pos_;
        if (kept != 0 && in_pos_ != 0) {
            std::memmove(in_.data(), in_.data() + in_pos_, kept);
        }
        in_pos_ = 0;
        in_end_ = kept;
        const std::size_t want = std::min<std::size_t>(in_block_ - kept, remaining_ - kept);
        if (want == 0) {
            return;
        }
        const std::size_t got = input_.read(in_.data() + kept, want);
        in_end_ += got;
        if (got < want) {
            input_ended_ = true;
        }
    }

    // Hands the decoded bytes to the output and keeps the last RING_SIZE of them as history.
    bool flush() {
        const std::size_t fresh = write_ - RING_SIZE;
        if (fresh == 0) {
            return true;
        }
        if (!output_.write(out_.data() + RING_SIZE, fresh)) {
            return false;
        }
        produced_ += fresh;
        std::memmove(out_.data(), out_.data() + fresh, RING_SIZE);
        ring_base_ = (ring_base_ + static_cast<std::uint32_t>(fresh)) & RING_MASK;
        write_ = RING_SIZE;
        return true;
    }

    LzssResult finish(LzssOutcome outcome) {
        if (!flush() && outcome == LzssOutcome::ok) {
            outcome = LzssOutcome::write_failed;
        }
        return {produced_, outcome};
    }

    ByteSource& input_;
    ByteSink& output_;
    std::uint32_t remaining_; // packed bytes not yet consumed
    std::size_t in_block_;
    std::vector<std::uint8_t> in_;
    std::size_t in_pos_ = 0;
    std::size_t in_end_ = 0;
    bool input_ended_ = false;
    std::vector<std::uint8_t> out_;
    std::size_t write_ = RING_SIZE;
    // Ring index of out_[0]; out_[RING_SIZE] starts at the first write position.
    std::uint32_t ring_base_ = (RING_START - RING_SIZE) & RING_MASK;
    std::uint64_t produced_ = 0;
};

} // namespace

LzssResult lzss_decode(ByteSource& input, std::uint32_t packed_size, ByteSink& output) {
    Decoder decoder(input, packed_size, output);
    return decoder.run();
}

} // namespace ogt::lzss
