// TLVSPLIT and ORMSPLIT as real executables: console lines, member files, bad input.
#include "splitter/splitter_command.hpp"
#include "tests/slot/slot_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ogt::splitter;
using namespace ogt::slot;
using namespace ogt::test;

// Each build with its fixed texts, written out so that a changed word fails a test.
struct Tool {
    // File name of the executable under OGT_BIN_DIR, which also serves as the suffix of the
    // generated test names.
    const char* exe;
    // Supplies the slot layout, so a test can build archives that match the executable it runs.
    const SplitterBuild* build;
    const char* banner;
    const char* usage;
};

// GoogleTest finds this overload by argument-dependent lookup and names the tool in failure
// messages instead of dumping the struct's bytes.
void PrintTo(const Tool& t, std::ostream* os) {
    *os << t.exe;
}

// GoogleTest builds a new fixture object for each test, so each one starts with an empty `dir`.
// The tool runs with that directory as its current one, which lets tests use bare file names and
// compare whole listings.
class SplitterTool : public ::testing::TestWithParam<Tool> {
protected:
    const SplitterBuild& build() const { return *GetParam().build; }
    const SlotLayout& layout() const { return build().layout; }
    std::filesystem::path exe() const {
        return std::filesystem::path(OGT_BIN_DIR) / GetParam().exe;
    }

    RunResult run(const std::vector<std::string>& args) const {
        return run_tool(exe(), args, in_dir(dir.path()));
    }
    // Expected text from the banner to the blank line before the first member. `size` is the
    // length of the archive file, not of its members.
    std::string header(const std::string& name, std::size_t size) const {
        return std::string(GetParam().banner) + "filename: " + name +
               "\nfile_size: " + std::to_string(size) + " bytes\n\n";
    }
    void write_archive(const SlotArchive& a, const std::string& name = "ARC.DAT") const {
        write_file(dir / name, a.bytes());
    }

    TempDir dir;
};

namespace fs = std::filesystem;

TEST_P(SplitterTool, NoArgumentsPrintsBannerAndUsageOnly) {
    const RunResult r = run({});
    EXPECT_EQ(r.out, std::string(GetParam().banner) + GetParam().usage);
    EXPECT_EQ(r.exit_code, EXIT_USAGE);
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

// When the archive cannot be opened, the error follows the banner directly, with no filename line.
// Compare ArchiveThatCannotBeSizedIsAnErrorNotComplete, where opening works and that line does
// appear.
TEST_P(SplitterTool, MissingArchiveIsReported) {
    const RunResult r = run({"X.DAT"});
    EXPECT_EQ(r.out, std::string(GetParam().banner) + "error: can't open X.DAT\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST_P(SplitterTool, WorkedTitleLineAndExactMemberBytes) {
    SlotArchive a(layout());
    const Bytes data = pattern(255, 3);
    // The slot stores length + 1, here 256, and the tool takes 1 off again: 0x0100 + 255 gives the
    // end 01FF, one past the last byte. The gap between the first slot and 0x0100 is zero-filled,
    // so the second slot acts as the end mark.
    a.member(0, "TITLE.PIC", 0x0100, data);
    write_archive(a);
    const RunResult r = run({"ARC.DAT"});
    EXPECT_EQ(r.out, header("ARC.DAT", a.bytes().size()) +
                         "0001 : TITLE.PIC 0100-01FF (255) .\n\ncomplete.\n");
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "TITLE.PIC"), data);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"ARC.DAT", "TITLE.PIC"}));
}

TEST_P(SplitterTool, EmptyArchive) {
    // The file has no bytes at all, so not even one slot can be read; that still counts as a
    // complete run.
    write_archive(SlotArchive(layout()));
    const RunResult r = run({"ARC.DAT"});
    EXPECT_EQ(r.out, header("ARC.DAT", 0) + "\ncomplete.\n");
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"ARC.DAT"});
}

