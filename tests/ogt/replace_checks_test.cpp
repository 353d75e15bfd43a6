// What ogt replace lets back into an archive, through the real executable: a new member must
// read back as what its member held (an MLO score, a packed MLO score), or the run refuses it
// with the reason and the archive stays byte for byte as it was, and -f puts it in anyway; a
// file whose name matches a member only in another case is refused, and files that look like
// edits that would not arrive are named.
#include "mml/macro_reader.hpp"
#include "mml/midi_writer.hpp"
#include "tests/lzss/stream_builder.hpp"
#include "tests/ogt/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

namespace {

using namespace ogt::test;
namespace fs = std::filesystem;

// The path is absolute or relative just as OGT_BIN_DIR is; the tests need it because the tool runs
// with a temporary directory as its working directory.
fs::path bin(const char* name) {
    return fs::path(OGT_BIN_DIR) / name;
}

// Takes its bytes by value, so the caller's score stays whole and only the copy is shortened. The
// count must not exceed the size, because resize would then add zero bytes instead of cutting. The
// cases below cut at 600 a score whose length table announces 733 bytes.
Bytes head(Bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// A Standard MIDI File of the second tune, as ogt midi writes it.
Bytes tune_mid() {
    // The array below holds views, not copies, so the parts stay in a named local until perform
    // has run. The copy has no bound of its own: there must be no more than eight parts. A view
    // that gets no part stays empty.
    const auto parts = ogt::samples::second_tune();
    std::array<std::string_view, 8> v;
    std::copy(parts.begin(), parts.end(), v.begin());
    return ogt::mml::write_midi(ogt::mml::perform(v));
}

// The signature and header chunk of a PNG image of 1 by 1 pixels, then its end chunk.
Bytes tiny_png() {
    // The length is given because the data holds zero bytes, at the first of which a plain string
    // literal would end. It adds up as 8 bytes of signature, 25 of header chunk (4 length, 4 type,
    // 13 data, 4 checksum) and 12 of end chunk, which has no data. It must follow any change to
    // the literal.
    const std::string png("\x89PNG\r\n\x1a\n"
                          "\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90\x77\x53\xde"
                          "\0\0\0\0IEND\xae\x42\x60\x82",
                          8 + 25 + 12);
    return to_bytes(png);
}

// A slot archive that holds a picture beside a text.
Bytes pictures28() {
    // The order of the members counts: the refusal expected below calls LOGO.PNG slot 1.
    return ogt::samples::slot_archive(ogt::slot::LAYOUT_28.slot_size,
                                      {{"LOGO.PNG", tiny_png()}, {"NOTE.TXT", to_bytes("a note")}});
}

// Each test gets an object of its own, and with it an empty directory, but the cases inside one
// test share that directory. This is why the loops over cases clear it themselves.
class ReplaceChecks : public ::testing::Test {
protected:
    // The expected messages are compared byte for byte, and how a name is shown depends on the
    // locale. Under C the byte 0x83 appears as the four characters \x83, as the last of the
    // near-miss cases expects. The setting holds for the whole process and replaces whatever the
    // caller's environment had.
    void SetUp() override { ::setenv("LC_ALL", "C", 1); }
    // The tool runs inside the temporary directory, so arguments are relative names and messages
    // repeat them without a directory that changes from run to run.
    RunResult ogt(const std::vector<std::string>& args) {
        return run_tool(bin("ogt"), args, in_dir(dir.path()));
    }
    TempDir dir;
};

// Each case runs twice on the same directory: first plainly, where the run must refuse and leave
// the archive alone, then with -f, where the same file must go in. The second run starts from the
// original archive only because the first one changed nothing.
TEST_F(ReplaceChecks, WhatDoesNotReadBackAsItsKindIsRefused) {
    const Bytes score = march_score();
    const Bytes text = march_text();
    // The score packed as literals, then a reference cut short by the end of the stream.
    Bytes damaged = PackedStream().literals(score).reference(0, 3).bytes();
    // Without its last byte the stream still decodes the literals but stops in the middle of the
    // reference, which gives the reason "ends inside a reference" and not a wrong length.
    damaged.pop_back();
    // A case chooses the archive, the bytes and the arguments; the loop supplies everything else.
    // Cases do not depend on their order, since each starts from newly written files.
    const struct {
        const char* name;
        const char* archive; // "dol", "dat" or "png": sample.dol, sample28.dat, pictures.dat
        // Written under three names in every case: new, MARCH.MLO and d/MARCH.ORM. The arguments
        // decide which of them replace reads, and the refusal must name that one.
        Bytes file;
        std::vector<std::string> args; // after "replace"; the new bytes are in "new"
        std::string err;               // the refusal, before "ARCHIVE: not changed"
    } cases[] = {
        {"an MLO score cut short, from the cut files",
         "dol",
         head(score, 600),
         {"sample.dol"},
         "MARCH.MLO: not an MLO score, as entry 1 (MARCH.MLO) is: the length table announces "
         "733 bytes, the file holds 600 (-f puts it in anyway)\n"},
        {"a score text where the MLO score belongs",
         "dol",
         text,
         {"sample.dol", "MARCH.MLO=new"},
         "new: not an MLO score, as entry 1 (MARCH.MLO) is: it is a score text (ogt mlo turns it "
         "into an MLO score) (-f puts it in anyway)\n"},
        {"a packed score where the plain one belongs, by its name too",
         "dol",
         packed_march(),
         {"sample.dol", "waltz.mlo=new"},
         "new: not an MLO score, as entry 3 (waltz.mlo) is: it is an LZSS-packed stream (ogt "
         "unpack unpacks it) (-f puts it in anyway)\n"},
        {"less than a length table",
         "dol",
         to_bytes("tiny"),
         {"sample.dol", "MARCH.MLO=new"},
         "new: not an MLO score, as entry 1 (MARCH.MLO) is: shorter than the 32-byte length "
         "table of an MLO score (4 bytes) (-f puts it in anyway)\n"},
        {"the plain score where the packed one belongs",
         "dat",
         score,
         {"sample28.dat", "MARCH.ORM=new"},
         "new: not an LZSS-packed MLO score, as slot 4 (MARCH.ORM) is: it is an MLO score that "
         "is not packed (ogt pack packs it) (-f puts it in anyway)\n"},
        {"the score text packed instead of the score",
         "dat",
         ogt::lzss::lzss_encode(text),
         {"sample28.dat", "MARCH.ORM=new"},
         "new: not an LZSS-packed MLO score, as slot 4 (MARCH.ORM) is: it decodes to 920 bytes "
         "that are no MLO score: the length table announces 31515558 bytes, the file holds "
         "920 (-f puts it in anyway)\n"},
        {"a packed score cut short",
         "dat",
         ogt::lzss::lzss_encode(head(score, 600)),
         {"sample28.dat", "MARCH.ORM=new"},
         "new: not an LZSS-packed MLO score, as slot 4 (MARCH.ORM) is: it decodes to 600 bytes "
         "that are no MLO score: the length table announces 733 bytes, the file holds 600 (-f "
         "puts it in anyway)\n"},
        {"a damaged packed stream",
         "dat",
         damaged,
         {"sample28.dat", "MARCH.ORM=new"},
         "new: not an LZSS-packed MLO score, as slot 4 (MARCH.ORM) is: damaged data: as a packed "
         "stream it ends inside a reference (-f puts it in anyway)\n"},
        // Detection, as ogt info sees the new bytes, must take them for the member's kind.
        {"a MIDI file where the packed score belongs",
         "dat",
         tune_mid(),
         {"sample28.dat", "MARCH.ORM=new"},
         "new: not an LZSS-packed MLO score, as slot 4 (MARCH.ORM) is: it is a MIDI file (ogt "
         "import turns it into a score) (-f puts it in anyway)\n"},
        {"a MIDI file where the MLO score belongs",
         "dol",
         tune_mid(),
         {"sample.dol", "MARCH.MLO=new"},
         "new: not an MLO score, as entry 1 (MARCH.MLO) is: it is a MIDI file (ogt import turns "
         "it into a score) (-f puts it in anyway)\n"},
        {"a PNG image where the packed score belongs",
         "dat",
         tiny_png(),
         {"sample28.dat", "MARCH.ORM=new"},
         "new: not an LZSS-packed MLO score, as slot 4 (MARCH.ORM) is: it is a PNG image (-f "
         "puts it in anyway)\n"},
        {"binary parts behind a length table that fits, where the MLO score belongs",
         "dol",
         as_mlo(pattern(200, 1)),
         {"sample.dol", "MARCH.MLO=new"},
         "new: not an MLO score, as entry 1 (MARCH.MLO) is: not recognised as an MLO score: "
         "eight part lengths adding up to 200 bytes, 1 part not empty, nothing after the last "
         "part, unused length bytes all 0, 87% of the parts text (-f puts it in anyway)\n"},
        {"a text where a picture belongs",
         "png",
         to_bytes("not a picture"),
         {"pictures.dat", "LOGO.PNG=new"},
         "new: not a PNG image, as slot 1 (LOGO.PNG) is: not recognised as a PNG image (-f puts "
         "it in anyway)\n"},
        {"a score text where the packed score belongs, from DIR",
         "dat",
         text,
         {"sample28.dat", "--from", "d"},
         "d/MARCH.ORM: not an LZSS-packed MLO score, as slot 4 (MARCH.ORM) is: it is a score "
         "text (ogt mlo turns it into an MLO score) (-f puts it in anyway)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This removes the temporary directory itself, and creating d below it brings both back.
        // Without it, the archive that the previous case changed with -f and its loose files would
        // still be there.
        fs::remove_all(dir.path());
        fs::create_directories(dir / "d");
        // As a std::string the comparisons below look at the characters; two const char pointers
        // would be compared as addresses.
        const std::string kind = c.archive;
        // Whatever is neither "dol" nor "dat" falls through to the picture archive, here and in
        // the choice of its bytes below, so the two chains must agree.
        const std::string archive = kind == "dol"   ? "sample.dol"
                                    : kind == "dat" ? "sample28.dat"
                                                    : "pictures.dat";
        // Kept in memory as the reference for both runs: the refused one must leave exactly these
        // bytes, the forced one must not.
        const Bytes original = kind == "dol"   ? sample_dol()
                               : kind == "dat" ? sample28()
                                               : pictures28();
        write_file(dir / archive, original);
        write_file(dir / "new", c.file);
        write_file(dir / "MARCH.MLO", c.file); // beside sample.dol, as the cutter writes it
        // Only a run with --from d takes this one. When an argument names new for a member, the
        // copies beside the archive and in d stay out of it: the refusal for waltz.mlo=new has no
        // line about MARCH.MLO.
        write_file(dir / "d" / "MARCH.ORM", c.file);
        std::vector<std::string> args{"replace"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = ogt(args);
        // A refused file gives 1; the command line itself was understood. Bad option values give 2
        // in the tests of --meter and --pickup.
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "");
        // The whole error output is compared, so a second complaint or a stray warning fails the
        // case as well. The reason comes first, the line about the archive last.
        EXPECT_EQ(r.err, c.err + archive + ": not changed\n");
        EXPECT_EQ(read_file(dir / archive), original);

        // -f puts it in as it is, with the reason as a warning.
        args.insert(args.begin() + 1, "-f");
        // The option goes in directly after the command name: {"replace", "sample.dol"} becomes
        // {"replace", "-f", "sample.dol"}. Everything else, the files included, is as in the run
        // before.
        const RunResult forced = ogt(args);
        EXPECT_EQ(forced.exit_code, 0) << forced.err;
        // Each reason above starts with "not " after the file name, so this one piece fits them
        // all: "new: not an MLO score" turns into "new: warning: not an MLO score". A new case
        // whose reason starts otherwise would fail here.
        EXPECT_NE(forced.err.find(": warning: not "), std::string::npos) << forced.err;
        // This shows only that something was written, not what. It holds because the file of each
        // case differs from the member it replaces; a case that puts back equal bytes could not
        // pass.
        EXPECT_NE(read_file(dir / archive), original);
    }
}

// What ogt knows nothing about goes back as it is; a score that reads back goes back too.
TEST_F(ReplaceChecks, WhatReadsBackGoesBack) {
    // The archives are written once and the runs follow one another, so the third works on the
    // sample28.dat that the second has already changed.
    write_file(dir / "sample.dol", sample_dol());
    write_file(dir / "sample28.dat", sample28());
    const Bytes other_score = ogt::samples::mlo_score(ogt::samples::second_tune());
    write_file(dir / "score", other_score);
    write_file(dir / "packed", ogt::lzss::lzss_encode(other_score));
    // Put in for FIELD.DAT and TITLE.PIC, members that are not held to a kind. README.TXT likewise
    // takes a score in the last run, while the two MARCH members get a score in the form each must
    // have, plain or packed.
    write_file(dir / "random", pattern(3000, 9));
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"replace", "-q", "sample.dol", "MARCH.MLO=score", "FIELD.DAT=random"},
             {"replace", "-q", "sample28.dat", "MARCH.ORM=packed", "TITLE.PIC=random"},
             {"replace", "-q", "sample28.dat", "README.TXT=score"},
         }) {
        // In every argument list index 2 is the archive, behind the command and -q, which is what
        // the failure messages print.
        const RunResult r = ogt(args);
        EXPECT_EQ(r.exit_code, 0) << args[2] << ": " << r.err;
        EXPECT_EQ(r.err, "") << args[2];
    }
}

