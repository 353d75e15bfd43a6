/*
 * Runs the converter command in-process on a scratch directory and compares the returned status,
 * the recorded console lines and the directory's entries. The fixture lays out a valid score and
 * an empty subdirectory, turns a pattern of names into full paths and clears the recorded lines
 * before each run. The cases lead from splitting the argument text, through unusable inputs and
 * outputs, to links, special files, permission bits and truncated scores. The exact entry lists
 * also show that a failed run leaves nothing new behind.
 */
#include "converter/converter_command.hpp"
#include "score/score_text.hpp"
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

TEST(SplitWords, BlankPairRule) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    // A blank ends a word, and a second blank right after it is swallowed with it. Three blanks
    // are thus a pair and a single with an empty word between; four are two pairs and give the
    // same words; five give two empty words. Quotes and tabs are ordinary characters.
    const Case cases[] = {
        {"", {""}},
        {"in", {"in"}},
        {"in out", {"in", "out"}},
        {"in  out", {"in", "out"}},
        {"in   out", {"in", "", "out"}},
        {"in    out", {"in", "", "out"}},
        {"in     out", {"in", "", "", "out"}},
        {"in ", {"in", ""}},
        {"in  ", {"in", ""}},
        {" in", {"", "in"}},
        {" ", {"", ""}},
        {"a b c  d", {"a", "b", "c", "d"}},
        {"\"a b\"", {"\"a", "b\""}},
        {"a\tb", {"a\tb"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_words(c.text), c.words) << "[" << c.text << "]";
    }
}

// Runs the command in-process; every word of `pattern` that is not empty names an entry of
// the scratch directory.
class ConverterRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected text is built from the parts alone, so the extra "trailer" must not show up
        // in any output.
        write_file(dir / "IN.MLO", make_mlo(SAMPLE_PARTS, "trailer"));
        fs::create_directory(dir / "SUB");
    }

    // Blanks are copied one for one because their number decides how the text is split. The
    // scratch path itself must hold no blank, or it would be split too.
    int run(const std::string& pattern) {
        std::string text;
        std::size_t i = 0;
        while (i < pattern.size()) {
            if (pattern[i] == ' ') {
                text += ' ';
                ++i;
                continue;
            }
            // For the last word find() gives npos, which min() turns into the end of the pattern.
            const std::size_t end = std::min(pattern.find(' ', i), pattern.size());
            text += (dir / pattern.substr(i, end - i)).string();
            i = end;
        }
        console.lines.clear();
        return run_peltrans(text, console);
    }

    std::vector<std::string> entries() const { return list_dir(dir.path()); }

    TempDir dir;
    RecordingConsole console;
};

TEST_F(ConverterRun, UsageWithFewerThanTwoWords) {
    for (const std::string text : {"", "in.mlo", "IN.MLO"}) {
        console.lines.clear();
        EXPECT_EQ(run_peltrans(text, console), EXIT_USAGE) << text;
        EXPECT_EQ(console.lines, std::vector<std::string>{"PELXLATE [INPUT FILE] [OUT FILE]"});
    }
    // A single existing word is not looked at either.
    EXPECT_EQ(run("IN.MLO"), EXIT_USAGE);
    EXPECT_EQ(entries(), (std::vector<std::string>{"IN.MLO", "SUB"}));
}

TEST_F(ConverterRun, Outcomes) {
    struct Case {
        std::string args;
        int status;
        std::string message;
        std::vector<std::string> entries_after;
    };
    const std::vector<std::string> untouched = {"IN.MLO", "SUB"};
    const std::vector<std::string> with_out = {"IN.MLO", "OUT.TXT", "SUB"};
    // Three blanks make the second word empty, so there is no output name and the run fails, while
    // words after the second are ignored. A directory as input is reported as a missing file, but
    // as output it gets the general error.
    const Case cases[] = {
        {"IN.MLO OUT.TXT", EXIT_COMPLETE, "コンバート完了！", with_out},
        {"IN.MLO  OUT.TXT", EXIT_COMPLETE, "コンバート完了！", with_out},
        {"IN.MLO OUT.TXT more words", EXIT_COMPLETE, "コンバート完了！", with_out},
        {"IN.MLO   OUT.TXT", EXIT_FAILED, "なんかエラーがおきました・・・", untouched},
        {"IN.MLO ", EXIT_FAILED, "なんかエラーがおきました・・・", untouched},
        {"NONE.MLO OUT.TXT", EXIT_FAILED, "指定されたファイルが存在しません。", untouched},
        {"SUB OUT.TXT", EXIT_FAILED, "指定されたファイルが存在しません。", untouched},
        {"IN.MLO SUB", EXIT_FAILED, "なんかエラーがおきました・・・", untouched},
        {"IN.MLO NODIR/OUT.TXT", EXIT_FAILED, "なんかエラーがおきました・・・", untouched},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // The cases share one directory: an OUT.TXT left by a successful case would spoil the next
        // listing or hide a missing output.
        fs::remove(dir / "OUT.TXT", ec);
        EXPECT_EQ(run(c.args), c.status) << c.args;
        EXPECT_EQ(console.lines, std::vector<std::string>{c.message}) << c.args;
        EXPECT_EQ(entries(), c.entries_after) << c.args;
        if (c.status == EXIT_COMPLETE) {
            EXPECT_EQ(read_text(dir / "OUT.TXT"), sample_score_text()) << c.args;
        }
        // One case names SUB itself as the output; nothing may be created inside it either.
        EXPECT_TRUE(list_dir(dir / "SUB").empty()) << c.args;
    }
}