TEST_P(SplitterTool, SkippedSlotsKeepNumbersAndEndMarkStopsTheWalk) {
    SlotArchive a(layout());
    a.reserve(a.directory_end());
    a.member(0, "A.DAT", 0x2000, pattern(10, 1));
    // A first name byte of 0xFF marks a slot to pass over without a line. Its number is still used
    // up, which is why C.DAT is listed as 0003 and not 0002.
    a.set_slot(1, make_slot(layout(), "\xFF", 5, 0x2100));
    a.member(2, "C.DAT", 0x2100, pattern(3, 2));
    a.set_slot(3, Bytes(layout().slot_size, 0));     // end mark
    a.member(4, "AFTER.DAT", 0x2200, pattern(4, 3)); // never read
    write_archive(a);
    const RunResult r = run({"ARC.DAT"});
    EXPECT_EQ(r.out, header("ARC.DAT", a.bytes().size()) + "0001 : A.DAT 2000-200A (10) .\n"
                                                           "0003 : C.DAT 2100-2103 (3) .\n"
                                                           "\ncomplete.\n");
    // The listing shows that neither the skipped slot nor the one behind the end mark produced a
    // file.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.DAT", "ARC.DAT", "C.DAT"}));
}

TEST_P(SplitterTool, FullDirectoryOfTwoHundredFiftyFiveMembers) {
    SlotArchive a(layout());
    std::string expected = "";
    // Slot i points at byte i of one shared data block and stores size 2, so it yields 1 byte. The
    // block starts above the directory: 255 slots of 28 bytes end at 0x1BE4, and the extra entry
    // placed there ends at 0x1C00.
    const std::uint16_t data_at = 0x2000;
    for (std::size_t i = 0; i < 255; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "M%03zu", i + 1);
        a.set_slot(i, make_slot(layout(), name, 2, static_cast<std::uint16_t>(data_at + i)));
        char line[64];
        std::snprintf(line, sizeof line, "%04zu : %s %04zX-%04zX (1) .\n", i + 1, name, data_at + i,
                      data_at + i + 1);
        expected += line;
    }
    // What follows the 255th entry looks like a slot but is never read as one.
    a.put(a.directory_end(), make_slot(layout(), "EXTRA", 2, data_at));
    a.put(data_at, pattern(255, 0));
    write_archive(a);
    const RunResult r = run({"ARC.DAT"});
    EXPECT_EQ(r.out, header("ARC.DAT", a.bytes().size()) + expected + "\ncomplete.\n");
    // 255 members and the archive itself.
    EXPECT_EQ(list_dir(dir.path()).size(), 256U);
    // The last member holds byte 254 of the block: 7 * 254 = 1778, which is 242 modulo 256.
    EXPECT_EQ(read_file(dir / "M255"), Bytes{pattern(255, 0)[254]});
}

TEST_P(SplitterTool, ChunkDotsAndFinalPiece) {
    struct Case {
        std::size_t length;
        std::string dots;
    };
    // A dot is printed for a 32768-byte chunk that has more data behind it, and one more for the
    // final piece, which may be empty. So 32768 bytes give one dot in all and 32769 give two.
    // 65534 is the longest member a slot can state, since its stored size is then 65535.
    const Case cases[] = {{0, ""}, {1, ""}, {32768, ""}, {32769, "."}, {65534, "."}};
    for (const Case& c : cases) {
        // A directory of its own keeps the M.BIN of an earlier case from passing as this one's
        // result.
        TempDir d;
        SlotArchive a(layout());
        const Bytes data = pattern(c.length, 9);
        a.reserve(a.directory_end());
        a.member(0, "M.BIN", 0x0100, data);
        write_file(d / "ARC.DAT", a.bytes());
        const RunResult r = run_tool(exe(), {"ARC.DAT"}, in_dir(d.path()));
        char line[80];
        // The end address is not cut to 16 bits: for 65534 bytes it is 0x100 + 0xFFFE = 0x100FE,
        // printed with five digits.
        std::snprintf(line, sizeof line, "0001 : M.BIN 0100-%04zX (%zu) ", 0x100 + c.length,
                      c.length);
        EXPECT_EQ(r.out, header("ARC.DAT", a.bytes().size()) + line + c.dots + ".\n\ncomplete.\n")
            << c.length;
        EXPECT_EQ(read_file(d / "M.BIN"), data) << c.length;
    }
}

