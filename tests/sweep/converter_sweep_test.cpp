#include "samples/sample_data.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"
#include "tests/sweep/sweep_support.hpp"

#include <optional>

namespace {

using namespace ogt::test;

// Eight parts, the first long enough to be broken (and a Shift-JIS pair whose second byte is
// a break letter at the first break position), and a few bytes behind the eighth part that are not
// part of the score, so prefixes that cut only them still convert.
// g++ 12 warns falsely (-Wrestrict) on the string operations below once they are inlined.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
Bytes score_sample() {
    ogt::samples::ScoreParts parts;
    parts[0] = std::string(98, 'l') +
               "\x83"
               "Cx" +
               std::string(20, 'o') + "c4d4e4";
    parts[1] = " t120 v12 ";
    parts[2] = "c&d";
    parts[4] = "r1";
    parts[7] = "e";
    Bytes b = ogt::samples::mlo_score(parts);
    b.insert(b.end(), {'x', 'y', 'z'});
    return b;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(ConverterSweep, EveryPrefixAndRandomFlipConvertsExactlyOrWritesNothing) {
    const Bytes sample = score_sample();
    ASSERT_LT(sample.size(), 200U);

    sweep(
        std::filesystem::path(OGT_BIN_DIR) / "PELTRANS", damaged_variants(sample, 3000, 20261225),
        "SCORE.MLO",
        [](const TempDir&) {
            return std::vector<std::string>{"../in/SCORE.MLO", "score.txt"};
        },
        [&](const SweepRun& run) {
            std::optional<std::string> want;
            try {
                want = ogt::score::build_score_text(ogt::score::parse_mlo(run.input));
            } catch (const ogt::score::MloReadError&) {
            }
            if (want) {
                EXPECT_EQ(run.result.out, "コンバート完了！\r\n");
                EXPECT_EQ(run.result.exit_code, 0);
                EXPECT_EQ(list_dir(run.dir / "out"), std::vector<std::string>{"score.txt"});
                EXPECT_EQ(read_text(run.dir / "out" / "score.txt"), *want);
            } else {
                // Too short for its table or its parts: no output, not even a temporary file.
                EXPECT_EQ(run.result.out, "なんかエラーがおきました・・・\r\n");
                EXPECT_EQ(run.result.exit_code, 1);
                EXPECT_EQ(list_dir(run.dir / "out"), std::vector<std::string>{});
            }
            EXPECT_EQ(list_dir(run.dir / "in"), std::vector<std::string>{"SCORE.MLO"});
            EXPECT_EQ(read_file(run.dir / "in" / "SCORE.MLO"), run.input);
        });
}

} // namespace
