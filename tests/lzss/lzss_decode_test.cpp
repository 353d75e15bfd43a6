#include "common/byte_stream.hpp"
#include "lzss/lzss.hpp"
#include "tests/lzss/reference_decoder.hpp"
#include "tests/lzss/stream_builder.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ogt;
using namespace ogt::test;
using lzss::lzss_decode;
using lzss::LzssOutcome;

struct Decoded {
    Bytes out;
    lzss::LzssResult result;
    std::size_t read = 0; // input bytes taken
};

Decoded decode(const Bytes& input, std::uint32_t packed_size) {
    Decoded d;
    MemorySource source(input);
    VectorSink sink(d.out);
    d.result = lzss_decode(source, packed_size, sink);
    d.read = source.position();
    return d;
}

Decoded decode(const Bytes& input) {
    return decode(input, static_cast<std::uint32_t>(input.size()));
}

struct StreamCase {
    const char* name;
    Bytes packed;
    Bytes expected;
};

Bytes iota_bytes(std::size_t n, std::uint8_t first) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(first + i);
    }
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(LzssDecode, WorkedStreamsAndRingEdges) {
    const Bytes eighteen = iota_bytes(18, 'a'); // fills ring indices 4078..4095
    const Bytes block = random_bytes(4096, 7);
    const StreamCase cases[] = {
        {"empty", {}, {}},
        {"self-overlapping reference", {0x01, 0x41, 0xEE, 0xF2}, Bytes(6, 0x41)},
        {"reference into the zero ring", {0x00, 0x00, 0x00}, Bytes(3, 0)},
        {"nine bytes, eight literals", concat({0xFF}, iota_bytes(8, 1)), iota_bytes(8, 1)},
        {"low nibble 15 copies 18", PackedStream().reference(100, 18).bytes(), Bytes(18, 0)},
        {"low nibble 0 copies 3",
         PackedStream().literal(9).reference(4078, 3).bytes(),
         {9, 9, 9, 9}},
        // Literals 1..20 land at 4078..4095, 0, 1; a reference at 4094 reads across the wrap.
        {"reference wraps the ring",
         PackedStream().literals(iota_bytes(20, 1)).reference(4094, 4).bytes(),
         concat(iota_bytes(20, 1), {17, 18, 19, 20})},
        // The 19th byte is stored at index 0, replacing the zero there.
        {"19th byte at index 0",
         PackedStream().literals(eighteen).literal('S').reference(4095, 3).bytes(),
         concat(concat(eighteen, {'S'}), {'r', 'S', 'r'})},
        // After 4096 bytes the write position is at 4078 again: a reference to it yields the
        // bytes written 4096 earlier, each read before its own store.
        {"source equal to the write position",
         PackedStream().literals(block).reference(4078, 5).bytes(),
         concat(block, Bytes(block.begin(), block.begin() + 5))},
        {"source at the write position in the fresh ring",
         PackedStream().literals(eighteen).reference(0, 3).bytes(), concat(eighteen, Bytes(3, 0))},
        // A full group, then a flag byte that is the stream's last: its item does not exist.
        {"last byte is a flag byte", concat(concat({0xFF}, iota_bytes(8, 1)), {0x00}),
         iota_bytes(8, 1)},
        // The end is reached inside a group: the remaining flag bits are ignored.
        {"ends inside a group", {0x00, 0x00, 0x00, 0x05, 0xF0}, Bytes(6, 0)},
    };
    for (const StreamCase& c : cases) {
        const Decoded d = decode(c.packed);
        EXPECT_EQ(d.out, c.expected) << c.name;
        EXPECT_EQ(d.result.produced, c.expected.size()) << c.name;
        EXPECT_EQ(d.result.outcome, LzssOutcome::ok) << c.name;
        EXPECT_EQ(d.out, reference_decode(c.packed).out) << c.name;
    }
}

TEST(LzssDecode, NeverReadsPastThePackedSize) {
    const Bytes input = {0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 9, 9};
    for (std::uint32_t size : {0U, 1U, 2U, 5U, 9U, 10U, 11U}) {
        const Decoded d = decode(input, size);
        EXPECT_EQ(d.read, size) << size;
        EXPECT_EQ(d.result.outcome, LzssOutcome::ok) << size;
        EXPECT_EQ(d.out, reference_decode(Bytes(input.begin(), input.begin() + size)).out) << size;
    }
}

