// ogt through the real executable: a table of command lines, each run in a directory of its
// own that holds the same inputs, with the exact standard output and error (or the part that
// matters), the exit status and the files the run added.
#include "tests/ogt/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <sys/stat.h>

namespace {

using namespace ogt::test;
namespace fs = std::filesystem;

// Joins the tool's name to OGT_BIN_DIR, so the search path plays no part in which executable runs.
// The name must be relative: with operator/ an absolute one would replace the directory instead of
// being put below it.
fs::path bin(const char* name) {
    return fs::path(OGT_BIN_DIR) / name;
}

// The standard fixes the sequence of mt19937, so one seed gives the same bytes with every library.
// A distribution from <random> may differ between libraries, which is why the raw outputs are
// used.
Bytes random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes b(n);
    for (auto& c : b) {
        // Keeps the low eight bits of each 32-bit output.
        c = static_cast<std::uint8_t>(gen());
    }
    return b;
}

// Every regular file below `dir`, as a relative path.
std::set<std::string> tree(const fs::path& dir) {
    // A set, because the order in which the directory iterator meets entries is unspecified, and
    // because it compares directly with the expected names of a case.
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        // is_regular_file() follows a link, so the second test is what counts a link to a
        // directory or to nothing. Directories are not counted, so a run that leaves just an empty
        // directory behind looks here like one that added nothing.
        if (e.is_regular_file() || e.is_symlink()) {
            files.insert(fs::relative(e.path(), dir).string());
        }
    }
    return files;
}

// Has to name the same eleven files that SetUp() writes. A file written there but left out here
// would show up in added() as something the run made, and the table test would delete it before
// its first case.
const std::set<std::string> INPUTS{"sample28.dat", "sample26.dat", "sample.dol", "march.mlo",
                                   "march.orm",    "packed.lzss",  "random.bin", "short.dat",
                                   "names.dat",    "empty.bin",    "tune.txt"};

// GoogleTest builds a new fixture object for each TEST_F, so each test gets its own directory with
// new inputs. The cases of CommandLineTable share one fixture, and that test has to clean up
// between them itself.
class OgtRun : public ::testing::Test {
protected:
    void SetUp() override {
        // Names are shown by the locale: the plain one unless a test asks for UTF-8.
        ::setenv("LC_ALL", "C", 1);
        write_file(dir / "sample28.dat", sample28());
        write_file(dir / "sample26.dat", sample26());
        write_file(dir / "sample.dol", sample_dol());
        write_file(dir / "march.mlo", march_score());
        write_file(dir / "march.orm", packed_march());
        // The same bytes as march.orm under another suffix: unpack drops .lzss and makes "packed",
        // while march.orm, whose suffix it does not drop, becomes march.orm.unpacked.
        write_file(dir / "packed.lzss", packed_march());
        // Size and seed are part of the expectations: with these bytes the file is recognised as
        // no format, fails to unpack, and makes score complain about its length table. Other
        // values could happen to read as something else and change several cases.
        write_file(dir / "random.bin", random_bytes(5000, 7));
        // As the table expects it, A.DAT is whole and B.DAT is not: B.DAT starts at 0x1BEE = 7150
        // and announces 300 bytes, so it would end at 7450, while the file ends at 7350.
        write_file(dir / "short.dat", cut_short28());
        // Holds two names that extract refuses, ".." in slot 1 and "SUB/EVIL.DAT" in slot 3, and
        // one good Shift-JIS name in slot 4, so a single run shows that a refused member does not
        // stop the ones behind it.
        write_file(dir / "names.dat", names28());
        write_file(dir / "empty.bin", Bytes{});
        write_file(dir / "tune.txt", march_text());
    }
    // Runs ogt with the test's directory as its working directory. That is why the tests can pass
    // bare file names, and why the messages they compare hold no temporary path.
    RunResult ogt(const std::vector<std::string>& args) {
        return run_tool(bin("ogt"), args, in_dir(dir.path()));
    }
    // Gives what lies in the directory beyond the inputs. It compares names alone: an input that a
    // run deleted or rewrote does not show here, so a test that cares must read that file back.
    std::set<std::string> added() {
        std::set<std::string> now = tree(dir.path());
        for (const std::string& f : INPUTS) {
            now.erase(f);
        }
        return now;
    }
    TempDir dir;
};

