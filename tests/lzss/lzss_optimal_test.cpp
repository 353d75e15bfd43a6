/*
 * Checks optimal-mode packing at three levels: the match finder alone, the parse fed in steps, and
 * the whole encoder. Packed sizes are compared with the smallest sizes worked out by the helpers
 * of exact_optimum.hpp, and decoding has to give the input back, so a stream that is small but
 * wrong fails too. Where the match finder is called directly, RING_SIZE zeros stand before the
 * data, so byte k of the input is at RING_SIZE + k of the buffer. The inputs are built from
 * literals and fixed seeds, so a failure repeats.
 */
#include "common/byte_stream.hpp"
#include "lzss/lzss.hpp"
#include "lzss/lzss_encoder.hpp"
#include "lzss/lzss_match_finder.hpp"
#include "lzss/lzss_parse.hpp"
#include "lzss/lzss_writer.hpp"
#include "tests/lzss/exact_optimum.hpp"
#include "tests/lzss/stream_builder.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace ogt;
using namespace ogt::test;
using namespace ogt::lzss;

// `threads` 0: as many as the pool has.
Bytes optimal(const Bytes& data, unsigned threads = 1) {
    // The options hold only a pointer to the pool, so it has to live until lzss_encode returns.
    WorkerPool pool(4);
    LzssEncodeOptions options;
    options.optimal = true;
    options.threads = threads;
    options.pool = &pool;
    return lzss_encode(data, options);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

Bytes of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

Bytes repeat(const std::string& s, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += s;
    }
    return of(out);
}

// Words of a small vocabulary with line ends, like prose.
Bytes text(std::size_t n, std::uint32_t seed) {
    // A line end follows a word when a random byte is below 20 of 256, about one word in thirteen.
    return word_text(n, seed,
                     {"the ", "ring ", "holds ", "old ", "music ", "and ", "notes ", "loop ",
                      "over ", "tempo ", "of ", "a "},
                     20);
}

// Music macro text: parts of notes with lengths, octave steps and ties, phrases coming back.
Bytes music_macro_text(std::size_t n, std::uint32_t seed) {
    static const char* const notes[] = {"c", "d", "e", "f", "g", "a", "b", "r", "c+", "f+"};
    static const char* const lengths[] = {"", "4", "8", "16", "8.", "2"};
    const Bytes r = random_bytes(4 * n, seed);
    std::string out;
    std::size_t k = 0;
    for (int part = 0; out.size() < n; ++part) {
        out += '#';
        out += static_cast<char>('A' + part % 8);
        out += " t120 o4 l8 v12 ";
        const std::size_t phrase_start = k;
        for (int bar = 0; bar < 12 && out.size() < n; ++bar) {
            if (bar % 3 == 2) {
                // Bars 2, 5, 8 and 11 go back to the notes of bar 0, and the bars after them
                // replay what followed. The part ends 8 notes past phrase_start, so the next part
                // opens with this part's bar 1, which gives matches across parts as well.
                k = phrase_start; // the phrase again
            }
            for (int i = 0; i < 8; ++i, ++k) {
                const std::uint8_t b = r[k % r.size()];
                // One byte picks both note and length: 87 (0x57) gives notes[7] and lengths[5],
                // "r2", and as a multiple of 29 it adds a tie, "r2&".
                out += notes[b % 10];
                out += lengths[(b >> 4) % 6];
                if (b % 23 == 0) {
                    out += b & 1 ? ">" : "<";
                } else if (b % 29 == 0) {
                    out += "&";
                }
            }
            out += " ";
        }
        out += "\n";
    }
    // The loop stops at n bytes or more, so this only cuts, possibly in the middle of a note.
    out.resize(n);
    return of(out);
}

// The name goes into the failure messages, since one test runs through all the cases.
struct Case {
    const char* name;
    Bytes data;
};