TEST_P(SplitterTool, DestDirIsAPlainPrefix) {
    SlotArchive a(layout());
    a.member(0, "A.DAT", 0x1000, pattern(5, 5));
    write_archive(a);
    std::filesystem::create_directory(dir / "OUT");

    // The second argument is put in front of the member name with no separator, so "OUT" gives
    // OUTA.DAT beside the directory and leaves the directory empty.
    RunResult r = run({"ARC.DAT", "OUT"});
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "OUTA.DAT"), pattern(5, 5));
    EXPECT_TRUE(list_dir(dir / "OUT").empty());

    // With the slash supplied by the caller, the same joining lands inside the directory.
    r = run({"ARC.DAT", "OUT/"});
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "OUT" / "A.DAT"), pattern(5, 5));

    // Three or more arguments: the members go to the current directory.
    std::filesystem::remove(dir / "A.DAT");
    // OUT2 does not exist, so the run could not complete if the second argument were still used as
    // the prefix.
    r = run({"ARC.DAT", "OUT2/", "more"});
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "A.DAT"), pattern(5, 5));
}

TEST_P(SplitterTool, LaterMemberOfTheSameNameReplacesTheEarlier) {
    SlotArchive a(layout());
    a.member(0, "SAME", 0x1000, pattern(100, 1));
    a.member(1, "SAME", 0x1100, pattern(7, 2));
    write_archive(a);
    // If the old file were overwritten in place without being cut, its tail would remain behind
    // the 7 bytes of the second member.
    write_file(dir / "SAME", pattern(5000, 0)); // longer than both
    const RunResult r = run({"ARC.DAT"});
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "SAME"), pattern(7, 2));
}

TEST_P(SplitterTool, UncreatableThirdMemberStopsTheRunAndKeepsTheFirstTwo) {
    SlotArchive a(layout());
    a.member(0, "ONE", 0x1000, pattern(4, 1));
    a.member(1, "TWO", 0x1010, pattern(5, 2));
    a.member(2, "THREE", 0x1020, pattern(6, 3));
    a.member(3, "FOUR", 0x1030, pattern(7, 4));
    write_archive(a);
    std::filesystem::create_directory(dir / "THREE"); // "wb+" cannot create it
    const RunResult r = run({"ARC.DAT"});
    // The listing part of a line comes before the attempt to create the file, so the error ends up
    // on the same line. The run stops there: no closing "complete." and no attempt at FOUR.
    EXPECT_EQ(r.out, header("ARC.DAT", a.bytes().size()) +
                         "0001 : ONE 1000-1004 (4) .\n"
                         "0002 : TWO 1010-1015 (5) .\n"
                         "0003 : THREE 1020-1026 (6) error: can't write THREE\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_EQ(read_file(dir / "ONE"), pattern(4, 1));
    EXPECT_EQ(read_file(dir / "TWO"), pattern(5, 2));
    EXPECT_FALSE(std::filesystem::exists(dir / "FOUR"));
}

TEST_P(SplitterTool, UnsafeNamesAreListedAndPassedOver) {
    // TLVSPLIT's first-byte test ends the directory on "." and "/", so those names start with
    // a letter there; the 28-byte layout takes them as they are.
    const bool letters_only = layout().name_check;
    const std::vector<std::string> names =
        letters_only ? std::vector<std::string>{"a/b", "b\\c", "C:X", "Z..\\x", "a/../../e"}
                     : std::vector<std::string>{"../esc", "/abs", "a\\b", "C:X", ".", ".."};
    SlotArchive a(layout());
    // The archive's size is not known until the members are in, so 0 stands in for it and is
    // replaced further down.
    std::string expected = header("ARC.DAT", 0);
    std::uint16_t off = 0x1000;
    for (std::size_t i = 0; i < names.size(); ++i, off += 0x10) {
        a.member(i, names[i], off, pattern(3, 1));
        char line[64];
        std::snprintf(line, sizeof line, "%04zu : %s %04X-%04X (3) ", i + 1, names[i].c_str(), off,
                      off + 3);
        expected += std::string(line) + "skipped: unsafe member name\n";
    }
    // An ordinary member after the refused ones shows that a skip does not end the walk or change
    // the exit code.
    a.member(names.size(), "OK.DAT", off, pattern(3, 2));
    write_archive(a);
    // Running one level down gives "../esc" a place to land inside the test's own directory, where
    // the listing of `dir` would reveal it.
    std::filesystem::create_directory(dir / "sub");
    const RunResult r = run_tool(exe(), {"../ARC.DAT"}, in_dir(dir / "sub"));
    // The header was built for a bare archive name, so the part before "file_size" is rebuilt with
    // the path the tool is really given.
    expected = std::string(GetParam().banner) + "filename: ../ARC.DAT\n" +
               expected.substr(expected.find("file_size"));
    // The first "0 bytes" is the one in the size line, and only its digit is replaced.
    expected.replace(expected.find("0 bytes"), 1, std::to_string(a.bytes().size()));
    EXPECT_TRUE(r.out.starts_with(expected)) << r.out;
    EXPECT_TRUE(r.out.ends_with(" (3) .\n\ncomplete.\n")) << r.out;
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"ARC.DAT", "sub"}));
    EXPECT_EQ(list_dir(dir / "sub"), std::vector<std::string>{"OK.DAT"});
}