// One row of the table, filled by position, so the order of the fields matters. An empty out or
// err is an expectation too, namely that the stream stays silent, unless out_has or err_has is
// given. In that case the exact text is not compared at all.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out;     // exact, unless out_has is given
    std::string err;     // exact, unless err_has is given
    std::string out_has; // a part of standard output
    std::string err_has; // a part of standard error
    std::set<std::string> added;
};

// Offsets and lengths are written out instead of computed, so the listing is checked against fixed
// numbers. The members lie end to end: 0x1BE4 + 60 = 0x1C20, and 0x1C20 + 2560 = 0x2620. A sample
// member that changes its length therefore moves the offset of each one behind it. Slot 2 is
// unused and leaves a gap in the numbering.
std::string sample28_listing() {
    return "sample28.dat: slot archive, 28-byte slots, 5 members\n"
           "  slot  offset          length  name\n"
           "     1  0x00001BE4          60  README.TXT\n"
           "     3  0x00001C20        2560  TITLE.PIC\n"
           "     4  0x00002620         406  MARCH.ORM\n"
           "     5  0x000027B6        1000  STAGE01.MAP\n"
           "     6  0x00002B9E       40960  BIGCHUNK.BIN\n";
}

// Builds the expected listing from the sample tune itself, so a change to the tune needs no edit
// here. The part lengths are those of the untrimmed parts, blanks at their ends included, because
// that is what the score file holds.
std::string march_part_listing() {
    const auto parts = ogt::samples::first_tune();
    // Starts at the 32 bytes of the length table, which stands in front of the eight parts and
    // counts towards the total that the heading reports.
    std::size_t total = 32;
    std::string lines = "part      length\n";
    for (std::size_t n = 0; n < 8; ++n) {
        // Large enough for any length: 4 columns for the part number, 2 blanks, at most 20 digits
        // for a 64-bit size, the line feed and the closing zero make 28 bytes.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%4zu  %10zu\n", n + 1, parts[n].size());
        lines += buf;
        total += parts[n].size();
    }
    return "march.mlo: MLO score, " + std::to_string(total) + " bytes with the length table\n" +
           lines;
}

// Gives the parts as they come back from a score text, which does not keep blanks at the ends of a
// part. Only the space character goes, and spaces inside a part stay: "  t120 c " becomes "t120
// c". The parameter is a copy, so the caller's tune is left alone.
ogt::samples::ScoreParts trimmed(ogt::samples::ScoreParts parts) {
    for (std::string& p : parts) {
        // For a part of nothing but blanks the search gives npos and the erase empties the string.
        // The next search then gives npos as well, npos + 1 wraps round to 0, and erasing from 0
        // in an empty string is allowed.
        p.erase(0, p.find_first_not_of(' '));
        p.erase(p.find_last_not_of(' ') + 1);
    }
    return parts;
}

// A function, not a constant: the sample tunes are not made before main.
std::string march_sizes() {
    // The packed size comes first, as unpack reports input size before output size. A report of
    // pack would need the two the other way round.
    return std::to_string(packed_march().size()) + " -> " + std::to_string(march_score().size()) +
           " bytes\n";
}

