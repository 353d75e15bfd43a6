// The conventions every ogt command keeps, through the real executable: what each --help ends
// with, what goes to standard output (and when several outputs would share it), binary data
// refused on a terminal unless forced, --format of plainly another kind, extract's member words,
// and the system's reason for a directory that cannot be made.
#include "common/little_endian.hpp"
#include "ogt/commands.hpp"
#include "ogt/conventions.hpp"
#include "ogt/detect.hpp"
#include "tests/ogt/fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace ogt::test;
namespace fs = std::filesystem;

fs::path bin(const char* name) {
    return fs::path(OGT_BIN_DIR) / name;
}

class Conventions : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LC_ALL", "C", 1);
        write_file(dir / "sample28.dat", sample28());
        write_file(dir / "sample.dol", sample_dol());
        write_file(dir / "march.mlo", march_score());
        write_file(dir / "march.orm", packed_march());
        write_file(dir / "tune.txt", march_text());
        write_file(dir / "plain", std::string("a plain file"));
    }
    RunResult ogt(const std::vector<std::string>& args, bool terminal = false) {
        RunOptions o = in_dir(dir.path());
        o.stdout_terminal = terminal;
        return run_tool(bin("ogt"), args, o);
    }
    TempDir dir;
};

// Every command's help ends with the exit statuses and shows -q; -j shows as "-j N".
TEST_F(Conventions, EveryHelpEndsTheSameWay) {
    const std::string ending = std::string(ogt::cli::EXIT_STATUS_LINE) + "\n";
    for (const ogt::cli::CommandSpec& c : ogt::cli::COMMANDS) {
        const std::string name(c.name);
        const RunResult r = ogt({name, "--help"});
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_TRUE(r.out.ends_with(ending)) << name << ":\n" << r.out;
        EXPECT_NE(r.out.find("-q,--quiet"), std::string::npos) << name;
        const bool jobs = r.out.find("--jobs") != std::string::npos;
        EXPECT_EQ(jobs, r.out.find("-j,--jobs N ") != std::string::npos) << name << ":\n" << r.out;
    }
    const RunResult top = ogt({"--help"});
    EXPECT_NE(top.out.find(ending), std::string::npos);
}

