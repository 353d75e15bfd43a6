#pragma once
// The smallest packed size of a byte string, found slowly and independently of the encoder.
// Every item costs a flag bit, a literal 8 more bits and a reference 16 more; the fewest bits
// over all ways of splitting the data into items, rounded up to bytes, is the smallest stream.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ogt::test {

// Longest references found by replaying the decoder's ring: 4096 zeros, the write position
// starting at 4078, and for every source index at every position a copy byte by byte, where a
// source index the reference has already written yields the byte it wrote there.
inline std::vector<std::uint8_t> ring_longest_matches(std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 4096> ring{};
    std::uint32_t write = 4078;
    std::vector<std::uint8_t> longest(data.size(), 0);
    for (std::size_t i = 0; i < data.size(); ++i) {
        const std::size_t limit = std::min<std::size_t>(18, data.size() - i);
        std::size_t best = 0;
        for (std::uint32_t source = 0; source < 4096 && best < limit; ++source) {
            std::size_t len = 0;
            while (len < limit) {
                const std::uint32_t index = (source + len) & 4095U;
                const std::size_t written = (index - write) & 4095U; // steps after the start
                const std::uint8_t byte = written < len ? data[i + written] : ring[index];
                if (byte != data[i + len]) {
                    break;
                }
                ++len;
            }
            best = std::max(best, len);
        }
        longest[i] = static_cast<std::uint8_t>(best >= 3 ? best : 0);
        ring[write] = data[i];
        write = (write + 1) & 4095U;
    }
    return longest;
}

// Longest references by walking every earlier position within 4096 bytes that starts with the
// same three bytes, over the initial zeros followed by the data: quicker, for larger inputs
// (below 2 GiB).
inline std::vector<std::uint8_t> window_longest_matches(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> v(4096, 0);
    v.insert(v.end(), data.begin(), data.end());
    std::vector<std::int32_t> last(std::size_t{1} << 24, -1); // by the three bytes themselves
    std::vector<std::int32_t> before(4096, -1); // by position mod 4096: enough for the window
    auto key = [&v](std::size_t p) { return v[p] | (v[p + 1] << 8) | (v[p + 2] << 16); };
    std::vector<std::uint8_t> longest(data.size(), 0);
    for (std::size_t p = 0; p + 3 <= v.size(); ++p) {
        const auto k = static_cast<std::size_t>(key(p));
        if (p >= 4096) {
            const std::size_t limit = std::min<std::size_t>(18, v.size() - p);
            std::size_t best = 0;
            for (std::int32_t c = last[k];
                 c >= 0 && p - static_cast<std::size_t>(c) <= 4096 && best < limit;
                 c = before[static_cast<std::size_t>(c) % 4096]) {
                std::size_t len = 0;
                while (len < limit && v[static_cast<std::size_t>(c) + len] == v[p + len]) {
                    ++len;
                }
                best = std::max(best, len);
            }
            longest[p - 4096] = static_cast<std::uint8_t>(best >= 3 ? best : 0);
        }
        before[p % 4096] = last[k];
        last[k] = static_cast<std::int32_t>(p);
    }
    return longest;
}

// The shortest path over every item: a literal, or a reference of any length from 3 to the
// longest at its position. Bits are counted in 32 bits: inputs below 400 MiB.
inline std::size_t optimum_size(const std::vector<std::uint8_t>& longest) {
    const std::size_t n = longest.size();
    std::vector<std::uint32_t> bits(n + 1, 0);
    for (std::size_t i = n; i-- != 0;) {
        std::uint32_t best = bits[i + 1] + 9;
        for (std::size_t len = 3; len <= longest[i]; ++len) {
            best = std::min(best, bits[i + len] + 17U);
        }
        bits[i] = best;
    }
    return static_cast<std::size_t>((bits[0] + 7) / 8);
}

inline std::size_t exact_optimum_size(std::span<const std::uint8_t> data) {
    return optimum_size(ring_longest_matches(data));
}

} // namespace ogt::test