// Runs each row and compares exit status, both streams and the files added. Files and directories
// that a row makes are removed before the next one, but the inputs are not written anew. A row
// that changes an input would therefore pass the change on to the rows behind it, and added()
// would not show it, so such runs belong in a test of their own.
TEST_F(OgtRun, CommandLineTable) {
    const std::vector<Case> cases{
        {"version", {"--version"}, 0, "ogt 0.1.0\n", "", "", "", {}},
        {"help", {"--help"}, 0, "", "", "extract", "", {}},
        {"command help", {"extract", "--help"}, 0, "", "", "--only", "", {}},
        {"help asked as of a Windows program", {"/?"}, 0, "", "", "extract", "", {}},
        {"command help asked so", {"extract", "/?"}, 0, "", "", "--only", "", {}},
        {"no command", {}, 2, "", "", "", "subcommand", {}},
        {"unknown command",
         {"lsit", "x"},
         2,
         "",
         "ogt: unknown command 'lsit'\nRun with --help for more information.\n",
         "",
         "",
         {}},
        {"an option of a command put before it",
         {"-j", "5", "pack", "march.mlo"},
         2,
         "",
         "ogt: -j goes after the command's name: ogt pack -j ...\n"
         "Run with --help for more information.\n",
         "",
         "",
         {}},
        {"unknown format",
         {"list", "--format", "zip", "sample28.dat"},
         2,
         "",
         "",
         "",
         "--format zip: not one of slot28, slot26, trailing, mlo",
         {}},
        {"list slot archive", {"list", "sample28.dat"}, 0, sample28_listing(), "", "", "", {}},
        {"list forced layout",
         {"list", "--format", "slot28", "sample28.dat"},
         0,
         sample28_listing(),
         "",
         "",
         "",
         {}},
        {"list carries on after a missing file",
         {"list", "nothere.dat", "sample.dol"},
         1,
         "",
         "nothere.dat: no such file\n",
         "sample.dol: trailing-directory archive, 5 members\n",
         "",
         {}},
        {"list refuses what it cannot recognise",
         {"list", "random.bin"},
         1,
         "",
         "random.bin: not recognised as slot archive, 28-byte slots, slot archive, 26-byte "
         "slots, trailing-directory archive or MLO score; give --format to read it anyway\n",
         "",
         "",
         {}},
        {"list names the packed stream",
         {"list", "march.orm"},
         1,
         "",
         "",
         "",
         "(it reads as LZSS-packed stream; unpack it first)",
         {}},
        {"list score parts", {"list", "march.mlo"}, 0, march_part_listing(), "", "", "", {}},
        {"extract to the default directory",
         {"extract", "sample28.dat"},
         0,
         "",
         "",
         "sample28/README.TXT: 60 bytes\n",
         "",
         {"sample28/README.TXT", "sample28/TITLE.PIC", "sample28/MARCH.ORM", "sample28/STAGE01.MAP",
          "sample28/BIGCHUNK.BIN"}},
        {"extract chosen members",
         {"extract", "-q", "-o", "out", "--only", "MARCH.ORM", "--only", "README.TXT",
          "sample28.dat"},
         0,
         "",
         "",
         "",
         "",
         {"out/MARCH.ORM", "out/README.TXT"}},
        {"extract a member that is not there",
         {"extract", "-o", "o", "--only", "NOPE", "sample28.dat"},
         1,
         "",
         "sample28.dat: no member named NOPE\n",
         "",
         "",
         {}},
        {"extract every member of a trailing archive",
         {"extract", "-q", "-o", "d", "sample.dol"},
         0,
         "",
         "",
         "",
         "",
         {"d/OPENING.TXT", "d/MARCH.MLO", "d/FIELD.DAT", "d/waltz.mlo", "d/MLO.DAT"}},
        {"extract a member cut short",
         {"extract", "--format", "slot28", "-o", "s", "short.dat"},
         1,
         "s/A.DAT: 10 bytes\n",
         "short.dat: slot 3 (B.DAT): member runs past the end of the archive (offset 0x1BEE, "
         "length 300, file 7350 bytes)\n",
         "",
         "",
         {"s/A.DAT"}},
        {"extract refuses unsafe names",
         {"extract", "--format", "slot28", "-o", "n", "names.dat"},
         1,
         "n/\\x83e\\x83X\\x83g.DAT: 5 bytes\n",
         "names.dat: slot 1 (..): unsafe member name, not used as a file name\n"
         "names.dat: slot 3 (SUB/EVIL.DAT): unsafe member name, not used as a file name\n",
         "",
         "",
         {"n/" + SJIS_NAME}},
        {"damaged archives are not taken without --format",
         {"extract", "short.dat"},
         1,
         "",
         "short.dat: not recognised as slot archive, 28-byte slots, slot archive, 26-byte slots "
         "or trailing-directory archive; give --format to read it anyway\n",
         "",
         "",
         {}},
        {"extract from standard input needs a directory",
         {"extract", "-"},
         2,
         "",
         "",
         "",
         "give -o DIR",
         {}},
        {"extract from a file that is not an archive",
         {"extract", "march.mlo"},
         1,
         "",
         "",
         "",
         "march.mlo: not recognised as",
         {}},
        {"unpack",
         {"unpack", "march.orm"},
         0,
         "march.orm -> march.orm.unpacked: " + march_sizes(),
         "",
         "",
         "",
         {"march.orm.unpacked"}},
        {"unpack drops the .lzss suffix",
         {"unpack", "-q", "packed.lzss"},
         0,
         "",
         "",
         "",
         "",
         {"packed"}},
        {"unpack refuses what is not packed",
         {"unpack", "sample28.dat"},
         1,
         "",
         "",
         "",
         "it reads as slot archive, 28-byte slots (use -f to unpack it anyway)",
         {}},
        {"unpack -f takes it anyway",
         {"unpack", "-f", "-q", "sample28.dat"},
         0,
         "",
         "",
         "",
         "",
         {"sample28.dat.unpacked"}},
        {"unpack refuses an empty file",
         {"unpack", "empty.bin"},
         1,
         "",
         "",
         "",
         "empty.bin: not taken for a packed stream: the file is empty",
         {}},
        {"unpack carries on after a failing input",
         {"unpack", "-q", "random.bin", "march.orm"},
         1,
         "",
         "",
         "",
         "random.bin: ",
         {"march.orm.unpacked"}},
        {"an output into a directory that does not exist",
         {"unpack", "-o", "sub/o.bin", "march.orm"},
         1,
         "",
         "sub/o.bin: its directory does not exist, nothing written\n",
         "",
         "",
         {}},
        {"unpack never overwrites without -f",
         {"unpack", "-o", "march.mlo", "march.orm"},
         1,
         "",
         "march.mlo: already exists (use -f to overwrite)\n",
         "",
         "",
         {}},
        {"-o takes one input",
         {"unpack", "-o", "x.bin", "march.orm", "packed.lzss"},
         2,
         "",
         "",
         "",
         "-o names one output file",
         {}},
        {"-c and --in-place exclude each other",
         {"unpack", "-c", "--in-place", "march.orm"},
         2,
         "",
         "",
         "",
         "excludes",
         {}},
        {"pack", {"pack", "-q", "march.mlo"}, 0, "", "", "", "", {"march.mlo.lzss"}},
        {"score", {"score", "-q", "march.mlo"}, 0, "", "", "", "", {"march.mlo.txt"}},
        {"mlo",
         {"mlo", "tune.txt"},
         0,
         "tune.txt -> tune.mlo: " + std::to_string(march_text().size()) + " -> " +
             std::to_string(ogt::samples::mlo_score(trimmed(ogt::samples::first_tune())).size()) +
             " bytes\n",
         "",
         "",
         "",
         {"tune.mlo"}},
        {"mlo never overwrites without -f",
         {"mlo", "-o", "march.mlo", "tune.txt"},
         1,
         "",
         "march.mlo: already exists (use -f to overwrite)\n",
         "",
         "",
         {}},
        {"mlo refuses what is no score text",
         {"mlo", "-q", "march.mlo", "tune.txt"},
         1,
         "",
         "march.mlo: line 1: expected the opening line \"(i)\"\n",
         "",
         "",
         {"tune.mlo"}},
        {"score refuses a short file",
         {"score", "random.bin"},
         1,
         "",
         "",
         "",
         "random.bin: the length table announces",
         {}},
        {"info",
         {"info", "sample28.dat", "random.bin"},
         0,
         "",
         "",
         "sample28.dat: slot archive, 28-byte slots (high): 5 members, all inside the file, no "
         "two overlapping, members filling 100% of the data area, data after the directory, "
         "ended by an end mark\nrandom.bin: not recognised\n",
         "",
         {}},
        {"info on a missing file",
         {"info", "nothere"},
         1,
         "",
         "nothere: no such file\n",
         "",
         "",
         {}},
    };
    for (const Case& c : cases) {
        // Puts the row's name into each failure message. All rows share the checks below, so the
        // line number alone would not tell which one failed.
        SCOPED_TRACE(c.name);
        // Each case starts from the inputs alone.
        for (const std::string& f : added()) {
            // added() has finished walking the directory and returned its set before the first
            // file goes, so removing files here cannot disturb an iterator.
            fs::remove(dir / f);
        }
        // Directories made by an earlier row are still there, emptied of their files, and added()
        // does not see them. All inputs lie at the top level, so dropping whole directories cannot
        // take one away.
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.is_directory()) {
                fs::remove_all(e.path());
            }
        }
        const RunResult r = ogt(c.args);
        // Prints both streams on a mismatch, since the reason for an unexpected status is usually
        // in the text.
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        if (c.out_has.empty()) {
            EXPECT_EQ(r.out, c.out);
        } else {
            EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
        }
        if (c.err_has.empty()) {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
        }
        // Checked for failing rows as well: with an empty set, a refused command must not have
        // left a file behind, not even a partial one.
        EXPECT_EQ(added(), c.added);
    }
}