TEST_F(ConverterRun, OutputEqualToInputReplacesTheScore) {
    EXPECT_EQ(run("IN.MLO IN.MLO"), EXIT_COMPLETE);
    // Getting the full text here means the score was read before the file at its path was
    // replaced.
    EXPECT_EQ(read_text(dir / "IN.MLO"), sample_score_text());
    EXPECT_EQ(entries(), (std::vector<std::string>{"IN.MLO", "SUB"}));
}

TEST_F(ConverterRun, ExistingOutputIsReplacedWhole) {
    // Old content this long would show as leftover bytes if the file were overwritten without
    // being cut.
    write_file(dir / "OUT.TXT", std::string(100000, 'o'));
    EXPECT_EQ(run("IN.MLO OUT.TXT"), EXIT_COMPLETE);
    EXPECT_EQ(read_text(dir / "OUT.TXT"), sample_score_text());
}

// The input is read through a link; a link at the output is replaced, never written through.
TEST_F(ConverterRun, OutputLinkIsReplacedNotFollowed) {
    fs::create_symlink(dir / "IN.MLO", dir / "LINK.MLO");
    // One link points at an existing file, the other at a name that does not exist. Following the
    // first would change TARGET.TXT; following the second would create NONE.TXT in SUB.
    write_file(dir / "SUB/TARGET.TXT", "old");
    fs::create_symlink(dir / "SUB/TARGET.TXT", dir / "LINK.TXT");
    fs::create_symlink(dir / "SUB/NONE.TXT", dir / "DANGLING.TXT");
    EXPECT_EQ(run("LINK.MLO LINK.TXT"), EXIT_COMPLETE);
    EXPECT_EQ(run("LINK.MLO DANGLING.TXT"), EXIT_COMPLETE);
    for (const char* name : {"LINK.TXT", "DANGLING.TXT"}) {
        // symlink_status looks at the entry itself; status would follow a surviving link and could
        // still report a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
        EXPECT_EQ(read_text(dir / name), sample_score_text()) << name;
    }
    EXPECT_EQ(read_text(dir / "SUB/TARGET.TXT"), "old");
    EXPECT_EQ(list_dir(dir / "SUB"), std::vector<std::string>{"TARGET.TXT"});
}

// A device or FIFO at the output is neither written into nor replaced by a file.
TEST_F(ConverterRun, SpecialFileOutputIsRefused) {
    ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0600), 0);
    const std::string input = (dir / "IN.MLO").string();
    for (const std::string& output : {(dir / "FIFO").string(), std::string("/dev/null")}) {
        console.lines.clear();
        EXPECT_EQ(run_peltrans(input + " " + output, console), EXIT_FAILED) << output;
        EXPECT_EQ(console.lines, std::vector<std::string>{"なんかエラーがおきました・・・"});
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "FIFO")));
    EXPECT_TRUE(fs::is_character_file(fs::symlink_status("/dev/null")));
    EXPECT_EQ(entries(), (std::vector<std::string>{"FIFO", "IN.MLO", "SUB"}));
    // A temporary file made beside /dev/null would land in /dev. With position 0, rfind can match
    // only at the start, so this is a prefix test.
    for (const std::string& name : list_dir("/dev")) {
        EXPECT_NE(name.rfind("@@TMP@@.", 0), 0u) << name;
    }
}

// A replaced output keeps its permission bits; a new one gets what the umask allows.
TEST_F(ConverterRun, ReplacedOutputKeepsItsMode) {
    write_file(dir / "OUT.TXT", "old");
    // Under a common umask such as 022 a new file would get 0644, so owner-only bits show that the
    // old mode was carried over.
    fs::permissions(dir / "OUT.TXT", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(run("IN.MLO OUT.TXT"), EXIT_COMPLETE);
    EXPECT_EQ(fs::status(dir / "OUT.TXT").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(dir / "OUT.TXT"), sample_score_text());
}

TEST_F(ConverterRun, ShortScoreFailsWithoutOutput) {
    // No trailer here: dropping the last byte must cut into the score itself, not into extra bytes
    // after it.
    const Bytes full = make_mlo(SAMPLE_PARTS);
    std::vector<Bytes> inputs;
    // Eight 4-byte lengths make a 32-byte table, so 31 ends inside it and 40 leaves only 8 bytes
    // of part text.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{31}, std::size_t{40}, full.size() - 1}) {
        inputs.emplace_back(full.begin(), full.begin() + static_cast<long>(size));
    }
    Bytes huge_table; // eight parts of the largest length announced, 100 bytes present
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        huge_table.insert(huge_table.end(), {0x00, 0xFF, 0xFF, 0xFF});
    }
    huge_table.resize(huge_table.size() + 100, 'c');
    inputs.push_back(huge_table);
    for (const Bytes& input : inputs) {
        write_file(dir / "CUT.MLO", input);
        EXPECT_EQ(run("CUT.MLO OUT.TXT"), EXIT_FAILED) << input.size();
        EXPECT_EQ(console.lines, std::vector<std::string>{"なんかエラーがおきました・・・"});
        EXPECT_EQ(entries(), (std::vector<std::string>{"CUT.MLO", "IN.MLO", "SUB"}))
            << input.size();
    }
}

} // namespace
