// PELTRANS as a real executable: the console bytes, the exit status, the files it leaves.
#include "converter/converter_command.hpp"
#include "score/score_text.hpp"
#include "score/score_text_reader.hpp"
#include "tests/converter/converter_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace ogt::converter;
using namespace ogt::score;
using namespace ogt::test;
namespace fs = std::filesystem;
using namespace std::string_literals;

// Through the real executable: the argument words joined by blanks, the exact stdout bytes
// and the exit status.
fs::path peltrans() {
    return fs::path(OGT_BIN_DIR) / "PELTRANS";
}

TEST(PeltransTool, ConsoleBytesAndExitStatus) {
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
        bool output_written;
    };
    // Spelling the completion message as explicit UTF-8 bytes pins the console encoding, whatever
    // encoding this source is compiled with.
    const std::string done = "\xE3\x82\xB3\xE3\x83\xB3\xE3\x83\x90\xE3\x83\xBC\xE3\x83\x88"
                             "\xE5\xAE\x8C\xE4\xBA\x86\xEF\xBC\x81\r\n";
    const std::string catch_all = "なんかエラーがおきました・・・\r\n";
    // An empty argument adds one more blank when the words are joined; the blank-pair rule then
    // decides whether it becomes an empty word.
    const Case cases[] = {
        {{}, "PELXLATE [INPUT FILE] [OUT FILE]\r\n", 2, false},
        {{"IN.MLO"}, "PELXLATE [INPUT FILE] [OUT FILE]\r\n", 2, false},
        {{"IN.MLO", "OUT.TXT"}, done, 0, true},
        {{"IN.MLO", "", "OUT.TXT"}, done, 0, true},           // two blanks between
        {{"IN.MLO", "", "", "OUT.TXT"}, catch_all, 1, false}, // three blanks: empty word
        {{"IN.MLO", ""}, catch_all, 1, false},                // one word and a blank
        {{"NONE.MLO", "OUT.TXT"}, "指定されたファイルが存在しません。\r\n", 1, false},
        {{"SUB", "OUT.TXT"}, "指定されたファイルが存在しません。\r\n", 1, false},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps the entry count below independent of earlier runs.
        TempDir dir;
        write_file(dir / "IN.MLO", make_mlo(SAMPLE_PARTS));
        fs::create_directory(dir / "SUB");
        const RunResult r = run_tool(peltrans(), c.args, in_dir(dir.path()));
        const std::string label = c.args.empty() ? "(none)" : c.args[0] + "|" + c.out;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, "") << label;
        EXPECT_EQ(r.exit_code, c.status) << label;
        // IN.MLO and SUB are there from the start: 2 entries mean nothing was left behind, 3 leave
        // room for OUT.TXT and no temporary file.
        EXPECT_EQ(list_dir(dir.path()).size(), c.output_written ? 3u : 2u) << label;
        if (c.output_written) {
            EXPECT_EQ(read_text(dir / "OUT.TXT"), sample_score_text());
        }
    }
}

TEST(PeltransTool, OutputEqualToInput) {
    TempDir dir;
    write_file(dir / "SONG.MLO", make_mlo(SAMPLE_PARTS, "trailer"));
    const RunResult r = run_tool(peltrans(), {"SONG.MLO", "SONG.MLO"}, in_dir(dir.path()));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_text(dir / "SONG.MLO"), sample_score_text());
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"SONG.MLO"});
}

TEST(PeltransTool, FailedWriteKeepsTheOldOutputAndLeavesNoTemporaryFile) {
    PartTexts parts;
    // This part alone is about three times the 65536-byte limit set below, so the output cannot be
    // written whole.
    parts[0] = std::string(200000, 'c');
    const std::string old_output = "previous score text\r\n";
    // Both starting states matter: an old output must keep its bytes, and a missing one must stay
    // missing rather than appear cut short.
    for (const bool existed : {true, false}) {
        TempDir dir;
        write_file(dir / "BIG.MLO", make_mlo(parts));
        if (existed) {
            write_file(dir / "OUT.TXT", old_output);
        }
        RunOptions options = in_dir(dir.path());
        // The limit goes with the tool's run; BIG.MLO, itself larger than that, has already been
        // written by the test.
        options.file_limit = 65536;
        const RunResult r = run_tool(peltrans(), {"BIG.MLO", "OUT.TXT"}, options);
        EXPECT_EQ(r.out, "なんかエラーがおきました・・・\r\n");
        EXPECT_EQ(r.exit_code, 1);
        if (existed) {
            EXPECT_EQ(read_text(dir / "OUT.TXT"), old_output);
            EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"BIG.MLO", "OUT.TXT"}));
        } else {
            EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"BIG.MLO"});
        }
    }
}

// What the real PELTRANS writes is read back to the score it came from.
TEST(ScoreTextReader, ReadsBackTheRealConverter) {
    // The parts hold text that could mislead a reader: line breaks inside a part, "(t1)" or "(t3)"
    // at the start of a line, and double-byte characters whose second bytes equal the letters A
    // and C. The s suffix on "\0x" keeps its length of 2; as a plain literal it would end at the
    // NUL and become an empty part.
    const std::vector<PartTexts> cases = {
        {"t120o4l8cdefgab>c<", "", "r4&r8", "\x83\x41\x83\x43 c", "a\r\nb", "\0x"s, "", "h"},
        {std::string(99, 'x') + "\r\n(t1) c" + std::string(50, 'd'), "a\r\n\r\n(t3) b",
         repeat("cdefgab ", 4000) + "c", "", "", "", "", "(p)"},
    };
    TempDir dir;
    for (const PartTexts& parts : cases) {
        // Made without a trailer, since the parts read back are all that write_mlo gets and its
        // result must match byte for byte.
        const Bytes mlo = make_mlo(parts);
        write_file(dir / "SONG.MLO", mlo);
        const RunResult r = run_tool(fs::path(OGT_BIN_DIR) / "PELTRANS", {"SONG.MLO", "SONG.TXT"},
                                     in_dir(dir.path()));
        ASSERT_EQ(r.exit_code, 0) << r.out;
        const auto reading = read_score_text(to_bytes(read_text(dir / "SONG.TXT")));
        // ASSERT stops the test here, because std::get below would throw if the reading held
        // another alternative.
        ASSERT_TRUE(std::holds_alternative<ScoreTextReading>(reading));
        EXPECT_EQ(write_mlo(std::get<ScoreTextReading>(reading).parts), mlo);
    }
}

} // namespace