// Compares extracted files with the sample members' own data, for both kinds of archive, and then
// extracts the slot archive again over the existing files, first without -f and then with it.
TEST_F(OgtRun, ExtractedMembersHoldTheMembersBytes) {
    ASSERT_EQ(ogt({"extract", "-q", "sample28.dat", "-o", "slot"}).exit_code, 0);
    // The expected names and bytes come from the sample member lists instead of from ogt's own
    // listing, so an error in how ogt reads the directory cannot hide itself.
    for (const auto& m : ogt::samples::slot_members(packed_march())) {
        EXPECT_EQ(read_file(dir / "slot" / m.name), m.data) << m.name;
    }
    ASSERT_EQ(ogt({"extract", "-q", "sample.dol", "-o", "trail"}).exit_code, 0);
    for (const auto& m : ogt::samples::trailing_members()) {
        EXPECT_EQ(read_file(dir / "trail" / m.name), m.data) << m.name;
    }
    // A second run changes nothing without -f and rewrites with it.
    write_file(dir / "slot" / "README.TXT", std::string("edited"));
    // The directory still holds the files of the first run, so this one has to report failure, and
    // the edited text shows that it left the existing file alone.
    EXPECT_EQ(ogt({"extract", "-q", "sample28.dat", "-o", "slot"}).exit_code, 1);
    EXPECT_EQ(read_text(dir / "slot" / "README.TXT"), "edited");
    EXPECT_EQ(ogt({"extract", "-q", "-f", "sample28.dat", "-o", "slot"}).exit_code, 0);
    // It is enough that the edit is gone, as the content that extract writes was compared above.
    EXPECT_NE(read_text(dir / "slot" / "README.TXT"), "edited");
}