TEST_P(SplitterTool, DoubleByteNamesWhoseSecondByteIsABackslashAreWritten) {
    // Code page 932: ソ 83 5C, 表 95 5C, 能 94 5C. TLVSPLIT's first-byte test wants a letter
    // in front.
    const std::string lead = layout().name_check ? "A" : "";
    // In these names the byte 5C is the second half of a character. A check that looks at single
    // bytes would take it for a path separator and refuse the member.
    const std::vector<std::string> names = {lead + "\x83\x5C\x83\x74\x83\x67.BIN",
                                            lead + "\x95\x5C\x8E\xA6.dol",
                                            lead + "\x94\x5C\x97\xCD.DAT"};
    SlotArchive a(layout());
    std::uint16_t off = 0x1000;
    for (std::size_t i = 0; i < names.size(); ++i, off += 0x10) {
        a.member(i, names[i], off, pattern(3, static_cast<std::uint8_t>(i + 1)));
    }
    write_archive(a);
    const RunResult r = run({"ARC.DAT"});
    // A refused member would still leave the run complete, so the absence of "skipped" has to be
    // tested separately.
    EXPECT_EQ(r.out.find("skipped"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("complete.\n")) << r.out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(read_file(dir / names[i]), pattern(3, static_cast<std::uint8_t>(i + 1)));
    }
}

TEST_P(SplitterTool, MemberNamedLikeTheArchiveNeverEmptiesIt) {
    SlotArchive a(layout());
    // Creating this member in the current directory would replace the very file being read, and
    // NEXT, which comes later in the directory, would be lost with it.
    a.member(0, "ARC.DAT", 0x1000, pattern(3, 1));
    a.member(1, "NEXT", 0x1010, pattern(4, 2));
    write_archive(a);
    const Bytes before = a.bytes();
    const RunResult r = run({"ARC.DAT"});
    // The member is listed as usual and then passed over with a reason; the walk goes on to the
    // next slot.
    EXPECT_EQ(r.out,
              header("ARC.DAT", before.size()) +
                  "0001 : ARC.DAT 1000-1003 (3) skipped: member would overwrite the archive\n"
                  "0002 : NEXT 1010-1014 (4) .\n\ncomplete.\n");
    EXPECT_EQ(read_file(dir / "ARC.DAT"), before);
    EXPECT_EQ(read_file(dir / "NEXT"), pattern(4, 2));
}

TEST_P(SplitterTool, ArchiveEndingInsideTheDirectoryEndsTheWalk) {
    // Members may point anywhere, the directory itself included.
    SlotArchive a(layout());
    // Stored size 3 means 2 bytes from offset 0, which are the slot's own name field: 'A' and a
    // zero. B stores 2 and so takes the single zero byte at offset 1.
    a.set_slot(0, make_slot(layout(), "A", 3, 0));
    a.set_slot(1, make_slot(layout(), "B", 2, 1));
    // Cut the archive inside slot 3; the stale slot buffer must not be decoded again.
    Bytes bytes = a.bytes();
    bytes.resize(2 * layout().slot_size + 5);
    // A letter as first byte makes the 5-byte remnant look like a member. Left at zero it would
    // pass for an end mark, and the test could not tell a short slot from a regular end.
    bytes[2 * layout().slot_size] = 'Q';
    write_file(dir / "ARC.DAT", bytes);
    const RunResult r = run({"ARC.DAT"});
    EXPECT_EQ(r.out, header("ARC.DAT", bytes.size()) + "0001 : A 0000-0002 (2) .\n" +
                         "0002 : B 0001-0002 (1) .\n\ncomplete.\n");
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "A"), (Bytes{'A', 0}));
    EXPECT_EQ(read_file(dir / "B"), Bytes{0});
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A", "ARC.DAT", "B"}));
}

