// Detection over the seed corpus of every fuzz target, as the corpus maker writes it: each seed
// is recognised as what it is.
#include "tests/ogt/detect_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ogt::test;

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

} // namespace