// A file that replace would pass over though it is plainly meant for a member.
TEST_F(ReplaceChecks, NearMissesAreRefusedAndStraysNamed) {
    using std::chrono::milliseconds;
    using std::chrono::minutes;
    // The two scores stand for the state of a member: this one goes under the names of files that
    // need no change, the other is mostly the edited version that should reach the archive.
    const Bytes waltz = ogt::samples::mlo_score(ogt::samples::second_tune());
    const Bytes edited = ogt::samples::mlo_score(ogt::samples::first_tune());
    // The name is relative to the temporary directory and may begin with d/, which exists by then.
    // The age is counted back from the moment of writing, so a smaller age means a newer file: 60
    // minutes is newer than the archives, 240 is older.
    struct File {
        std::string name;
        Bytes bytes;
        // Milliseconds, so that a case can set two files less than a second apart: 60 minutes less
        // 400 ms is the newer by 0.4 seconds, and must still count as newer. Whole minutes convert
        // to this type by themselves.
        milliseconds age; // the archives are 180 minutes old
    };
    const struct {
        const char* name;
        std::vector<File> files;
        // The position of the archive is a rule for new cases: the loop takes the last argument as
        // the file to read before and after the run.
        std::vector<std::string> args; // after "replace -q"; the archive last
        int exit_code;
        std::string err;
    } cases[] = {
        {"another case beside a trailing archive",
         {{"waltz.mlo", waltz, minutes(170)}, {"waltz.MLO", edited, minutes(60)}},
         {"sample.dol"},
         1,
         "waltz.MLO: no member of that name; the archive holds waltz.mlo (-f passes it over)\n"
         "sample.dol: not changed\n"},
        {"another case in DIR",
         {{"d/march.mlo", edited, minutes(60)}},
         {"--from", "d", "sample.dol"},
         1,
         "d/march.mlo: no member of that name; the archive holds MARCH.MLO (-f passes it over)\n"
         "sample.dol: not changed\n"},
        {"-f passes it over",
         {{"d/march.mlo", edited, minutes(60)}},
         {"-f", "--from", "d", "sample.dol"},
         0,
         "d/march.mlo: warning: no member of that name; the archive holds MARCH.MLO; not put "
         "back (-f)\n"},
        {"a file newer than the archive that no member has",
         {{"d/MARCH.MLO.new", edited, minutes(60)}},
         {"--from", "d", "sample.dol"},
         0,
         "d/MARCH.MLO.new: warning: newer than the archive, and no member has this name; not put "
         "back\n"},
        {"an older one is not named",
         {{"d/MARCH.MLO.old", edited, minutes(240)}},
         {"--from", "d", "sample.dol"},
         0,
         ""},
        {"beside the archive only names the cutter writes count",
         {{"notes.txt", edited, minutes(60)}, {"waltz.tempo.mlo", waltz, minutes(60)}},
         {"sample.dol"},
         0,
         "waltz.tempo.mlo: warning: newer than the archive, and no member has this name; not put "
         "back\n"},
        {"a text newer than the score it leads back to",
         {{"d/MARCH.MLO", edited, minutes(120)}, {"d/MARCH.MLO.txt", march_text(), minutes(60)}},
         {"--from", "d", "sample.dol"},
         0,
         "d/MARCH.MLO.txt: warning: newer than d/MARCH.MLO, the file that goes back into the "
         "archive: a change in it arrives only through ogt mlo\n"},
        {"a text saved less than a second after its score",
         {{"d/MARCH.MLO", edited, minutes(60)},
          {"d/MARCH.MLO.txt", march_text(), minutes(60) - milliseconds(400)}},
         {"--from", "d", "sample.dol"},
         0,
         "d/MARCH.MLO.txt: warning: newer than d/MARCH.MLO, the file that goes back into the "
         "archive: a change in it arrives only through ogt mlo\n"},
        {"a text turned back already",
         {{"d/MARCH.MLO", edited, minutes(60)}, {"d/MARCH.MLO.txt", march_text(), minutes(120)}},
         {"--from", "d", "sample.dol"},
         0,
         ""},
        {"a text of a packed member, two steps from it",
         {{"d/MARCH.ORM.unpacked.txt", march_text(), minutes(60)}},
         {"--from", "d", "sample28.dat"},
         0,
         "d/MARCH.ORM.unpacked.txt: warning: leads back to d/MARCH.ORM, which is missing, the "
         "file that goes back into the archive: a change in it arrives only through ogt mlo and "
         "ogt pack\n"},
        // 0x83 0x41 is ア, 0x83 0x61 ャ: the second byte of a character has no case.
        {"no case in the second byte of a double-byte character",
         {{"d/\x83\x61.DAT", to_bytes("small ya"), minutes(60)}},
         {"--format", "slot28", "--from", "d", "names"},
         0,
         "d/\\x83a.DAT: warning: newer than the archive, and no member has this name; not put "
         "back\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Leftovers matter here more than elsewhere: a file of an earlier case that is newer than
        // the archive would bring a warning of its own into the next one.
        fs::remove_all(dir.path());
        fs::create_directories(dir / "d");
        // All three are written for every case, though a run names only one of them. They share
        // one age, so the ages in the cases mean the same whichever archive is used.
        const std::vector<File> archives{
            {"sample.dol", sample_dol(), minutes(180)},
            {"sample28.dat", sample28(), minutes(180)},
            {"names",
             ogt::samples::slot_archive(ogt::slot::LAYOUT_28.slot_size,
                                        {{"\x83\x41.DAT", to_bytes("big a")}}),
             minutes(180)}};
        // The archives come first, then the files of the case, and both go through the same
        // writing and dating.
        for (const std::vector<File>& files : {archives, c.files}) {
            for (const File& f : files) {
                write_file(dir / f.name, f.bytes);
                // Must follow the write, which sets the time to the present. The time comes from
                // the clock of file_time_type because last_write_time takes a point on that clock,
                // which need not be that of system_clock.
                fs::last_write_time(dir / f.name, fs::file_time_type::clock::now() - f.age);
            }
        }
        // Read after all files are in place and before the tool runs, so it is the state that a
        // refused run has to leave.
        const Bytes before = read_file(dir / c.args.back());
        std::vector<std::string> args{"replace", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = ogt(args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        if (c.exit_code != 0) {
            // Checked for refusals only. With exit code 0 the archive may rightly differ, as when
            // the edited d/MARCH.MLO goes in and only its newer text is warned about.
            EXPECT_EQ(read_file(dir / c.args.back()), before);
        }
    }
}

} // namespace