std::vector<Case> small_cases() {
    // Repeated whole, the block matches itself at distance 4096. Without the first byte of its
    // second copy, the match is at 4095.
    const Bytes block = random_bytes(4096, 7);
    return {
        {"all zeros", Bytes(5000, 0)},
        {"zeros at the start, from the initial ring", concat({Bytes(40, 0), text(3000, 1)})},
        {"one zero, then bytes", concat({Bytes(1, 0), random_bytes(300, 2)})},
        {"distance 4096", concat({block, block, random_bytes(50, 3)})},
        {"distance 4096, one byte short", concat({block, Bytes(block.begin() + 1, block.end())})},
        {"self-overlapping runs", concat({of("q"), Bytes(100, 'A'), repeat("xyz", 40),
                                          repeat("abcdefghijklmnopq", 9), Bytes(40, 0)})},
        {"random bytes", random_bytes(6000, 4)},
        {"text", text(9000, 5)},
        {"music macro text", music_macro_text(9000, 6)},
        {"text past the window", concat({text(3000, 8), random_bytes(2000, 9), text(3000, 8)})},
    };
}

// The nearest distance of the longest match at `p` of `v` (zeros, then the data), 0 for none.
std::size_t nearest_distance(const Bytes& v, std::size_t p, std::size_t length) {
    // Distances are tried upwards, so the first that fits is the nearest, and d <= p keeps the
    // start inside the buffer. The compared source may run past p, as in a self-overlapping copy:
    // in "AAAA", distance 1 matches from the second byte on.
    for (std::size_t d = 1; d <= RING_SIZE && d <= p; ++d) {
        std::size_t n = 0;
        while (n < length && p + n < v.size() && v[p - d + n] == v[p + n]) {
            ++n;
        }
        if (n == length) {
            return d;
        }
    }
    return 0;
}

TEST(LzssOptimal, FindsTheLongestMatchTheRingAllowsAtItsNearestDistance) {
    for (const Case& c : small_cases()) {
        Bytes v(RING_SIZE, 0);
        v.insert(v.end(), c.data.begin(), c.data.end());
        // Taken before the padding is added, because v.size() counts the padding afterwards.
        const std::size_t end = v.size();
        v.resize(end + MATCH_PADDING, 0xA5); // what lies past the end must not count
        const std::size_t n = c.data.size();
        std::vector<std::uint8_t> length(n);
        std::vector<std::uint16_t> distance(n);
        find_longest_matches(v.data(), end, RING_SIZE, end, length.data(), distance.data(), 1);

        EXPECT_EQ(length, ring_longest_matches(c.data)) << c.name;
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < n; ++k) {
            // Entry k belongs to buffer position RING_SIZE + k. A length of 0 means no match, and
            // its distance is not looked at.
            if (length[k] != 0 && distance[k] != nearest_distance(v, RING_SIZE + k, length[k])) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0U) << c.name;
    }
}

TEST(LzssOptimal, PacksToTheSmallestPossibleStream) {
    for (const Case& c : small_cases()) {
        const Bytes packed = optimal(c.data);
        // Only sizes are compared, since different choices of items can cost the same number of
        // bytes.
        EXPECT_EQ(packed.size(), exact_optimum_size(c.data)) << c.name;
        EXPECT_EQ(decode_all(packed), c.data) << c.name;
    }
}