TEST_P(SplitterTool, MemberRunningPastTheEndGetsOnlyTheBytesThatExist) {
    SlotArchive a(layout());
    a.reserve(a.directory_end());
    a.set_slot(0, make_slot(layout(), "SHORT", 40001, 0x2000)); // 40000 bytes asked
    // LATER has its data below 0x2000, so it could be extracted whole; its absence shows that the
    // run stopped at SHORT.
    a.member(1, "LATER", 0x1F00, pattern(2, 1));
    Bytes bytes = a.bytes();
    // 34000 bytes are one chunk of 32768 and 1232 more. The expected line therefore has the dot of
    // the full chunk but not the final one, and its end is 0x2000 + 40000 = 0xBC40, from the
    // stated length and not the real one.
    const Bytes data = pattern(34000, 4); // a full chunk and a bit
    bytes.resize(0x2000);
    bytes.insert(bytes.end(), data.begin(), data.end());
    write_file(dir / "ARC.DAT", bytes);
    const RunResult r = run({"ARC.DAT"});
    EXPECT_EQ(r.out, header("ARC.DAT", bytes.size()) +
                         "0001 : SHORT 2000-BC40 (40000) .error: can't read SHORT\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    // Bytes that exist are kept even though the run fails. A read error is treated differently: in
    // SplitterReadFailures the old file stays.
    EXPECT_EQ(read_file(dir / "SHORT"), data);
    EXPECT_FALSE(std::filesystem::exists(dir / "LATER"));
}

TEST_P(SplitterTool, StoredSizeZeroIsListedWrappedAndWrittenEmpty) {
    SlotArchive a(layout());
    // Taking 1 off a stored 0 wraps in 32 bits to 4294967295, and 0x0100 plus that wraps to
    // 0x00FF, which gives an end below the start. The file comes out empty and the walk continues.
    a.set_slot(0, make_slot(layout(), "ZERO", 0, 0x0100));
    a.member(1, "NEXT", 0x0200, pattern(2, 1));
    write_archive(a);
    const RunResult r = run({"ARC.DAT"});
    EXPECT_EQ(r.out, header("ARC.DAT", a.bytes().size()) +
                         "0001 : ZERO 0100-00FF (4294967295) .\n"
                         "0002 : NEXT 0200-0202 (2) .\n\ncomplete.\n");
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_TRUE(read_file(dir / "ZERO").empty());
}

TEST_P(SplitterTool, WhatStandsAtAMemberNameIsReplacedNeverWrittenThrough) {
    fs::create_directory(dir / "v");
    fs::create_directory(dir / "o");
    write_file(dir / "v" / "t", "victim");
    write_file(dir / "v" / "h", "other name");
    // A relative link target is resolved from the link's own directory, so this one reaches v/t.
    // Writing through it would destroy "victim".
    fs::create_symlink("../v/t", dir / "o" / "S.BIN");
    // Opening this link for writing would create v/new, which the listing of v would show.
    fs::create_symlink("../v/new", dir / "o" / "D.BIN"); // dangling
    // Both names share one file, so cutting or rewriting H.BIN in place would change v/h as well.
    fs::create_hard_link(dir / "v" / "h", dir / "o" / "H.BIN");
    SlotArchive a(layout());
    a.member(0, "S.BIN", 0x1000, pattern(40, 1));
    a.member(1, "D.BIN", 0x1100, pattern(41, 2));
    a.member(2, "H.BIN", 0x1200, pattern(42, 3));
    write_archive(a);

    const RunResult r = run({"ARC.DAT", "o/"});
    EXPECT_TRUE(r.out.ends_with("\ncomplete.\n")) << r.out;
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    // Nothing outside o/ changed, and o/ holds the three members as regular files.
    EXPECT_EQ(list_dir(dir / "v"), (std::vector<std::string>{"h", "t"}));
    EXPECT_EQ(read_text(dir / "v" / "t"), "victim");
    EXPECT_EQ(read_text(dir / "v" / "h"), "other name");
    EXPECT_EQ(list_dir(dir / "o"), (std::vector<std::string>{"D.BIN", "H.BIN", "S.BIN"}));
    for (const char* name : {"S.BIN", "D.BIN", "H.BIN"}) {
        // symlink_status looks at the entry itself. The plain status call follows links and would
        // accept a link to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "o" / name))) << name;
    }
    EXPECT_EQ(read_file(dir / "o" / "S.BIN"), pattern(40, 1));
    EXPECT_EQ(read_file(dir / "o" / "D.BIN"), pattern(41, 2));
    EXPECT_EQ(read_file(dir / "o" / "H.BIN"), pattern(42, 3));
}

TEST_P(SplitterTool, FifoAtAMemberNameIsNeverWrittenInto) {
    ASSERT_EQ(::mkfifo((dir / "F.BIN").c_str(), 0600), 0);
    SlotArchive a(layout());
    a.member(0, "F.BIN", 0x1000, pattern(40, 1));
    a.member(1, "LATER", 0x1100, pattern(4, 2));
    write_archive(a);
    RunOptions options = in_dir(dir.path());
    // Opening a named pipe for writing blocks while nobody reads it. The timeout turns such a hang
    // into a failed check.
    options.timeout_seconds = 20;
    const RunResult r = run_tool(exe(), {"ARC.DAT"}, options);
    EXPECT_FALSE(r.timed_out);
    // A pipe is not replaced as a link is: the member counts as unwritable, the run ends, and the
    // pipe is still there afterwards.
    EXPECT_EQ(r.out, header("ARC.DAT", a.bytes().size()) +
                         "0001 : F.BIN 1000-1028 (40) error: can't write F.BIN\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_TRUE(fs::is_fifo(dir / "F.BIN"));
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"ARC.DAT", "F.BIN"}));
}

