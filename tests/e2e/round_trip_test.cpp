// The whole round trip on the bundled samples, through the real executables: split both slot
// archives, unpack the packed score, cut the scores out of the trailing-directory archive and
// convert one of them, checking every result byte for byte.
#include "samples/sample_data.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ogt::test;
namespace samples = ogt::samples;

std::filesystem::path bin(const char* name) {
    return std::filesystem::path(OGT_BIN_DIR) / name;
}

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"samples", "tlv", "orm", "cut"}) {
            std::filesystem::create_directory(dir / d);
        }
        const RunResult made =
            run_tool(bin("make_samples"), {(dir / "samples").string()}, in_dir(dir.path()));
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    TempDir dir;
};

TEST_F(RoundTrip, SplitUnpackCutAndConvert) {
    const Bytes score = samples::mlo_score(samples::first_tune());

    // Both splitters yield the same members; the packed one is unpacked in place.
    for (const auto& [tool, archive, out] : {std::tuple{"TLVSPLIT", "sample26.dat", "tlv"},
                                             std::tuple{"ORMSPLIT", "sample28.dat", "orm"}}) {
        const RunResult split =
            run_tool(bin(tool), {"../samples/" + std::string(archive)}, in_dir(dir / out));
        ASSERT_EQ(split.exit_code, 0) << split.out;
        EXPECT_TRUE(split.out.ends_with("\ncomplete.\n")) << split.out;
        const auto members = samples::slot_members(ogt::samples::Bytes{});
        EXPECT_EQ(list_dir(dir / out).size(), members.size());
        for (const auto& m : members) {
            if (m.name != "MARCH.ORM") {
                EXPECT_EQ(read_file(dir / out / m.name), m.data) << tool << " " << m.name;
            }
        }
        const RunResult unpacked = run_tool(bin("ORMUNPAK"), {"MARCH.ORM"}, in_dir(dir / out));
        ASSERT_EQ(unpacked.exit_code, 0) << unpacked.out;
        EXPECT_TRUE(unpacked.out.ends_with("filesize_original: " + std::to_string(score.size()) +
                                           "\ncomplete.\n"))
            << unpacked.out;
        EXPECT_EQ(read_file(dir / out / "MARCH.ORM"), score);
        EXPECT_FALSE(std::filesystem::exists(dir / out / "@@TMP@@.DAT"));
    }

    // The cutter writes the two scores beside its archive, not into the current directory.
    std::filesystem::copy_file(dir / "samples" / "sample.dol", dir / "cut" / "sample.dol");
    const RunResult cut =
        run_tool(bin("Quenby_Dol_RuvSlicer"), {"cut/sample.dol"}, in_dir(dir.path()));
    EXPECT_EQ(cut.exit_code, 0) << cut.out;
    EXPECT_EQ(cut.out, "Quenby RUV/DOLカッター: 処理が終了しました\n");
    EXPECT_EQ(list_dir(dir / "cut"),
              (std::vector<std::string>{"MARCH.MLO", "sample.dol", "waltz.mlo"}));
    EXPECT_EQ(read_file(dir / "cut" / "MARCH.MLO"), score);
    EXPECT_EQ(read_file(dir / "cut" / "waltz.mlo"), samples::mlo_score(samples::second_tune()));

    // The unpacked score and the cut one convert to the same, expected score text.
    for (const char* input : {"cut/MARCH.MLO", "orm/MARCH.ORM"}) {
        const RunResult conv = run_tool(bin("PELTRANS"), {input, "march.txt"}, in_dir(dir.path()));
        EXPECT_EQ(conv.exit_code, 0);
        EXPECT_EQ(conv.out, "コンバート完了！\r\n");
        EXPECT_EQ(read_file(dir / "march.txt"),
                  read_file(std::filesystem::path(OGT_EXPECTED_DIR) / "march.txt"));
    }
}

