/*
 * Checks the 16- and 32-bit little-endian readers and writers against fixed byte patterns, then
 * against each other by reading back what was written.
 */
#include "common/little_endian.hpp"

#include <array>
#include <gtest/gtest.h>

namespace {

TEST(LittleEndian, ReadsLeastSignificantByteFirstAtAnyPosition) {
    const std::array<std::uint8_t, 7> rec{0xAA, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(ogt::read_le16(rec, 1), 0x1234);
    EXPECT_EQ(ogt::read_le32(rec, 3), 0x12345678U);
    EXPECT_EQ(ogt::read_le16(rec, 0), 0x34AA);
}

TEST(LittleEndian, TopBitsAreUnsigned) {
    const std::array<std::uint8_t, 4> rec{0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(ogt::read_le16(rec, 2), 0xFFFF);
    EXPECT_EQ(ogt::read_le32(rec, 0), 0xFFFFFFFFU);
}

// The writers put the bytes where the readers find them, and nothing beside them.
TEST(LittleEndian, WritesLeastSignificantByteFirstAtAnyPosition) {
    std::array<std::uint8_t, 8> rec{};
    // The 0xEE fill exposes a stray write: positions 0 and 7 lie just outside the two fields (1 to
    // 2 and 3 to 6) and must still hold it.
    rec.fill(0xEE);
    ogt::write_le16(rec, 1, 0x1234);
    ogt::write_le32(rec, 3, 0x89ABCDEFU);
    EXPECT_EQ(rec, (std::array<std::uint8_t, 8>{0xEE, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0xEE}));
    EXPECT_EQ(ogt::read_le16(rec, 1), 0x1234);
    EXPECT_EQ(ogt::read_le32(rec, 3), 0x89ABCDEFU);
    // 0xFFFE splits into the low byte 0xFE, then the high byte 0xFF.
    EXPECT_EQ(ogt::le16_bytes(0xFFFE), (std::array<std::uint8_t, 2>{0xFE, 0xFF}));
    EXPECT_EQ(ogt::le32_bytes(0x80000001U), (std::array<std::uint8_t, 4>{0x01, 0x00, 0x00, 0x80}));
}

} // namespace