TEST_P(SplitterTool, AMemberThatCannotBeWrittenLeavesTheOldFileWhole) {
    SlotArchive a(layout());
    a.reserve(a.directory_end());
    a.member(0, "OK.BIN", 0x2000, pattern(100, 1));
    a.member(1, "SONG.MLO", 0x3000, pattern(40000, 2));
    write_archive(a);
    write_file(dir / "SONG.MLO", "the user's own edit");
    RunOptions limited = in_dir(dir.path());
    // The limit lets the 100-byte member through and stops the 40000-byte one partway. It applies
    // to the tool's process alone, so the test itself can write the larger archive beforehand.
    limited.file_limit = 20000; // a full disk, as the file size limit makes it
    const RunResult r = run_tool(exe(), {"ARC.DAT"}, limited);
    EXPECT_EQ(r.out, header("ARC.DAT", a.bytes().size()) + "0001 : OK.BIN 2000-2064 (100) .\n" +
                         "0002 : SONG.MLO 3000-CC40 (40000) .error: can't write SONG.MLO\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_EQ(read_text(dir / "SONG.MLO"), "the user's own edit");
    EXPECT_EQ(read_file(dir / "OK.BIN"), pattern(100, 1));
    // No partly written file may remain under any other name.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"ARC.DAT", "OK.BIN", "SONG.MLO"}));
}

TEST_P(SplitterTool, ParallelRunsIntoOneDirectoryLeaveWholeMembers) {
    // Ten archives, each holding a member of one name in every one of 20 slots, with content
    // of its own; ten runs at once write into one directory.
    constexpr std::size_t RUNS = 10;
    constexpr std::size_t SLOTS = 20;
    // Stored as 65535, the largest value the field holds. A member this long takes more than one
    // chunk, which gives a half-written file a chance to be seen.
    constexpr std::size_t SIZE = 65534;
    fs::create_directory(dir / "out");
    std::vector<Bytes> contents;
    for (std::size_t k = 0; k < RUNS; ++k) {
        // The seeds run from 1 to 154 without repeating, so the contents differ between archives
        // and a mixture of two matches none of them.
        contents.push_back(pattern(SIZE, static_cast<std::uint8_t>(17 * k + 1)));
        SlotArchive a(layout());
        for (std::size_t i = 0; i < SLOTS; ++i) {
            // All slots share one name and one data block, so a single run writes BIG.BIN 20 times
            // and the replacements overlap with those of other runs.
            a.set_slot(i, make_slot(layout(), "BIG.BIN", SIZE + 1, 0x2000));
        }
        a.put(0x2000, contents.back());
        write_file(dir / ("ARC" + std::to_string(k)), a.bytes());
    }
    std::vector<std::future<RunResult>> runs;
    for (std::size_t k = 0; k < RUNS; ++k) {
        // The async policy is needed: a deferred task never reports ready, so the loop below would
        // not end. `k` is captured by value because the loop goes on changing it.
        runs.push_back(std::async(std::launch::async, [this, k] {
            return run({"ARC" + std::to_string(k), "out/"});
        }));
    }
    // While they run, BIG.BIN is looked at again and again: whenever it is there, it is one
    // archive's whole member.
    const auto whole = [&](const Bytes& b) {
        return std::find(contents.begin(), contents.end(), b) != contents.end();
    };
    std::size_t looks = 0;
    std::size_t torn = 0;
    const auto running = [&] {
        return std::any_of(runs.begin(), runs.end(), [](const std::future<RunResult>& f) {
            return f.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        });
    };
    while (running()) {
        std::error_code ec;
        if (fs::exists(dir / "out" / "BIG.BIN", ec)) {
            try {
                // Counted before the read, so a look that finds the file gone is included in the
                // total but is not torn.
                ++looks;
                torn += whole(read_file(dir / "out" / "BIG.BIN")) ? 0 : 1;
            } catch (const std::runtime_error&) {
                // Gone between the test and the open.
            }
        }
    }
    for (auto& f : runs) {
        const RunResult r = f.get();
        EXPECT_EQ(r.exit_code, EXIT_COMPLETE) << r.out;
    }
    EXPECT_EQ(torn, 0U) << "of " << looks << " looks at BIG.BIN";
    // Temporary files left by any of the ten runs would appear here.
    EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"BIG.BIN"});
    EXPECT_TRUE(whole(read_file(dir / "out" / "BIG.BIN")));
}