// make_samples takes no option for a directory; the demo colours only a terminal, so its
// output in a pipe or a log is plain text, and it shows the edit come back out of both archives
// and the faithful tools write what ogt writes.
TEST_F(RoundTrip, SampleMakerUsageAndPlainDemoOutput) {
    const std::string usage = "usage: make_samples <output directory>\n";
    for (const char* help : {"--help", "-h"}) {
        const RunResult r = run_tool(bin("make_samples"), {help}, in_dir(dir / "tlv"));
        EXPECT_EQ(r.exit_code, 0) << help;
        EXPECT_EQ(r.out, usage) << help;
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--out"}, {"a", "b"}}) {
        const RunResult r = run_tool(bin("make_samples"), args, in_dir(dir / "tlv"));
        EXPECT_EQ(r.exit_code, 2) << args.size();
        EXPECT_EQ(r.err, usage) << args.size();
    }
    EXPECT_TRUE(list_dir(dir / "tlv").empty());

    const RunResult demo = run_tool(
        "/bin/bash",
        {std::string(OGT_SOURCE_DIR) + "/scripts/demo.sh", OGT_BIN_DIR, (dir / "demo").string()},
        in_dir(dir.path()));
    EXPECT_EQ(demo.exit_code, 0) << demo.err;
    EXPECT_NE(demo.out.find("\n$ "), std::string::npos) << demo.out;
    EXPECT_EQ(demo.out.find('\033'), std::string::npos) << demo.out;
    // The way back ends in the edit and nothing else, for both archives: the tempo of every
    // part that sets one, and the first note; the MIDI file of the edit is written.
    const std::string change =
        "5c5\n< (t1) t132 v13 q7 o4 l8 c8d8e8f8 g4g4 a8a8a8a8 g2 f8f8f8f8 e4e4\n---\n"
        "> (t1) t100 v13 q7 o4 l8 e8d8e8f8 g4g4 a8a8a8a8 g2 f8f8f8f8 e4e4\n"
        "8c8\n< (t2) t132 v11 q6 o4 l8 /* counter melody, softer and a little \n---\n"
        "> (t2) t100 v11 q6 o4 l8 /* counter melody, softer and a little \n"
        "11c11\n< (t3) t132 v12 q8 o2 l4 c>c<g>c< f>c<g>c< c>c<g>c< f>c<g>c< c>c\n---\n"
        "> (t3) t100 v12 q8 o2 l4 c>c<g>c< f>c<g>c< c>c<g>c< f>c<g>c< c>c\n";
    EXPECT_NE(demo.out.find("diff - after.txt | cut -c 1-64\n" + change), std::string::npos)
        << demo.out;
    EXPECT_NE(demo.out.find("sample/MARCH.MLO.txt -> sample/MARCH.MLO.mid: 920 -> "),
              std::string::npos);
    // Each step shows what the directory it wrote into holds: the score of the edit under the
    // member's own name, beside its text.
    EXPECT_NE(demo.out.find("$ ogt mlo -f sample/MARCH.MLO.txt\n"
                            "sample/MARCH.MLO.txt -> sample/MARCH.MLO: 920 -> 723 bytes\n"
                            "  (sample/ holds: FIELD.DAT MARCH.MLO MARCH.MLO.mid MARCH.MLO.txt "
                            "MLO.DAT OPENING.TXT waltz.mlo)\n"),
              std::string::npos);
    EXPECT_NE(demo.out.find("\nthe edited score\n"), std::string::npos);
    for (const char* member :
         {"BIGCHUNK.BIN", "MARCH.ORM", "README.TXT", "STAGE01.MAP", "TITLE.PIC"}) {
        EXPECT_NE(demo.out.find(std::string("Files sample28/") + member + " and sample28-new/" +
                                member + " are identical\n"),
                  std::string::npos)
            << member;
    }
    // The faithful tools write what ogt writes.
    for (const char* same : {"what ogt score writes", "what ogt unpack writes"}) {
        EXPECT_NE(demo.out.find(std::string("\n") + same + "\n"), std::string::npos) << same;
    }
    EXPECT_TRUE(demo.out.ends_with("\nwhat ogt pack writes\n")) << demo.out;
}

} // namespace
