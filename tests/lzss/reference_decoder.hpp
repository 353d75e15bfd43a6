#pragma once
// A plain byte-at-a-time ring decoder of the packed stream, the yardstick the block decoder is
// compared with in the tests and the fuzz targets: one item at a time, both end tests after
// every step, nothing clever.
#include "lzss/lzss.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ogt::test {

struct ReferenceResult {
    std::vector<std::uint8_t> out;
    lzss::LzssOutcome outcome = lzss::LzssOutcome::ok;
};

// Decodes `packed_size` bytes of which only the first `available` exist.
inline ReferenceResult reference_decode(const std::uint8_t* data, std::size_t available,
                                        std::uint32_t packed_size) {
    using lzss::LzssOutcome;
    std::array<std::uint8_t, lzss::RING_SIZE> ring{};
    std::uint32_t write = lzss::RING_START;
    std::uint32_t consumed = 0;
    std::size_t pos = 0;
    ReferenceResult r;
    const auto next = [&](std::uint8_t& b) {
        if (pos >= available) {
            return false;
        }
        b = data[pos++];
        return true;
    };
    const auto put = [&](std::uint8_t b) {
        ring[write] = b;
        write = (write + 1) & lzss::RING_MASK;
        r.out.push_back(b);
    };
    while (consumed < packed_size) {
        std::uint8_t flags = 0;
        if (!next(flags)) {
            r.outcome = LzssOutcome::read_failed;
            return r;
        }
        ++consumed;
        for (int bit = 0; bit < 8 && consumed < packed_size; ++bit) {
            if ((flags >> bit) & 1U) {
                std::uint8_t literal = 0;
                if (!next(literal)) {
                    r.outcome = LzssOutcome::read_failed;
                    return r;
                }
                ++consumed;
                put(literal);
            } else {
                // Only the first byte of the reference is left in the stream.
                if (packed_size - consumed == 1) {
                    r.outcome = LzssOutcome::damaged;
                    return r;
                }
                std::uint8_t b0 = 0;
                std::uint8_t b1 = 0;
                if (!next(b0) || !next(b1)) {
                    r.outcome = LzssOutcome::read_failed;
                    return r;
                }
                consumed += 2;
                const std::uint32_t position = b0 | ((b1 & 0xF0U) << 4);
                const unsigned length = (b1 & 0x0FU) + 3;
                for (unsigned k = 0; k < length; ++k) {
                    put(ring[(position + k) & lzss::RING_MASK]);
                }
            }
        }
    }
    return r;
}

// The whole of `packed` decoded.
inline ReferenceResult reference_decode(const std::vector<std::uint8_t>& packed) {
    return reference_decode(packed.data(), packed.size(),
                            static_cast<std::uint32_t>(packed.size()));
}

} // namespace ogt::test
