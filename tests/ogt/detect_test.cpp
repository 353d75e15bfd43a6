// Detection: the samples and every fuzz target's seeds are recognised as what they are, and
// random or damaged bytes are not recognised as anything with confidence.
#include "ogt/detect.hpp"
#include "score/score_text.hpp"
#include "tests/ogt/fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <random>

namespace {

using namespace ogt::test;
using ogt::cli::Confidence;
using ogt::cli::Format;

std::string describe(const std::vector<ogt::cli::Candidate>& found) {
    std::string s;
    for (const auto& c : found) {
        s += std::string(ogt::cli::format_key(c.format)) + " (" +
             std::string(ogt::cli::confidence_name(c.confidence)) + "): " + c.evidence + "\n";
    }
    return s;
}

// The first candidate is `format` with at least `least`; nullopt: nothing is recognised.
void expect_detected(const Bytes& bytes, std::optional<Format> format,
                     Confidence least = Confidence::high) {
    const auto found = ogt::cli::detect(bytes);
    if (!format) {
        EXPECT_FALSE(ogt::cli::recognised(found)) << describe(found);
        return;
    }
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().format, *format) << describe(found);
    EXPECT_GE(found.front().confidence, least) << describe(found);
}

Bytes text_bytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(Detect, Samples) {
    const std::string score_text = [] {
        const Bytes score = march_score();
        return ogt::score::build_score_text(ogt::score::parse_mlo(score));
    }();
    const struct {
        const char* name;
        Bytes bytes;
        Format format;
    } cases[] = {
        {"sample28", sample28(), Format::slot28},
        {"sample26", sample26(), Format::slot26},
        {"sample.dol", sample_dol(), Format::trailing},
        {"score", march_score(), Format::mlo},
        {"second score", ogt::samples::mlo_score(ogt::samples::second_tune()), Format::mlo},
        {"packed score", packed_march(), Format::lzss},
        {"packed archive", ogt::lzss::lzss_encode(sample28()), Format::lzss},
        {"score text", text_bytes(score_text), Format::score_text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_detected(c.bytes, c.format);
    }
}

TEST(Detect, FuzzSeedCorpus) {
    TempDir dir;
    const RunResult made =
        run_tool(OGT_CORPUS_TOOL, {(dir.path() / "seeds").string()}, in_dir(dir.path()));
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto seed = [&](const char* target, const char* name) {
        return read_file(dir.path() / "seeds" / target / name);
    };
    const struct {
        const char* target;
        const char* name;
        std::optional<Format> format;
        Confidence least;
    } cases[] = {
        {"fuzz_slot_walk", "sample26", Format::slot26, Confidence::high},
        {"fuzz_slot_walk", "sample28", Format::slot28, Confidence::high},
        {"fuzz_slot_walk", "small28", Format::slot28, Confidence::high},
        {"fuzz_lzss_decode", "score1", Format::lzss, Confidence::high},
        {"fuzz_lzss_decode", "score2", Format::lzss, Confidence::high},
        {"fuzz_lzss_decode", "text", Format::lzss, Confidence::medium},
        // A few bytes at the codec's edges prove nothing about a file.
        {"fuzz_lzss_decode", "self_copy", std::nullopt, Confidence::low},
        {"fuzz_lzss_decode", "zero_ring", std::nullopt, Confidence::low},
        {"fuzz_lzss_decode", "literals", std::nullopt, Confidence::low},
        {"fuzz_lzss_decode", "ends_in_reference", std::nullopt, Confidence::low},
        {"fuzz_score_text", "first_tune", Format::mlo, Confidence::high},
        {"fuzz_score_text", "second_tune", Format::mlo, Confidence::high},
        {"fuzz_score_text", "edges", Format::mlo, Confidence::high},
        {"fuzz_trailing_walk", "sample", Format::trailing, Confidence::high},
        {"fuzz_trailing_walk", "small", Format::trailing, Confidence::high},
        // The last entry is cut short: its name has no NUL left, so the walk fails.
        {"fuzz_trailing_walk", "short_last", std::nullopt, Confidence::low},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + "/" + c.name);
        expect_detected(seed(c.target, c.name), c.format, c.least);
    }
    // Seeds of the round-trip targets carry an option byte in front: plain data.
    for (const char* name : {"score1_lazy", "score2_greedy", "text_optimal", "run"}) {
        SCOPED_TRACE(name);
        const auto found = ogt::cli::detect(seed("fuzz_lzss_roundtrip", name));
        for (const auto& c : found) {
            EXPECT_FALSE(c.format == Format::lzss && c.confidence != Confidence::low)
                << describe(found);
        }
    }
}

TEST(Detect, RandomBytesAreNotRecognised) {
    std::mt19937 gen(20261222);
    const std::size_t sizes[] = {0,    1,    4,    31,    32,    33,     100,   1000,
                                 6630, 7140, 7200, 10000, 65536, 100000, 300000};
    for (const std::size_t size : sizes) {
        for (int round = 0; round < 60; ++round) {
            Bytes b(size);
            for (auto& c : b) {
                c = static_cast<std::uint8_t>(gen());
            }
            SCOPED_TRACE(std::to_string(size) + " bytes, round " + std::to_string(round));
            expect_detected(b, std::nullopt);
        }
    }
}

TEST(Detect, DamagedAndPlainFilesAreNotRecognised) {
    Bytes inside_directory = sample28();
    inside_directory.resize(7000); // ends inside the 255-slot directory
    Bytes dol_pointing_past = sample_dol();
    dol_pointing_past[0] = 0xFF; // directory offset far behind the end
    dol_pointing_past[1] = 0xFF;
    Bytes score_too_long = march_score();
    score_too_long[1] = 0x10; // part 1 announces a mebibyte more than the file holds
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"zeros", Bytes(20000, 0)},
        {"0xFF", Bytes(20000, 0xFF)},
        {"plain text", text_bytes(std::string(2000, 'a') + "\r\n")},
        {"slot archive cut inside its directory", inside_directory},
        {"trailing archive whose directory lies behind its end", dol_pointing_past},
        {"score longer than its file", score_too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = ogt::cli::detect(c.bytes);
        EXPECT_FALSE(ogt::cli::recognised(found)) << describe(found);
    }
}

// A slot directory is taken with confidence only when it ends as archives end theirs: with an
// end mark or after all 255 slots. The same archive ended by a first byte outside "A" to "z"
// is a chance reading.
TEST(Detect, SlotDirectoryEndDecidesTheConfidence) {
    const Bytes ended = sample26();
    std::size_t end_slot = 0;
    while (ended[end_slot * 26] != 0x00) {
        ++end_slot;
    }
    Bytes by_name_check = ended;
    by_name_check[end_slot * 26] = 0x20;
    Bytes all_slots = ended;
    for (std::size_t i = end_slot; i < 255; ++i) {
        all_slots[i * 26] = 0xFF; // skipped slots up to the last
    }
    const struct {
        const char* name;
        Bytes bytes;
        Confidence confidence;
        const char* evidence;
    } cases[] = {
        {"end mark", ended, Confidence::high, "ended by an end mark"},
        {"last slot", all_slots, Confidence::high, "ended by the last slot"},
        {"name check", by_name_check, Confidence::low,
         "ended by a first byte 0x20 outside \"A\" to \"z\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = ogt::cli::check_format(Format::slot26, c.bytes);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->confidence, c.confidence) << found->evidence;
        EXPECT_NE(found->evidence.find(c.evidence), std::string::npos) << found->evidence;
    }
}

} // namespace