TEST(LzssOptimal, EveryLengthOfTheLastFlagGroupIsSmallest) {
    // Items 1 to 8 in the last group, after references and literals in turn.
    const Bytes source = concat({of("abcabcab"), text(60, 10), of("abcabcabx")});
    // Every prefix of the 77 bytes is packed, the empty one included, so the stream ends at many
    // different fill levels of its last group.
    for (std::size_t n = 0; n <= source.size(); ++n) {
        const Bytes data(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
        const Bytes packed = optimal(data);
        EXPECT_EQ(packed.size(), exact_optimum_size(data)) << n << " bytes";
        EXPECT_EQ(decode_all(packed), data) << n << " bytes";
    }
}

// Larger than two of the encoder's blocks (1 MiB): text, noise, zeros and music macro text.
Bytes large_mix() {
    // 2,350,100 bytes in all, against 2,097,152 for two blocks.
    return concat({text(800000, 11), random_bytes(200000, 12), Bytes(50000, 0),
                   music_macro_text(800000, 13), text(500000, 14), random_bytes(100, 15)});
}

TEST(LzssOptimal, LargeInputsAreSmallestAndTheSameForEveryThreadCount) {
    const Bytes data = large_mix();
    const Bytes one = optimal(data, 1);
    EXPECT_EQ(one.size(), optimum_size(window_longest_matches(data)));
    EXPECT_TRUE(decode_all(one) == data);
    for (const unsigned threads : {3U, 0U}) {
        EXPECT_TRUE(optimal(data, threads) == one) << threads << " threads";
    }
    // Threads from a pool shared with others: as many as it has free, none when it has none,
    // the same bytes either way; each of them given back at the end.
    for (const unsigned taken : {0U, 1U, 3U}) {
        // A new pool for each round, so the threads taken here and by the last check do not carry
        // over into the next.
        WorkerPool pool(3);
        ASSERT_EQ(pool.take(taken), taken);
        LzssEncodeOptions options;
        options.optimal = true;
        options.threads = 4;
        options.pool = &pool;
        EXPECT_TRUE(lzss_encode(data, options) == one) << taken << " of the pool's taken";
        // Asking for all three shows how many are free: with 1 taken beforehand, 2 must come back,
        // and fewer would mean the encoder kept one.
        EXPECT_EQ(pool.take(3), 3U - taken) << taken;
    }
}

// Runs the parse over `data` in steps of `step` positions, settling after each, and writes the
// items as a stream.
Bytes parse_in_steps(const Bytes& data, std::size_t step, std::size_t pending_limit) {
    Bytes v(RING_SIZE, 0);
    v.insert(v.end(), data.begin(), data.end());
    const std::size_t end = v.size();
    v.resize(end + MATCH_PADDING, 0);
    std::vector<std::uint8_t> length(data.size());
    std::vector<std::uint16_t> distance(data.size());
    // Matches are found for the whole input at once; only their delivery to the parse is split
    // into steps.
    find_longest_matches(v.data(), end, RING_SIZE, end, length.data(), distance.data(), 1);

    OptimalParse parse(pending_limit);
    Bytes packed;
    VectorSink sink(packed);
    GroupWriter writer(sink);
    // Shared by all calls of write: each item starts where the last one ended, so the items have
    // to be written in the order they are settled.
    std::size_t at = RING_SIZE;
    auto write = [&](const std::vector<ParseItem>& items) {
        for (const ParseItem& item : items) {
            if (item.length == 1) {
                writer.literal(v[at]);
            } else {
                // The stream holds ring positions, not distances. The first data byte, at
                // RING_SIZE in the buffer, goes to RING_START in the ring, so distance 1 from
                // there gives RING_START - 1; the mask takes off whole turns of the ring.
                writer.reference(
                    static_cast<std::uint32_t>((at - item.distance + RING_START) & RING_MASK),
                    item.length);
            }
            at += item.length;
        }
    };
    for (std::size_t k = 0; k < data.size();) {
        const std::size_t n = std::min(step, data.size() - k);
        // The slots have to be filled before advance(n) hands those n positions to the parse, and
        // settle comes after that.
        const OptimalParse::MatchSlots slots = parse.reserve(n);
        std::copy_n(length.begin() + static_cast<std::ptrdiff_t>(k), n, slots.length);
        std::copy_n(distance.begin() + static_cast<std::ptrdiff_t>(k), n, slots.distance);
        parse.advance(n);
        k += n;
        write(parse.settle(false));
    }
    // The final call gives out the items still pending; the writer is flushed only after them, so
    // that the last group, full or not, reaches the stream.
    write(parse.settle(true));
    writer.flush_all();
    // The item lengths have to add up to exactly the input, with no byte left out or covered
    // twice.
    EXPECT_EQ(at, end);
    return packed;
}

TEST(LzssOptimal, SettlingAsTheInputArrivesLosesNothing) {
    const Bytes data = concat({text(20000, 16), music_macro_text(20000, 17), Bytes(3000, 0)});
    const std::size_t smallest = optimum_size(window_longest_matches(data));
    // Of the 43,000 bytes, steps of 17 leave a last step of 7, while steps of 1 settle after every
    // byte.
    for (const std::size_t step : {1U, 17U, 1000U}) {
        const Bytes packed = parse_in_steps(data, step, OptimalParse::DEFAULT_PENDING_LIMIT);
        EXPECT_EQ(packed.size(), smallest) << "steps of " << step;
        EXPECT_TRUE(decode_all(packed) == data) << "steps of " << step;
    }
    // Ways that have not met within the limit are cut short: still a valid stream.
    const Bytes cut = parse_in_steps(data, 1000, 18);
    EXPECT_TRUE(decode_all(cut) == data);
    // Cutting may cost bytes but can never beat the optimum, so a smaller size here would mean
    // that the expected value itself is wrong.
    EXPECT_GE(cut.size(), smallest);
}

} // namespace