TEST(LzssDecode, StreamEndingInsideAReferenceIsDamaged) {
    struct Case {
        Bytes packed;
        Bytes decoded_before;
    };
    const Case cases[] = {
        {{0x00, 0x00}, {}},
        {{0x01, 0x41, 0xEE}, {0x41}},
        {concat(concat({0xFF}, iota_bytes(8, 1)), {0x00, 0x41}), iota_bytes(8, 1)},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(c.packed);
        EXPECT_EQ(d.result.outcome, LzssOutcome::damaged) << c.packed.size();
        EXPECT_EQ(d.out, c.decoded_before);
        EXPECT_EQ(d.result.produced, c.decoded_before.size());
    }
}

TEST(LzssDecode, InputShorterThanThePackedSizeIsAReadFailure) {
    // The file shrank under the reader: neither a clean end nor a damaged stream.
    const Bytes input = {0xFF, 1, 2, 3};
    for (std::uint32_t size : {5U, 100U, 1000000U}) {
        const Decoded d = decode(input, size);
        EXPECT_EQ(d.result.outcome, LzssOutcome::read_failed) << size;
        EXPECT_EQ(d.out, (Bytes{1, 2, 3}));
    }
}

class FailingSource final : public ByteSource {
public:
    std::size_t read(std::uint8_t*, std::size_t) override { return 0; }
    bool failed() const override { return true; }
};

class LimitedSink final : public ByteSink {
public:
    explicit LimitedSink(std::size_t limit) : limit_(limit) {}
    bool write(const std::uint8_t*, std::size_t n) override {
        if (taken_ + n > limit_) {
            return false;
        }
        taken_ += n;
        return true;
    }
    std::size_t taken() const { return taken_; }

private:
    std::size_t limit_;
    std::size_t taken_ = 0;
};

TEST(LzssDecode, FailingStreamsAreReported) {
    FailingSource bad;
    Bytes out;
    VectorSink sink(out);
    EXPECT_EQ(lzss_decode(bad, 10, sink).outcome, LzssOutcome::read_failed);

    // Long enough to need several output blocks; the sink refuses the second one.
    PackedStream s;
    for (int i = 0; i < 20000; ++i) {
        s.reference(0, 18);
    }
    for (std::size_t limit : {std::size_t{0}, std::size_t{100000}}) {
        MemorySource source(s.bytes());
        LimitedSink small(limit);
        const lzss::LzssResult r =
            lzss_decode(source, static_cast<std::uint32_t>(s.bytes().size()), small);
        EXPECT_EQ(r.outcome, LzssOutcome::write_failed) << limit;
        EXPECT_EQ(r.produced, small.taken()) << limit;
        EXPECT_LT(small.taken(), 20000U * 18U);
    }
}

TEST(LzssDecode, CountersBeyondSixteenBits) {
    // 5000 groups of eight 18-byte references into the zero ring: 85000 packed bytes give
    // 720000 zeros.
    PackedStream s;
    for (int i = 0; i < 5000 * 8; ++i) {
        s.reference(static_cast<unsigned>(i * 37) & 4095, 18);
    }
    ASSERT_EQ(s.bytes().size(), 85000U);
    const Decoded d = decode(s.bytes());
    EXPECT_EQ(d.result.outcome, LzssOutcome::ok);
    EXPECT_EQ(d.result.produced, 720000U);
    EXPECT_EQ(d.out, Bytes(720000, 0));
}

TEST(LzssDecode, RandomStreamsMatchThePlainRingDecoder) {
    // Random flag bytes and items cross every input and output block boundary, with references
    // of every distance, overlapping ones included.
    for (std::uint32_t seed = 1; seed <= 6; ++seed) {
        const Bytes packed = random_bytes(150000 + seed * 33331, seed);
        const Decoded d = decode(packed);
        const Bytes expected = reference_decode(packed).out;
        EXPECT_EQ(d.out, expected) << seed;
        EXPECT_EQ(d.result.produced, expected.size()) << seed;
        // A random stream may end inside a reference; the plain decoder then stops as well.
        EXPECT_TRUE(d.result.outcome == LzssOutcome::ok ||
                    d.result.outcome == LzssOutcome::damaged);
    }
}

TEST(LzssDecode, ShortReferencesRepeatTheirLastBytes) {
    // Distances 1 to 17 overlap the bytes being written; each must repeat with that period.
    for (unsigned distance = 1; distance < 18; ++distance) {
        PackedStream s;
        const Bytes head = iota_bytes(distance, 'A');
        s.literals(head).reference((4078 + 0) & 4095, 18);
        // The reference starts `distance` bytes back: the first literal's ring index.
        Bytes expected = head;
        for (unsigned k = 0; k < 18; ++k) {
            expected.push_back(expected[k]);
        }
        const Decoded d = decode(s.bytes());
        EXPECT_EQ(d.out, expected) << distance;
    }
}

} // namespace
