/*
 * Checks the in-memory byte source and sink: reads that run short at the end, and writes that
 * append.
 */
#include "common/byte_stream.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ByteStream, MemorySourceDeliversThenShortReadsAtTheEnd) {
    const std::vector<std::uint8_t> data{1, 2, 3, 4, 5};
    ogt::MemorySource src(data);
    std::uint8_t buf[4]{};
    EXPECT_EQ(src.read(buf, 4), 4U);
    EXPECT_EQ(buf[3], 4);
    // Five bytes read in fours give 4, 1 and 0; running out is a short count, so failed() stays
    // false.
    EXPECT_EQ(src.read(buf, 4), 1U);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(src.read(buf, 4), 0U);
    EXPECT_FALSE(src.failed());
}

TEST(ByteStream, VectorSinkAppends) {
    std::vector<std::uint8_t> out;
    ogt::VectorSink sink(out);
    const std::uint8_t a[] = {9, 8};
    EXPECT_TRUE(sink.write(a, 2));
    EXPECT_TRUE(sink.write(a, 1));
    EXPECT_EQ(out, (std::vector<std::uint8_t>{9, 8, 9}));
}

} // namespace
