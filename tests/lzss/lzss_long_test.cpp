// Decoding past 4 GiB: the count of decoded bytes goes on where a 32-bit count would wrap.
#include "common/byte_stream.hpp"
#include "lzss/lzss.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using namespace ogt;

// Groups of a flag byte 0x00 and eight references of the longest copy (position 0x000,
// length nibble 0xF): 17 packed bytes that decode to 144 bytes.
class LongestReferences final : public ByteSource {
public:
    std::size_t read(std::uint8_t* dst, std::size_t n) override {
        static constexpr std::uint8_t GROUP[17] = {0x00, 0x00, 0x0F, 0x00, 0x0F, 0x00,
                                                   0x0F, 0x00, 0x0F, 0x00, 0x0F, 0x00,
                                                   0x0F, 0x00, 0x0F, 0x00, 0x0F};
        for (std::size_t i = 0; i < n; ++i) {
            dst[i] = GROUP[(offset_ + i) % sizeof GROUP];
        }
        offset_ += n;
        return n;
    }

private:
    std::uint64_t offset_ = 0;
};

class CountingSink final : public ByteSink {
public:
    bool write(const std::uint8_t* src, std::size_t n) override {
        nonzero_ = nonzero_ || std::any_of(src, src + n, [](std::uint8_t b) { return b != 0; });
        count += n;
        return true;
    }
    std::uint64_t count = 0;
    bool nonzero_ = false;
};

TEST(LzssDecodeLong, CountBeyondFourGibibytesIsExact) {
    constexpr std::uint32_t GROUPS = 30'000'000; // 510 MB packed, 4.32 GB decoded
    LongestReferences source;
    CountingSink sink;
    const lzss::LzssResult r = lzss::lzss_decode(source, GROUPS * 17, sink);
    EXPECT_EQ(r.outcome, lzss::LzssOutcome::ok);
    EXPECT_EQ(r.produced, std::uint64_t{GROUPS} * 144);
    EXPECT_EQ(sink.count, std::uint64_t{GROUPS} * 144);
    EXPECT_FALSE(sink.nonzero_); // copies of the zero-filled ring
}

} // namespace
