#pragma once
// Packed streams written item by item, with the flag bytes filled in as the items are added.
#include "common/byte_stream.hpp"
#include "lzss/lzss.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace ogt::test {

// The whole packed stream decoded; the decoding must succeed and count what it wrote.
inline Bytes decode_all(const Bytes& packed) {
    Bytes out;
    MemorySource source(packed);
    VectorSink sink(out);
    const lzss::LzssResult r =
        lzss::lzss_decode(source, static_cast<std::uint32_t>(packed.size()), sink);
    EXPECT_EQ(r.outcome, lzss::LzssOutcome::ok);
    EXPECT_EQ(r.produced, static_cast<std::uint32_t>(out.size()));
    return out;
}

class PackedStream {
public:
    PackedStream& literal(std::uint8_t b) {
        open_item(true);
        bytes_.push_back(b);
        return *this;
    }
    PackedStream& literals(const Bytes& bs) {
        for (std::uint8_t b : bs) {
            literal(b);
        }
        return *this;
    }
    // A reference to absolute ring index `position` copying `length` (3..18) bytes.
    PackedStream& reference(unsigned position, unsigned length) {
        open_item(false);
        bytes_.push_back(static_cast<std::uint8_t>(position & 0xFF));
        bytes_.push_back(static_cast<std::uint8_t>(((position >> 4) & 0xF0) | (length - 3)));
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }

private:
    void open_item(bool is_literal) {
        if (items_ == 8) {
            flag_at_ = bytes_.size();
            bytes_.push_back(0);
            items_ = 0;
        }
        if (is_literal) {
            bytes_[flag_at_] = static_cast<std::uint8_t>(bytes_[flag_at_] | (1U << items_));
        }
        ++items_;
    }

    Bytes bytes_;
    std::size_t flag_at_ = 0;
    unsigned items_ = 8;
};

// Bytes 0..n-1 of a fixed pseudo-random sequence (xorshift), the same for every `seed`.
inline Bytes random_bytes(std::size_t n, std::uint32_t seed) {
    Bytes out(n);
    std::uint32_t x = seed * 2654435761U + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

// Text of `n` bytes made of `words` picked at random, with a line end after a word whenever a
// random byte is below `line_ends` (of 256): compressible the way prose or a music file's text
// is, and the same for every `seed`.
inline Bytes word_text(std::size_t n, std::uint32_t seed,
                       const std::array<std::string_view, 12>& words, std::uint8_t line_ends) {
    const Bytes r = random_bytes(n, seed);
    Bytes out;
    out.reserve(n + 8);
    for (std::size_t i = 0; out.size() < n; ++i) {
        const std::string_view w = words[r[i % n] % words.size()];
        out.insert(out.end(), w.begin(), w.end());
        if (r[(i * 7) % n] < line_ends) {
            out.push_back('\n');
        }
    }
    out.resize(n);
    return out;
}

} // namespace ogt::test