TEST_P(SplitterTool, ArchiveThatCannotBeSizedIsAnErrorNotComplete) {
    // A named pipe with a whole archive waiting in it: it cannot be sized or sought.
    SlotArchive a(layout());
    a.member(0, "A.DAT", 0x1000, pattern(5, 1));
    // The write below happens before any reader runs, so an archive larger than the pipe's buffer
    // would block the test itself.
    ASSERT_LT(a.bytes().size(), 60000U); // fits the pipe's buffer
    ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0600), 0);
    // Opening for both reading and writing does not wait for a partner on Linux. As a writer stays
    // open, a tool that read on to the end would hang, which the timeout catches.
    const int fd = ::open((dir / "PIPE").c_str(), O_RDWR); // keeps the pipe open both ways
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, a.bytes().data(), a.bytes().size()),
              static_cast<ssize_t>(a.bytes().size()));
    RunOptions options = in_dir(dir.path());
    options.timeout_seconds = 20;
    const RunResult r = run_tool(exe(), {"PIPE"}, options);
    ::close(fd);
    // The pipe can be opened, so the filename line is printed; sizing fails next, and no size line
    // follows.
    EXPECT_EQ(r.out, std::string(GetParam().banner) + "filename: PIPE\nerror: can't read PIPE\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"PIPE"});
}

const SplitterBuild* const kTlv = &TLVSPLIT_BUILD;
const SplitterBuild* const kOrm = &ORMSPLIT_BUILD;
// Runs each TEST_P above once per executable. The lambda's result becomes part of the test name,
// where GoogleTest accepts letters, digits and underscores but no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Builds, SplitterTool,
    ::testing::Values(Tool{"TLVSPLIT", kTlv, "TLVSPLIT - slot archive splitter (26-byte slots)\n",
                           "usage: TLVSPLIT <filename> <dest_dir>\n"},
                      Tool{"ORMSPLIT", kOrm, "ORMSPLIT - slot archive splitter (28-byte slots)\n",
                           "usage: ORMSPLIT <filename> <dest_dir>\n"}),
    [](const auto& info) { return std::string(info.param.exe); });

} // namespace