// Passes -f on purpose: leave to overwrite a file must not become leave to write to whatever a
// link in the output directory points at.
TEST_F(OgtRun, ExtractNeverWritesThroughALink) {
    fs::create_directory(dir / "out");
    write_file(dir / "outside.txt", std::string("keep"));
    // The link bears the name of the member that --only picks, so it stands exactly where the one
    // output of this run would go.
    fs::create_symlink(dir / "outside.txt", dir / "out" / "README.TXT");
    const RunResult r = ogt({"extract", "-f", "-o", "out", "--only", "README.TXT", "sample28.dat"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "out/README.TXT: is a symbolic link, not written through\n");
    // The message alone would not prove it; the link's target has to hold its old text.
    EXPECT_EQ(read_text(dir / "outside.txt"), "keep");
}

// Checks ogt against the separate tools on the same data: ORMUNPAK reads what pack writes, and
// PELTRANS gives the reference for score.
TEST_F(OgtRun, UnpackPackAndScoreAgreeWithTheTools) {
    // unpack gives the score back; -c writes exactly those bytes to standard output.
    ASSERT_EQ(ogt({"unpack", "-q", "march.orm"}).exit_code, 0);
    EXPECT_EQ(read_file(dir / "march.orm.unpacked"), march_score());
    // No -q here: the comparisons below show that -c by itself keeps the report line out of
    // standard output, where it would corrupt the data, and out of standard error too.
    const RunResult to_stdout = ogt({"unpack", "-c", "march.orm"});
    EXPECT_EQ(to_stdout.exit_code, 0);
    EXPECT_EQ(to_bytes(to_stdout.out), march_score());
    EXPECT_EQ(to_stdout.err, "");

    // What pack writes, ORMUNPAK turns back into the score.
    ASSERT_EQ(ogt({"pack", "-q", "march.mlo"}).exit_code, 0);
    // ORMUNPAK gets one name and replaces that file by its unpacked content, which is why the
    // score is read back from march.mlo.lzss below.
    const RunResult unpak = run_tool(bin("ORMUNPAK"), {"march.mlo.lzss"}, in_dir(dir.path()));
    ASSERT_EQ(unpak.exit_code, 0) << unpak.out;
    EXPECT_EQ(read_file(dir / "march.mlo.lzss"), march_score());

    // score writes the bytes PELTRANS writes.
    const RunResult pel = run_tool(bin("PELTRANS"), {"march.mlo", "pel.txt"}, in_dir(dir.path()));
    ASSERT_EQ(pel.exit_code, 0) << pel.out;
    // march.mlo is still the original here, since pack wrote to march.mlo.lzss, so both converters
    // read the same score.
    const RunResult score = ogt({"score", "-c", "march.mlo"});
    EXPECT_EQ(score.exit_code, 0);
    EXPECT_EQ(to_bytes(score.out), read_file(dir / "pel.txt"));
}

// The way back: what PELTRANS wrote, ogt mlo turns into a score that PELTRANS converts into
// the same text again; a score with no blanks at the ends of its parts comes back whole.
TEST_F(OgtRun, MloReadsBackWhatPeltransWrote) {
    // This first round trip is compared as text, not as scores: the text drops blanks at the ends
    // of parts, so pel.mlo need not equal march.mlo byte for byte.
    const RunResult pel = run_tool(bin("PELTRANS"), {"march.mlo", "pel.txt"}, in_dir(dir.path()));
    ASSERT_EQ(pel.exit_code, 0) << pel.out;
    ASSERT_EQ(ogt({"mlo", "-q", "pel.txt"}).exit_code, 0);
    const RunResult again = run_tool(bin("PELTRANS"), {"pel.mlo", "again.txt"}, in_dir(dir.path()));
    ASSERT_EQ(again.exit_code, 0) << again.out;
    EXPECT_EQ(read_file(dir / "again.txt"), read_file(dir / "pel.txt"));

    // With the blanks taken off beforehand nothing is lost on the way through the text, so here
    // the scores themselves can be compared.
    const Bytes exact = ogt::samples::mlo_score(trimmed(ogt::samples::first_tune()));
    write_file(dir / "exact.mlo", exact);
    ASSERT_EQ(ogt({"score", "-q", "exact.mlo"}).exit_code, 0);
    ASSERT_EQ(ogt({"mlo", "-q", "-o", "back.mlo", "exact.mlo.txt"}).exit_code, 0);
    EXPECT_EQ(read_file(dir / "back.mlo"), exact);

    // An editor's byte-order mark in front of the text is read past, with a warning even with
    // -q, as the music commands read past it.
    Bytes marked = to_bytes("\xEF\xBB\xBF");
    // Uses the text that was just shown to give back the exact score, so any difference in
    // marked.mlo could only come from the three bytes put in front.
    const Bytes text = read_file(dir / "exact.mlo.txt");
    marked.insert(marked.end(), text.begin(), text.end());
    write_file(dir / "marked.txt", marked);
    const RunResult bom = ogt({"mlo", "-q", "marked.txt"});
    EXPECT_EQ(bom.exit_code, 0);
    EXPECT_EQ(
        bom.err,
        "marked.txt: warning: a UTF-8 byte-order mark in front of the score text, read past\n");
    // The mark must not leak into the first part or shift anything: the score equals the one made
    // from the unmarked text.
    EXPECT_EQ(read_file(dir / "marked.mlo"), exact);
}

// Each fault is reported as FILE: line N: what was expected, no file is written for it, and
// the run goes on with the next input. A warning leaves the score written, even with -q.
TEST_F(OgtRun, MloNamesTheLineOfEachFault) {
    const Bytes march = march_text();
    const std::string text(march.begin(), march.end());
    // Returns a copy of the good text with the first occurrence of one string replaced. If the
    // string is not there, find() gives npos and replace() throws std::out_of_range, so a changed
    // sample tune fails the test instead of passing an unedited text.
    const auto edited = [&text](const std::string& from, const std::string& to) {
        std::string t = text;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    const struct {
        const char* file;
        std::string text;
        std::string err;
    } faults[] = {
        {"empty.txt", "", "empty.txt: line 1: expected the opening line \"(i)\"\n"},
        {"cut.txt", text.substr(0, text.find("(t3) ")),
         "cut.txt: line 11: the text ends before part 3: expected \"(t3) \"\n"},
        {"order.txt", edited("(t2) ", "(t4) "),
         "order.txt: line 8: part 2 is missing: expected \"(t2) \", found \"(t4) \"\n"},
        {"after.txt", text + "t120 c\r\n",
         "after.txt: line 25: text after the closing line \"(p)\"\n"},
    };
    std::vector<std::string> args{"mlo", "-q"};
    std::string err;
    // The messages are joined in the order of the arguments, because standard error is compared as
    // one string and must follow that order.
    for (const auto& f : faults) {
        write_file(dir / f.file, f.text);
        args.emplace_back(f.file);
        err += f.err;
    }
    // Goes last, behind four inputs that fail, so the score made from it also proves that the run
    // carried on to the end.
    write_file(dir / "group.txt", edited("(m2,4000)", "(m2,3000)"));
    args.emplace_back("group.txt");
    err += "group.txt: line 2: warning: the group line differs from "
           "\"(m1,4000)(a1,1)(m2,4000)(a2,2)(m3,4000)(a3,3)(m4,4000)(a4,4)\"; an MLO score "
           "holds no group values, so the change is not kept\n";

    const RunResult r = ogt(args);
    // The good last input does not clear the failure of the earlier ones.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, err);
    // The test's own text files are not among INPUTS and so appear in added(). The one file
    // expected from ogt is group.mlo; a score made from any of the faulty texts would break the
    // comparison.
    std::set<std::string> inputs{"group.txt", "group.mlo"};
    for (const auto& f : faults) {
        inputs.insert(f.file);
    }
    EXPECT_EQ(added(), inputs);
    // The edited group value has no effect on the result: it is the same score that the unedited
    // text gives.
    EXPECT_EQ(read_file(dir / "group.mlo"),
              ogt::samples::mlo_score(trimmed(ogt::samples::first_tune())));
}

// Checks that --in-place puts the unpacked bytes under the old name with the old permissions, and
// that a refused input is left untouched.
TEST_F(OgtRun, InPlaceReplacesWholeAndKeepsTheMode) {
    // 0640 is not what a new file gets under the common umask 022, which would be 0644, so a
    // replacement file that forgot to take over the mode is noticed.
    ASSERT_EQ(::chmod((dir / "march.orm").c_str(), 0640), 0);
    ASSERT_EQ(ogt({"unpack", "-q", "--in-place", "march.orm"}).exit_code, 0);
    EXPECT_EQ(read_file(dir / "march.orm"), march_score());
    struct stat st {};
    ASSERT_EQ(::stat((dir / "march.orm").c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode carries besides the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    // Neither a march.orm.unpacked nor a leftover temporary file may remain.
    EXPECT_EQ(added(), std::set<std::string>{});

    // A file that is not packed stays as it was.
    const RunResult refused = ogt({"unpack", "--in-place", "sample28.dat"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(read_file(dir / "sample28.dat"), sample28());
}

TEST_F(OgtRun, ShiftJisNamesDecodedOnUtf8AndGivenAsBytesInJson) {
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // Both runs come before the locale is set back and before the first check, so a failing ASSERT
    // cannot leave the test while UTF-8 is still set.
    const RunResult listed = ogt({"list", "--format", "slot28", "names.dat"});
    const RunResult json = ogt({"list", "--json", "--format", "slot28", "names.dat"});
    ::setenv("LC_ALL", "C", 1);
    EXPECT_NE(listed.out.find("  \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.DAT\n"), std::string::npos)
        << listed.out;
    const nlohmann::json doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc.size(), 1U);
    // The index counts the members listed, not the slots: slots 1, 3 and 4 are in use, so index 2
    // is slot 4.
    const nlohmann::json& m = doc[0]["members"][2];
    EXPECT_EQ(m["slot"], 4);
    EXPECT_EQ(m["name"], "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.DAT");
    // Two hex digits for each stored byte: six bytes for three double-byte characters, then
    // 2e444154 for ".DAT". This form keeps the name exact whatever the decoded text looks like.
    EXPECT_EQ(m["name_bytes"], "836583588367"
                               "2e444154");
    // A member whose name extract refuses is still listed, with the reason beside it.
    EXPECT_EQ(doc[0]["members"][0]["problem"], "unsafe member name, not used as a file name");
}

// Gives 24 inputs to four jobs. They may finish in any order, yet the report has to follow the
// order of the arguments.
TEST_F(OgtRun, ParallelInputsKeepTheirOrder) {
    std::vector<std::string> args{"unpack", "-j", "4"};
    std::string expected;
    std::vector<std::string> plain;
    for (int i = 0; i < 24; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "m%d", i);
        plain.emplace_back(name);
        args.push_back(plain.back() + ".lzss");
        // The packed file gets the name just added to args, so the argument and the file cannot
        // drift apart.
        write_file(dir / args.back(), packed_march());
        // Builds one report line for each input, beginning "m0.lzss -> m0: ". The names run by
        // number, so m10 follows m9, which an alphabetical order would not give.
        expected.append(args.back()).append(" -> ").append(plain.back()).append(": ");
        expected.append(march_sizes());
    }
    const RunResult r = ogt(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, expected);
    for (const std::string& name : plain) {
        // Order in the report is not enough: each output is also read back, so jobs that mixed up
        // their data would be noticed.
        EXPECT_EQ(read_file(dir / name), march_score()) << name;
    }
}

} // namespace
