/*
 * Runs the unpacker on damaged copies of a small packed text and compares each run with
 * lzss_decode called in-process on the same bytes. When that decode succeeds, the input file must
 * have been replaced by the decoded data; otherwise it must still hold its original bytes. The
 * expectation rests on the project's own decoder, so this does not check the decoding rules
 * independently.
 */
#include "lzss/lzss.hpp"
#include "lzss/lzss_encoder.hpp"
#include "tests/sweep/sweep_support.hpp"
#include "unpak/unpak_command.hpp"

namespace {

using namespace ogt::test;

// A short music text with repeats, so the packed stream holds literals and references of
// several lengths in a few flag groups.
Bytes packed_sample() {
    const std::string text = "t120 o4 l8 cdefgab>c< cdefgab>c< r4 ccccccccc e4&e8 g2 cdefg";
    return ogt::lzss::lzss_encode(to_bytes(text));
}

TEST(UnpakSweep, EveryPrefixAndRandomFlipIsDecodedOrLeftAsItWas) {
    const Bytes sample = packed_sample();
    // Each byte of the sample adds one prefix run, so a short sample keeps the sweep small.
    ASSERT_LT(sample.size(), 80U);
    const std::string head = std::string(ogt::unpak::BANNER) + "filename: ../in/SONG.ORM\n";
    const std::regex failed(R"(error: [^\n]+\n)");

    sweep(
        std::filesystem::path(OGT_BIN_DIR) / "ORMUNPAK", damaged_variants(sample, 3000, 20261223),
        "SONG.ORM", [](const TempDir&) { return std::vector<std::string>{"../in/SONG.ORM"}; },
        [&](const SweepRun& run) {
            Bytes decoded;
            ogt::MemorySource source(run.input);
            ogt::VectorSink sink(decoded);
            const auto want =
                ogt::lzss::lzss_decode(source, static_cast<std::uint32_t>(run.input.size()), sink);
            // These lines are expected whether or not decoding succeeds, with the damaged input's
            // size.
            const std::string sizes =
                head + "filesize_compress: " + std::to_string(run.input.size()) + "\n";
            // The temporary file never stays behind, and only the packed file's name is used.
            EXPECT_EQ(list_dir(run.dir / "out"), std::vector<std::string>{});
            EXPECT_EQ(list_dir(run.dir / "in"), std::vector<std::string>{"SONG.ORM"});
            if (want.outcome == ogt::lzss::LzssOutcome::ok) {
                EXPECT_EQ(run.result.out, sizes + "filesize_original: " +
                                              std::to_string(want.produced) + "\ncomplete.\n");
                EXPECT_EQ(run.result.exit_code, 0);
                EXPECT_EQ(read_file(run.dir / "in" / "SONG.ORM"), decoded);
            } else {
                // This must be fatal: if the output were shorter than the expected head, the
                // substr below would throw instead of reporting a mismatch.
                ASSERT_EQ(run.result.out.substr(0, sizes.size()), sizes);
                // The whole remainder has to be a single error line, so progress or completion
                // text after the sizes fails the match.
                EXPECT_TRUE(std::regex_match(run.result.out.substr(sizes.size()), failed));
                EXPECT_EQ(run.result.exit_code, 1);
                EXPECT_EQ(read_file(run.dir / "in" / "SONG.ORM"), run.input);
            }
        });
}

} // namespace
