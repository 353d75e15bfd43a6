#include "common/byte_stream.hpp"
#include "lzss/lzss.hpp"
#include "lzss/lzss_encoder.hpp"
#include "tests/lzss/stream_builder.hpp"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace ogt;
using namespace ogt::test;
using namespace ogt::lzss;

// Words from a small vocabulary with punctuation and line ends: compressible like prose.
Bytes text(std::size_t n, std::uint32_t seed) {
    return word_text(n, seed,
                     {"the ", "music ", "of ", "an ", "old ", "game ", "plays ", "on ", "and ",
                      "loops ", "tempo ", "note "},
                     12);
}

struct RoundTrip {
    const char* name;
    Bytes data;
};

struct Mode {
    const char* name;
    LzssEncodeOptions options;
};

std::vector<Mode> modes() {
    LzssEncodeOptions greedy;
    greedy.lazy = false;
    LzssEncodeOptions optimal;
    optimal.optimal = true;
    LzssEncodeOptions optimal_threads = optimal;
    optimal_threads.threads = 3;
    static WorkerPool pool(3);
    optimal_threads.pool = &pool;
    return {{"greedy", greedy},
            {"lazy", LzssEncodeOptions{}},
            {"optimal", optimal},
            {"optimal, 3 threads", optimal_threads}};
}

TEST(LzssEncode, RoundTrips) {
    Bytes mixed = text(100000, 3);
    const Bytes noise = random_bytes(50000, 4);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), 30000, 0);
    Bytes period17;
    for (int i = 0; i < 50000; ++i) {
        period17.push_back(static_cast<std::uint8_t>("abcdefghijklmnopq"[i % 17]));
    }
    // Sizes at and just past a power of two, and text that comes back only from beyond the
    // window.
    const Bytes block_text = text(65536 - 7, 5);
    Bytes across_blocks = block_text;
    across_blocks.insert(across_blocks.end(), block_text.begin(), block_text.end());
    const RoundTrip cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"one zero", {0}},
        {"two bytes", {1, 2}},
        {"random", random_bytes(200000, 1)},
        {"zeros", Bytes(100000, 0)},
        {"one repeated byte", Bytes(100000, 0xEE)},
        {"period 17", period17},
        {"text", text(300000, 2)},
        {"text, noise and zeros", mixed},
        {"one block", text(65536, 6)},
        {"one block and a byte", text(65537, 6)},
        {"text repeated across blocks", across_blocks},
    };
    for (const RoundTrip& c : cases) {
        for (const Mode& m : modes()) {
            const Bytes packed = lzss_encode(c.data, m.options);
            EXPECT_EQ(decode_all(packed), c.data) << c.name << ", " << m.name;
            // Never more than a flag byte per eight literals.
            EXPECT_LE(packed.size(), c.data.size() + (c.data.size() + 7) / 8) << c.name;
        }
    }
}

TEST(LzssEncode, OptimalParsingPacksAtLeastAsTightlyAsGreedyAndLazy) {
    LzssEncodeOptions greedy;
    greedy.lazy = false;
    greedy.max_chain = 1U << 30; // the longest match of the whole window, every time
    LzssEncodeOptions optimal;
    optimal.optimal = true;
    const Bytes prose = text(1 << 20, 8);
    const std::size_t greedy_size = lzss_encode(prose, greedy).size();
    const std::size_t lazy_size = lzss_encode(prose).size();
    const std::size_t optimal_size = lzss_encode(prose, optimal).size();
    EXPECT_LT(optimal_size, greedy_size);
    EXPECT_LE(optimal_size, lazy_size);
}

TEST(LzssEncode, PacksRepetitionTightlyAndUsesTheZeroRing) {
    for (const Mode& m : modes()) {
        // Leading zeros are found in the initial ring: one flag byte and one reference.
        EXPECT_EQ(lzss_encode(Bytes(18, 0), m.options).size(), 3U) << m.name;
        // The best a stream can do: 3600 references of 18 bytes and 450 flag bytes.
        const Bytes zeros(64800, 0);
        EXPECT_EQ(lzss_encode(zeros, m.options).size(), 7650U) << m.name;
        const Bytes prose = text(1 << 20, 5);
        EXPECT_LT(lzss_encode(prose, m.options).size(), prose.size() / 2) << m.name;
    }
}

TEST(LzssEncode, LazyMatchingDefersAShortMatchForALongerOne) {
    // At "abc..." the history offers "abc" (3) while one byte later "bcdefghijklmnopqrs" (18)
    // waits: greedy takes two references, lazy a literal and one reference.
    const std::string history = "abcZ bcdefghijklmnopqrs ";
    const std::string s = history + "abcdefghijklmnopqrs";
    const Bytes data(s.begin(), s.end());
    LzssEncodeOptions greedy;
    greedy.lazy = false;
    const Bytes lazy_packed = lzss_encode(data);
    const Bytes greedy_packed = lzss_encode(data, greedy);
    EXPECT_EQ(decode_all(lazy_packed), data);
    EXPECT_EQ(decode_all(greedy_packed), data);
    EXPECT_EQ(lazy_packed.size() + 1, greedy_packed.size());
}

TEST(LzssEncode, LargerThanSixteenMebibytes) {
    // Text and noise in turn, 17 MiB and a bit: positions and counters far past 16 bits and
    // the encoder's window slid thousands of times.
    const std::size_t n = (17U << 20) + 12345;
    Bytes data = text(n, 11);
    const Bytes noise = random_bytes(1 << 16, 12);
    for (std::size_t at = 0; at + noise.size() < n; at += 3 << 20) {
        std::copy(noise.begin(), noise.end(), data.begin() + static_cast<std::ptrdiff_t>(at));
    }
    LzssEncodeOptions fast;
    fast.max_chain = 16;
    LzssEncodeOptions optimal;
    optimal.optimal = true;
    for (const LzssEncodeOptions& options : {fast, optimal}) {
        const Bytes back = decode_all(lzss_encode(data, options));
        ASSERT_EQ(back.size(), data.size());
        EXPECT_TRUE(back == data);
    }
}

class FailingSource final : public ByteSource {
public:
    std::size_t read(std::uint8_t*, std::size_t) override { return 0; }
    bool failed() const override { return true; }
};

class RefusingSink final : public ByteSink {
public:
    bool write(const std::uint8_t*, std::size_t) override { return false; }
};

TEST(LzssEncode, FailingStreamsAreReported) {
    for (const Mode& m : modes()) {
        FailingSource bad_in;
        Bytes out;
        VectorSink sink(out);
        EXPECT_EQ(lzss_encode(bad_in, sink, m.options).outcome, LzssEncodeOutcome::read_failed)
            << m.name;

        const Bytes data = random_bytes(300000, 9);
        MemorySource in(data);
        RefusingSink refuse;
        EXPECT_EQ(lzss_encode(in, refuse, m.options).outcome, LzssEncodeOutcome::write_failed)
            << m.name;

        MemorySource again(data);
        const LzssEncodeResult ok = lzss_encode(again, sink, m.options);
        EXPECT_EQ(ok.outcome, LzssEncodeOutcome::ok);
        EXPECT_EQ(ok.consumed, data.size());
        EXPECT_EQ(ok.produced, out.size());
    }
}

} // namespace
