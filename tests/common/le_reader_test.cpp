/*
 * Pins the little-endian readers to byte order, odd positions and unsigned results.
 */
#include "common/le_reader.hpp"

#include <array>
#include <gtest/gtest.h>

namespace {

TEST(LeReader, ReadsLeastSignificantByteFirstAtAnyPosition) {
    const std::array<std::uint8_t, 7> rec{0xAA, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(ogt::read_le16(rec, 1), 0x1234);
    EXPECT_EQ(ogt::read_le32(rec, 3), 0x12345678U);
    // 0xAA at position 0 is the low byte and 0x34 the high one, hence 0x34AA.
    EXPECT_EQ(ogt::read_le16(rec, 0), 0x34AA);
}

TEST(LeReader, TopBitsAreUnsigned) {
    const std::array<std::uint8_t, 4> rec{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ogt::read_le16(rec, 2), 0xFFFF);
    EXPECT_EQ(ogt::read_le32(rec, 0), 0xFFFFFFFFU);
}

} // namespace