// Exit statuses, standard output and standard error of each convention, with standard output a
// pipe or a terminal.
TEST_F(Conventions, Table) {
    const Bytes readme = ogt::samples::slot_members(packed_march()).front().data;
    write_file(dir / "tune.lzss", ogt::lzss::lzss_encode(march_text()));
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool terminal;
        int exit_code;
        std::string out; // exact; "*" for any
        std::string err; // exact, or a part of it when it starts with '~'
    } cases[] = {
        // One output into one standard output.
        {"midi -c of two scores",
         {"midi", "-c", "march.mlo", "tune.txt"},
         false,
         2,
         "",
         "~ogt: -c puts one output on standard output, not 2; give one input, or leave -c out to "
         "write a file for each\n"},
        {"score -c of two scores",
         {"score", "-c", "march.mlo", "march.orm"},
         false,
         2,
         "",
         "~-c puts one output on standard output, not 2"},
        {"extract -c of two members",
         {"extract", "-c", "sample28.dat", "README.TXT", "TITLE.PIC"},
         false,
         2,
         "",
         "~extract -c puts one member on standard output; name one"},
        {"extract -c of no member",
         {"extract", "-c", "sample28.dat"},
         false,
         2,
         "",
         "~extract -c puts one member on standard output; name one"},
        // One member to standard output, by -c or -o -.
        {"extract -c",
         {"extract", "-c", "sample28.dat", "README.TXT"},
         false,
         0,
         std::string(readme.begin(), readme.end()),
         ""},
        {"extract -o -",
         {"extract", "-o", "-", "sample28.dat", "README.TXT"},
         false,
         0,
         std::string(readme.begin(), readme.end()),
         ""},
        {"extract -c of a member not there",
         {"extract", "-c", "sample28.dat", "NOPE"},
         false,
         1,
         "",
         "sample28.dat: no member named NOPE\n"},
        // Binary output is not written to a terminal without -f; text is.
        {"mlo to a terminal",
         {"mlo", "-c", "tune.txt"},
         true,
         1,
         "",
         "tune.txt: an MLO score is not written to a terminal (redirect standard output, or use "
         "-f)\n"},
        {"mlo -f to a terminal", {"mlo", "-f", "-c", "tune.txt"}, true, 0, "*", ""},
        {"mlo to a pipe", {"mlo", "-c", "tune.txt"}, false, 0, "*", ""},
        {"pack to a terminal",
         {"pack", "-c", "march.mlo"},
         true,
         1,
         "",
         "march.mlo: a packed stream is not written to a terminal (redirect standard output, or "
         "use -f)\n"},
        {"midi to a terminal",
         {"midi", "-q", "-c", "march.mlo"},
         true,
         1,
         "",
         "~march.mlo: a MIDI file is not written to a terminal"},
        {"tempo of an MLO score to a terminal",
         {"tempo", "--set", "90", "-c", "march.mlo"},
         true,
         1,
         "",
         "~march.mlo: an MLO score is not written to a terminal"},
        {"tempo of a score text to a terminal",
         {"tempo", "-q", "--set", "90", "-c", "tune.txt"},
         true,
         0,
         "*",
         ""},
        {"replace -o - to a terminal",
         {"replace", "-o", "-", "sample28.dat", "README.TXT=plain"},
         true,
         1,
         "",
         "~sample28.dat: an archive is not written to a terminal"},
        {"score to a terminal", {"score", "-c", "march.mlo"}, true, 0, "*", ""},
        {"roll to a terminal", {"roll", "-q", "-c", "march.mlo"}, true, 0, "*", ""},
        // What may be either goes to a terminal only as text, as zcat and tar -O let text.
        {"unpack of a packed text to a terminal", {"unpack", "-c", "tune.lzss"}, true, 0, "*", ""},
        {"unpack of a packed score to a terminal",
         {"unpack", "-c", "march.orm"},
         true,
         1,
         "",
         "march.orm: its unpacked bytes are binary data, not written to a terminal (redirect "
         "standard output, or use -f)\n"},
        {"unpack -f of a packed score to a terminal",
         {"unpack", "-f", "-c", "march.orm"},
         true,
         0,
         "*",
         ""},
        {"extract -c of a text member to a terminal",
         {"extract", "-c", "sample28.dat", "README.TXT"},
         true,
         0,
         "*",
         ""},
        {"extract -c of a binary member to a terminal",
         {"extract", "-c", "sample28.dat", "MARCH.ORM"},
         true,
         1,
         "",
         "sample28.dat: slot 4 (MARCH.ORM): binary data, not written to a terminal (redirect "
         "standard output, or use -f)\n"},
        {"extract -f -c of a binary member to a terminal",
         {"extract", "-f", "-c", "sample28.dat", "MARCH.ORM"},
         true,
         0,
         "*",
         ""},
        // --format of plainly another kind, in one line.
        {"list --format mlo of a trailing archive",
         {"list", "--format", "mlo", "sample.dol"},
         false,
         1,
         "",
         "sample.dol is a trailing-directory archive, not an MLO score\n"},
        {"extract --format trailing of a slot archive",
         {"extract", "--format", "trailing", "-o", "x", "sample28.dat"},
         false,
         1,
         "",
         "sample28.dat is a slot archive, 28-byte slots, not a trailing-directory archive\n"},
        {"midi --format score-text of a packed score",
         {"midi", "--format", "score-text", "march.orm"},
         false,
         1,
         "",
         "march.orm is an LZSS-packed stream, not a score text\n"},
        {"replace --format slot28 of a trailing archive",
         {"replace", "--format", "slot28", "sample.dol", "MARCH.MLO=march.mlo"},
         false,
         1,
         "",
         "sample.dol is a trailing-directory archive, not a slot archive, 28-byte slots\n"},
        // A second archive given to extract is a member name it cannot find.
        {"extract of two archives",
         {"extract", "-o", "x", "sample28.dat", "sample.dol"},
         false,
         1,
         "*",
         "sample28.dat: no member named sample.dol (extract takes one archive: ogt extract "
         "ARCHIVE [MEMBER...])\n"},
        // A directory that cannot be made says why.
        {"extract into a directory under a file",
         {"extract", "-o", "plain/sub", "sample28.dat"},
         false,
         1,
         "",
         "plain/sub: cannot create the directory: Not a directory\n"},
        {"extract into a file",
         {"extract", "-o", "plain", "sample28.dat"},
         false,
         1,
         "",
         "plain: exists and is not a directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "x");
        const RunResult r = ogt(c.args, c.terminal);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        if (c.out != "*") {
            EXPECT_EQ(r.out, c.out);
        }
        if (!c.err.empty() && c.err[0] == '~') {
            EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // Nothing was written beside the inputs: every output went to standard output or nowhere.
    EXPECT_EQ(list_dir(dir.path()),
              (std::vector<std::string>{"march.mlo", "march.orm", "plain", "sample.dol",
                                        "sample28.dat", "tune.lzss", "tune.txt"}));
}

// A 26-byte slot archive whose directory TLVSPLIT ends at the second slot (a first byte outside
// "A" to "z"), with bytes in slot 1 that the 26-byte layout does not use: read with 28-byte
// slots (size at 20, offset at 24) the same name gives a member of its own, and the end mark
// of slot 2 ends that directory. The 26-byte reading is a low one, the 28-byte one medium (its
// member fills two thirds of the data): a guess.
Bytes taken_for_slot28() {
    Bytes a = pattern(30000, 3);
    std::fill(a.begin(), a.begin() + 7140, std::uint8_t{0});
    const std::string name = "A.DAT";
    std::copy(name.begin(), name.end(), a.begin());
    ogt::write_le16(a, 18, 1001); // 26-byte slots: 1000 bytes at 7140
    ogt::write_le16(a, 22, 7140);
    ogt::write_le16(a, 20, 15001); // 28-byte slots: 15000 bytes at 9000
    ogt::write_le16(a, 24, 9000);
    a[26] = 0x01; // ends the 26-byte directory; a[28], 0, ends the 28-byte one
    return a;
}

// --format is honoured unless the file plainly is another kind: a reading as the named format
// that detection only rates below a guess of another is still the one asked for.
TEST_F(Conventions, AnExplicitFormatOverrulesAGuess) {
    const Bytes archive = taken_for_slot28();
    write_file(dir / "t26.dat", archive);
    const auto slot26 = ogt::cli::check_format(ogt::cli::Format::slot26, archive);
    const auto slot28 = ogt::cli::check_format(ogt::cli::Format::slot28, archive);
    ASSERT_TRUE(slot26 && slot28);
    ASSERT_EQ(slot26->confidence, ogt::cli::Confidence::low) << slot26->evidence;
    ASSERT_EQ(slot28->confidence, ogt::cli::Confidence::medium) << slot28->evidence;

    const RunResult detected = ogt({"extract", "-q", "-o", "d", "t26.dat"});
    EXPECT_EQ(detected.exit_code, 0) << detected.err;
    EXPECT_EQ(list_dir(dir / "d"), std::vector<std::string>{"A.DAT"});
    EXPECT_EQ(read_file(dir / "d" / "A.DAT").size(), 15000U);

    const RunResult named = ogt({"extract", "-q", "--format", "slot26", "-o", "n", "t26.dat"});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(read_file(dir / "n" / "A.DAT"),
              Bytes(archive.begin() + 7140, archive.begin() + 8140));
    const RunResult listed = ogt({"list", "--format", "slot26", "t26.dat"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out, "t26.dat: slot archive, 26-byte slots, 1 member\n"
                          "  slot  offset          length  name\n"
                          "     1  0x00001BE4        1000  A.DAT\n");
}

// Member names as words after the archive, and --only taking one name each wherever it stands.
TEST_F(Conventions, ExtractTakesMemberNames) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> written;
    } cases[] = {
        {{"extract", "-q", "-o", "x", "sample28.dat", "MARCH.ORM"}, {"MARCH.ORM"}},
        {{"extract", "-q", "-o", "x", "sample28.dat", "MARCH.ORM", "README.TXT"},
         {"MARCH.ORM", "README.TXT"}},
        {{"extract", "-q", "-o", "x", "--only", "MARCH.ORM", "sample28.dat"}, {"MARCH.ORM"}},
        {{"extract", "-q", "-o", "x", "sample28.dat", "--only", "MARCH.ORM", "README.TXT"},
         {"MARCH.ORM", "README.TXT"}},
        {{"extract", "-q", "-o", "x", "sample.dol", "waltz.mlo", "--only", "MLO.DAT"},
         {"MLO.DAT", "waltz.mlo"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "x");
        const RunResult r = ogt(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(list_dir(dir / "x"), c.written) << c.args.back();
    }
}

} // namespace
