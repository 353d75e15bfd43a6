// Quenby_Dol_RuvSlicer as a real executable: the message line, the member files, bad input.
#include "cutter/cutter_command.hpp"
#include "tests/cutter/cutter_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ogt::cutter;
using namespace ogt::test;
namespace fs = std::filesystem;

// Selection goes by the last three characters in either case, not by an extension: XMLO has no dot
// and is written, while MLO.DAT has the letters in the wrong place and is not. EMPTY.MLO shows
// that a member of size 0 still gets its file. The bytes 0x93 0xFA must reach the file system
// unchanged, with no conversion of the name.
TEST_F(Cutter, WritesEveryMloMemberBesideTheArchive) {
    TrailingArchive a;
    a.member("SONG.MLO", pattern(300, 1));
    a.member("TITLE.PIC", pattern(50, 2));
    a.member("song.mlo", pattern(7, 3));
    a.member("XMLO", pattern(1, 4));
    a.member("MLO.DAT", pattern(9, 5));
    a.member("EMPTY.MLO", {});
    a.member("\x93\xFA.MlO", pattern(4, 6));
    write_archive(a.bytes());

    const RunResult r = run({"ARC.DAT"});
    expect_completion(r);
    // The expected names stand in byte order, capitals before small letters and bytes above 0x7F
    // last. The full listing also proves that TITLE.PIC and MLO.DAT were not written.
    EXPECT_EQ(files(),
              (Names{"ARC.DAT", "EMPTY.MLO", "SONG.MLO", "XMLO", "song.mlo", "\x93\xFA.MlO"}));
    EXPECT_EQ(read_file(dir / "SONG.MLO"), pattern(300, 1));
    EXPECT_EQ(read_file(dir / "song.mlo"), pattern(7, 3));
    EXPECT_EQ(read_file(dir / "XMLO"), pattern(1, 4));
    EXPECT_EQ(read_file(dir / "EMPTY.MLO"), Bytes{});
    EXPECT_EQ(read_file(dir / "\x93\xFA.MlO"), pattern(4, 6));
}

// No words at all and words that come to nothing are different outcomes. Without arguments the run
// ends with EXIT_USAGE and its own message; a lone pair of quotes counts as a given path, which is
// empty once the quotes are gone, and ends like other failures. The texts are spelled out here
// instead of taken from the constants, so a change to the caption or to either message shows up.
TEST_F(Cutter, EmptyOrQuoteOnlyCommandLineOpensNothing) {
    RunResult r = run({});
    EXPECT_EQ(r.out, "Quenby RUV/DOLカッター: ファイルが指定されていません\n");
    EXPECT_EQ(r.exit_code, EXIT_USAGE);
    EXPECT_TRUE(files().empty());

    r = run({"\"\""});
    EXPECT_EQ(r.out, "Quenby RUV/DOLカッター: なんかエラーがおきました・・・\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_TRUE(files().empty());
}

TEST_F(Cutter, QuotesAnywhereAreRemovedAndSpacesNeedNone) {
    const std::vector<std::vector<std::string>> command_lines = {
        {"my dir/AR C.DAT"},           {"\"my dir/AR C.DAT\""},   {"my", "dir/AR", "C.DAT"},
        {"\"my", "dir/AR", "C.DAT\""}, {"m\"y d\"ir/AR C.\"DAT"}, {"\"\"my dir/AR C.DAT"},
    };
    fs::create_directory(dir / "my dir");
    TrailingArchive a;
    a.member("S.MLO", pattern(11, 8));
    write_file(dir / "my dir" / "AR C.DAT", a.bytes());
    for (const auto& words : command_lines) {
        // Without this, the file from the round before would satisfy the check below even if the
        // present run wrote nothing. In the first round there is nothing to remove, which
        // fs::remove reports without throwing.
        fs::remove(dir / "my dir" / "S.MLO");
        const RunResult r = run(words);
        expect_completion(r);
        EXPECT_EQ(read_file(dir / "my dir" / "S.MLO"), pattern(11, 8)) << words[0];
        // Only the subdirectory may stand here; a member written to the current directory would
        // add a name.
        EXPECT_EQ(files(), Names{"my dir"});
    }
}

// The output directory comes from the archive's path, with its dot and dot-dot parts, and not from
// where the tool was started. The first run starts in work and must leave it empty; the second
// starts one level up, goes through deep/.. and replaces the S.MLO of the first.
TEST_F(Cutter, RelativePathWritesBesideTheArchiveNotIntoTheCurrentDirectory) {
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "store" / "deep");
    TrailingArchive a;
    a.member("S.MLO", pattern(20, 9));
    write_file(dir / "store" / "deep" / "ARC.DAT", a.bytes());

    expect_completion(run_in(dir / "work", {"../store/./deep/ARC.DAT"}));
    EXPECT_EQ(read_file(dir / "store" / "deep" / "S.MLO"), pattern(20, 9));
    EXPECT_TRUE(list_dir(dir / "work").empty());

    expect_completion(run_in(dir.path(), {"store/deep/../deep/ARC.DAT"}));
    EXPECT_EQ(files(), (Names{"store", "work"}));
}

// Both slash and backslash rule a name out wherever they stand, at the front, in the middle or
// after dots, even though a backslash is an ordinary character in a Linux file name. Skipping is
// no failure: the run completes and LAST.MLO, behind all five, is written.
TEST_F(Cutter, NamesWithSeparatorsAreSkippedAndTheWalkGoesOn) {
    fs::create_directory(dir / "sub");
    TrailingArchive a;
    a.member("sub/IN.MLO", pattern(3, 1));
    a.member("..\\UP.MLO", pattern(3, 2));
    a.member("../UP.MLO", pattern(3, 3));
    a.member("a\\b.mlo", pattern(3, 4));
    a.member("/X.MLO", pattern(3, 5));
    a.member("LAST.MLO", pattern(3, 6));
    // The archive lies one level down so that ../UP.MLO, if it were followed, would land in the
    // scratch directory, where the last check would see it.
    write_file(dir / "sub" / "ARC.DAT", a.bytes());

    expect_completion(run({"sub/ARC.DAT"}));
    EXPECT_EQ(list_dir(dir / "sub"), (Names{"ARC.DAT", "LAST.MLO"}));
    EXPECT_EQ(files(), Names{"sub"});
}

// Entries are written in directory order, so the 10 bytes of the second SONG.MLO replace the 40 of
// the first.
TEST_F(Cutter, ExistingFilesAreReplacedAndTheLaterOfTwoNamesakesWins) {
    TrailingArchive a;
    a.member("SONG.MLO", pattern(40, 1));
    a.member("SONG.MLO", pattern(10, 2));
    a.member("OTHER.MLO", pattern(5, 3));
    write_archive(a.bytes());
    // The old file is far longer than the member, 5000 bytes against 5, so any leftover tail of
    // the old content would make the comparison fail.
    write_file(dir / "OTHER.MLO", pattern(5000, 7));

    expect_completion(run({"ARC.DAT"}));
    EXPECT_EQ(read_file(dir / "SONG.MLO"), pattern(10, 2));
    EXPECT_EQ(read_file(dir / "OTHER.MLO"), pattern(5, 3));
}

// Writing this member would replace the very archive being read. It is left out without ending the
// run: the archive keeps its bytes, and B.MLO, which comes after it, is still cut.
TEST_F(Cutter, MemberNamedLikeTheArchiveLeavesTheArchiveAlone) {
    TrailingArchive a;
    a.member("ARC.MLO", pattern(8, 1));
    a.member("B.MLO", pattern(8, 2));
    const Bytes archive = a.bytes();
    write_archive(archive, "ARC.MLO");

    expect_completion(run({"ARC.MLO"}));
    EXPECT_EQ(read_file(dir / "ARC.MLO"), archive);
    EXPECT_EQ(read_file(dir / "B.MLO"), pattern(8, 2));
}

// Only an offset with the top bit set is an error. One at or past the end just means no entries,
// and the run completes without output.
TEST_F(Cutter, DirectoryOffsetAtOrBeyondTheEnd) {
    struct Case {
        std::uint32_t directory_offset;
        bool completes;
    };
    TrailingArchive a;
    a.member("A.MLO", pattern(30, 1));
    // The header, the 30 data bytes and one entry make 4 + 30 + 27 = 61 bytes, so the third case
    // points at 48 and leaves 13.
    const std::uint32_t length = static_cast<std::uint32_t>(a.bytes().size());
    const Case cases[] = {
        {length, true},       // the directory is empty
        {length + 1, true},   // beyond the end
        {length - 13, true},  // 13 bytes are no entry
        {0x7FFFFFFF, true},   // the largest accepted offset
        {0x80000000U, false}, // top bit set: fails before any entry
        {0xFFFFFFFFU, false},
    };
    for (const Case& c : cases) {
        write_archive(a.bytes_with_offset(c.directory_offset));
        const RunResult r = run({"ARC.DAT"});
        if (c.completes) {
            expect_completion(r);
        } else {
            expect_catch_all(r);
        }
        // A.MLO still has an intact entry in the archive, but no case points at its start, so it
        // must not appear.
        EXPECT_EQ(files(), Names{"ARC.DAT"}) << c.directory_offset;
    }
}

// The lowest offset is accepted too, although the directory then begins inside the header.
// Overwriting the first four bytes of the entry with the header does no harm, as the name, size
// and data offset lie behind them. With 31 bytes from position 0, the count is (31 + 13) / 27 = 1,
// so the four content bytes start no second entry.
TEST_F(Cutter, DirectoryOffsetZeroOverlapsTheHeader) {
    // Entry 0 starts at position 0; its first four bytes are the header itself.
    Bytes archive = make_entry("Z.MLO", 4, 27);
    ogt::write_le32(archive, 0, 0);
    const Bytes content{0xDE, 0xAD, 0xBE, 0xEF};
    archive.insert(archive.end(), content.begin(), content.end()); // 31 bytes: remainder 4
    write_archive(archive);
    expect_completion(run({"ARC.DAT"}));
    EXPECT_EQ(read_file(dir / "Z.MLO"), content);
}

// A remainder of 14 bytes or more counts as an entry, and what happens then depends on how much of
// it is needed. The name field must be complete, so 14 and 21 bytes fail even for a DAT name. At
// 22 bytes the name can be read, and an unselected entry needs no more; a selected one also needs
// its data offset, which 26 bytes still cut by one.
TEST_F(Cutter, ShortLastEntry) {
    struct Case {
        const char* what;
        Bytes tail;
        bool completes;
    };
    const Bytes mlo = make_entry("T.MLO", 1, 4);
    const Bytes dat = make_entry("T.DAT", 1, 4);
    const auto first = [](const Bytes& b, std::size_t n) {
        return Bytes(b.begin(), b.begin() + n);
    };
    const Case cases[] = {
        {"remainder 13 is ignored", first(mlo, 13), true},
        {"remainder 14 cuts the name field", first(dat, 14), false},
        {"remainder 21 cuts the name field", first(dat, 21), false},
        {"remainder 22, not selected", first(dat, 22), true},
        {"remainder 26, selected: no data offset", first(mlo, 26), false},
    };
    for (const Case& c : cases) {
        // Each case gets a directory of its own, because the five members are written every time
        // and would otherwise hide a run that wrote none.
        TempDir d;
        TrailingArchive a;
        for (std::size_t i = 0; i < 5; ++i) {
            a.member(numbered("M", i, ".MLO"), pattern(3, static_cast<std::uint8_t>(i)));
        }
        a.tail(c.tail);
        write_file(d / "ARC.DAT", a.bytes());
        const RunResult r = run_in(d.path(), {"ARC.DAT"});
        if (c.completes) {
            expect_completion(r);
        } else {
            expect_catch_all(r);
        }
        // The five whole entries come first and are written either way.
        EXPECT_EQ(list_dir(d.path()),
                  (Names{"ARC.DAT", "M0.MLO", "M1.MLO", "M2.MLO", "M3.MLO", "M4.MLO"}))
            << c.what;
        EXPECT_EQ(read_file(d / "M4.MLO"), pattern(3, 4)) << c.what;
    }
}

// The count is (bytes + 13) / 27 rounded down: 148 gives 161 / 27 = 5 and 149 gives 162 / 27 = 6.
// That one extra byte turns a completed run into a failed one.
TEST_F(Cutter, RemaindersOf148And149) {
    // Five whole entries after the offset, then 13 or 14 more bytes; the sixth entry, when
    // counted, is cut short inside its name field.
    for (const std::size_t extra : {13U, 14U}) {
        TempDir d;
        TrailingArchive a;
        for (std::size_t i = 0; i < 5; ++i) {
            // DAT names keep the whole entries from writing anything, so the listing at the end
            // holds just the archive in both rounds.
            a.entry(make_entry(numbered("N", i, ".DAT"), 0, 4));
        }
        const Bytes sixth = make_entry("SIX.MLO", 0, 4);
        a.tail(Bytes(sixth.begin(), sixth.begin() + static_cast<std::ptrdiff_t>(extra)));
        const Bytes archive = a.bytes();
        // Checks the sizes in the test's name before the tool runs: five entries of 27 bytes are
        // 135, and 13 or 14 more make 148 or 149.
        ASSERT_EQ(archive.size() - a.directory_offset(), 135 + extra);
        write_file(d / "ARC.DAT", archive);
        const RunResult r = run_in(d.path(), {"ARC.DAT"});
        if (extra == 13) {
            expect_completion(r);
        } else {
            expect_catch_all(r);
        }
        EXPECT_EQ(list_dir(d.path()), Names{"ARC.DAT"});
    }
}

// Entries are checked and written one at a time, with no check of the whole directory beforehand.
// The bad third entry therefore leaves FIRST.MLO and SECOND.MLO complete on disk, while AFTER.MLO,
// which is sound, is not reached.
TEST_F(Cutter, FailureMidwayKeepsEarlierOutputsAndWritesNoLaterOne) {
    struct Case {
        const char* what;
        Bytes bad_entry;
    };
    // Header, the three members' bytes, four entries.
    const std::uint32_t length = 4 + 100 + 99 + 5 + 4 * 27;
    // The first two cases fail on the name, which has to be decoded before the selection can be
    // made, so even a DAT name without a NUL ends the run. In the last case the data would start
    // at 316 - 10 = 306 and run for 11 bytes to 317, one past the archive's 316.
    const Case cases[] = {
        {"name without NUL, not selected", make_entry("ABCDEFGHI.DAT", 1, 4)},
        {"name without NUL, would be selected", make_entry("ABCDEFGHI.MLO", 1, 4)},
        {"member size with the top bit set", make_entry("BAD.MLO", 0x80000000U, 4)},
        {"data offset 2^31 - 1", make_entry("BAD.MLO", 1, 0x7FFFFFFF)},
        {"member beyond the end of the archive", make_entry("BAD.MLO", 0x7FFFFFFF, 4)},
        {"member one byte too long", make_entry("BAD.MLO", 11, length - 10)},
    };
    for (const Case& c : cases) {
        TempDir d;
        TrailingArchive a;
        a.member("FIRST.MLO", pattern(100, 1));
        a.member("SECOND.MLO", pattern(99, 2));
        a.entry(c.bad_entry);
        a.member("AFTER.MLO", pattern(5, 3));
        // The last case is worked out from this length, so a change to the members above that is
        // not carried over to it must stop the test here.
        ASSERT_EQ(a.bytes().size(), length);
        write_file(d / "ARC.DAT", a.bytes());
        expect_catch_all(run_in(d.path(), {"ARC.DAT"}));
        EXPECT_EQ(list_dir(d.path()), (Names{"ARC.DAT", "FIRST.MLO", "SECOND.MLO"})) << c.what;
        EXPECT_EQ(read_file(d / "FIRST.MLO"), pattern(100, 1)) << c.what;
        EXPECT_EQ(read_file(d / "SECOND.MLO"), pattern(99, 2)) << c.what;
    }
}

// Size and data offset are decoded only for a selected name. These values would end the run in an
// MLO entry, but here they stand under HUGE.DAT and SONG.ML, and OK.MLO after them is still
// written.
TEST_F(Cutter, FieldsOfUnselectedEntriesAreNeverTested) {
    TrailingArchive a;
    a.entry(make_entry("HUGE.DAT", 0xFFFFFFFF, 0xFFFFFFFF, 0xFF));
    a.entry(make_entry("SONG.ML", 0x80000000U, 0x7FFFFFFF, 0xFF));
    a.member("OK.MLO", pattern(6, 1));
    write_archive(a.bytes());
    expect_completion(run({"ARC.DAT"}));
    EXPECT_EQ(files(), (Names{"ARC.DAT", "OK.MLO"}));
}

// A member whose name holds a path separator is passed over on its name alone: its size and
// data offset are never decoded, so values that would end the walk for any other member end
// nothing, and the next member is written.
TEST_F(Cutter, FieldsOfMembersWithSeparatorsAreNeverTested) {
    // The rows cover a size out of range, a data offset just over its limit, both at once, and
    // fields that are each in range but reach far past the end of this small archive.
    const struct {
        const char* name;
        std::uint32_t size;
        std::uint32_t offset;
    } cases[] = {
        {"..\\X.MLO", 0x80000000U, 4},
        {"..\\X.MLO", 10, 0x7FFFFFFFU},
        {"sub/X.MLO", 0xFFFFFFFFU, 0xFFFFFFFFU},
        {"/X.MLO", 10, 1000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrailingArchive a;
        a.entry(make_entry(c.name, c.size, c.offset));
        a.member("ABCDEFGH.MLO", pattern(20, 1));
        write_archive(a.bytes());
        // The same output name is used in each round, so it is cleared first to make sure the file
        // checked below comes from this run.
        fs::remove(dir / "ABCDEFGH.MLO");
        expect_completion(run({"ARC.DAT"}));
        EXPECT_EQ(files(), (Names{"ABCDEFGH.MLO", "ARC.DAT"}));
        EXPECT_EQ(read_file(dir / "ABCDEFGH.MLO"), pattern(20, 1));
    }
}

// Files that merely look like temporary files of the replacement procedure, such as members
// another tool extracted here, stay through a cut into their directory.
TEST_F(Cutter, FilesNamedLikeTemporaryOnesStay) {
    TrailingArchive a;
    a.member("SONG.MLO", pattern(100, 1));
    write_archive(a.bytes());
    const Names planted{"@@TMP@@.1.2", "@@TMP@@.4242.0", "@@TMP@@.0123456789abcdef"};
    for (const std::string& name : planted) {
        write_file(dir / name, pattern(10, 2));
    }
    expect_completion(run({"ARC.DAT"}));
    Names expected = planted;
    expected.insert(expected.end(), {"ARC.DAT", "SONG.MLO"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files(), expected);
    for (const std::string& name : planted) {
        EXPECT_EQ(read_file(dir / name), pattern(10, 2)) << name;
    }
}

// The data offset may be at most 2^31 - 2. An archive this long is needed to tell that limit from
// the check against the end of the file: in a shorter one the accepted value would already lie
// beyond the end.
TEST_F(Cutter, DataOffsetLimitOnA2GiBArchive) {
    // An archive of 2^31 - 2 bytes, directory at its end: a member of size 0 at data offset
    // 2^31 - 2 passes the limit and ends exactly at the end of the file; 2^31 - 1 fails.
    struct Case {
        std::uint32_t data_offset;
        bool completes;
    };
    const std::uint64_t length = 0x7FFFFFFEU;
    // The last 27 bytes hold one whole entry: 2147483646 - 27 = 2147483619.
    const std::uint32_t directory_offset = static_cast<std::uint32_t>(length - 27);
    const Case cases[] = {{0x7FFFFFFE, true}, {0x7FFFFFFF, false}};
    for (const Case& c : cases) {
        TempDir d;
        Bytes header(4);
        ogt::write_le32(header, 0, directory_offset);
        write_sparse(d / "BIG.DAT", length,
                     {{0, header}, {directory_offset, make_entry("EDGE.MLO", 0, c.data_offset)}});
        const RunResult r = run_in(d.path(), {"BIG.DAT"});
        if (c.completes) {
            expect_completion(r);
            EXPECT_EQ(read_file(d / "EDGE.MLO"), Bytes{});
        } else {
            expect_catch_all(r);
            EXPECT_EQ(list_dir(d.path()), Names{"BIG.DAT"});
        }
    }
}

// Everything but the length is acceptable: the directory offset, 2^31 - 27, has its top bit clear,
// and the only entry asks for 0 bytes at offset 4. The refusal can therefore come only from the
// archive's size, which is 2 bytes more than the one accepted above.
TEST_F(Cutter, ArchivesOf2GiBOrMoreAreRefused) {
    const std::uint64_t length = 0x80000000U;
    Bytes header(4);
    ogt::write_le32(header, 0, static_cast<std::uint32_t>(length - 27));
    write_sparse(dir / "BIG.DAT", length, {{0, header}, {length - 27, make_entry("A.MLO", 0, 4)}});
    expect_catch_all(run({"BIG.DAT"}));
    EXPECT_EQ(files(), Names{"BIG.DAT"});
}

// A missing file, a directory, a header of 3 bytes, an empty file and a missing parent directory
// all end in the same message. The listing after each run shows that neither the archive nor nodir
// is created by the attempt to open it.
TEST_F(Cutter, ArchiveThatCannotBeReadCreatesNothing) {
    fs::create_directory(dir / "ADIR.DAT");
    write_file(dir / "TINY.DAT", Bytes{4, 0, 0}); // shorter than its header
    write_file(dir / "EMPTY.DAT", Bytes{});
    for (const char* name : {"MISSING.DAT", "ADIR.DAT", "TINY.DAT", "EMPTY.DAT", "nodir/X.DAT"}) {
        expect_catch_all(run({name}));
        EXPECT_EQ(files(), (Names{"ADIR.DAT", "EMPTY.DAT", "TINY.DAT"})) << name;
    }
    // A header alone, pointing at the end, is an empty directory.
    write_file(dir / "HEAD.DAT", Bytes{4, 0, 0, 0});
    // Offset 4 equals the length of 4, which leaves no entries, so one byte more than TINY.DAT
    // turns the failure into a completed run.
    expect_completion(run({"HEAD.DAT"}));
}

// A member that cannot be written ends the run instead of being skipped, unlike a name with a
// separator. In the first part not even B.MLO and C.MLO follow the blocked A.MLO.
TEST_F(Cutter, OutputThatCannotBeWrittenEndsTheRun) {
    TrailingArchive a;
    a.member("A.MLO", pattern(100, 1));
    a.member("B.MLO", pattern(3000, 2));
    a.member("C.MLO", pattern(10, 3));
    write_archive(a.bytes());

    // A directory in the way of the first member.
    fs::create_directory(dir / "A.MLO");
    expect_catch_all(run({"ARC.DAT"}));
    EXPECT_EQ(files(), (Names{"A.MLO", "ARC.DAT"}));
    // Clears the way for the second run. fs::remove deletes a directory only when it is empty, so
    // it would throw here if something had been put inside.
    fs::remove(dir / "A.MLO");

    // A full disk, as the file size limit makes it: the write of B is cut short and checked,
    // and the user's own B.MLO stays as it was, with no partial file beside it.
    write_file(dir / "B.MLO", "the user's own edit");
    RunOptions limited = in_dir(dir.path());
    // A with its 100 bytes stays under the limit and B with 3000 does not. C would fit with 10,
    // but it comes after the failure and must be missing from the listing.
    limited.file_limit = 1000;
    expect_catch_all(run_tool(exe(), {"ARC.DAT"}, limited));
    EXPECT_EQ(read_file(dir / "A.MLO"), pattern(100, 1));
    EXPECT_EQ(read_text(dir / "B.MLO"), "the user's own edit");
    EXPECT_EQ(files(), (Names{"A.MLO", "ARC.DAT", "B.MLO"}));
}

// Opening the existing name for writing would follow the symbolic links into v, create v/new
// through the dangling one, and change v/h through the hard link. The member has to become a new
// file that takes over the name, which leaves the contents of v untouched.
TEST_F(Cutter, WhatStandsAtAMemberNameIsReplacedNeverWrittenThrough) {
    fs::create_directory(dir / "v");
    fs::create_directory(dir / "o");
    write_file(dir / "v" / "t", "victim");
    write_file(dir / "v" / "h", "other name");
    fs::create_symlink("../v/t", dir / "o" / "S.MLO");
    fs::create_symlink("../v/new", dir / "o" / "D.MLO"); // dangling
    fs::create_hard_link(dir / "v" / "h", dir / "o" / "H.MLO");
    TrailingArchive a;
    a.member("S.MLO", pattern(40, 1));
    a.member("D.MLO", pattern(41, 2));
    a.member("H.MLO", pattern(42, 3));
    write_file(dir / "o" / "ARC.DAT", a.bytes());

    expect_completion(run({"o/ARC.DAT"}));
    EXPECT_EQ(list_dir(dir / "v"), (Names{"h", "t"}));
    EXPECT_EQ(read_text(dir / "v" / "t"), "victim");
    EXPECT_EQ(read_text(dir / "v" / "h"), "other name");
    EXPECT_EQ(list_dir(dir / "o"), (Names{"ARC.DAT", "D.MLO", "H.MLO", "S.MLO"}));
    for (const char* name : {"S.MLO", "D.MLO", "H.MLO"}) {
        // symlink_status looks at the name itself and does not follow it; plain status would
        // report a regular file even if the link were still there.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "o" / name))) << name;
    }
    EXPECT_EQ(read_file(dir / "o" / "S.MLO"), pattern(40, 1));
    EXPECT_EQ(read_file(dir / "o" / "D.MLO"), pattern(41, 2));
    EXPECT_EQ(read_file(dir / "o" / "H.MLO"), pattern(42, 3));
}

// Unlike a link, a FIFO is not replaced: the run fails there, keeps A.MLO and does not get to
// LATER.MLO.
TEST_F(Cutter, FifoAtAMemberNameIsNeverWrittenInto) {
    ASSERT_EQ(::mkfifo((dir / "F.MLO").c_str(), 0600), 0);
    TrailingArchive a;
    a.member("A.MLO", pattern(10, 1));
    a.member("F.MLO", pattern(40, 2));
    a.member("LATER.MLO", pattern(4, 3));
    write_archive(a.bytes());
    RunOptions options = in_dir(dir.path());
    // Opening a FIFO for writing blocks until a reader appears, and none does here. The timeout
    // turns such a hang into a failed check.
    options.timeout_seconds = 20;
    const RunResult r = run_tool(exe(), {"ARC.DAT"}, options);
    EXPECT_FALSE(r.timed_out);
    expect_catch_all(r);
    EXPECT_TRUE(fs::is_fifo(dir / "F.MLO"));
    EXPECT_EQ(files(), (Names{"A.MLO", "ARC.DAT", "F.MLO"}));
}

// The runs replace the same name 80 times in all, so a shared temporary name or writing in place
// would show up as mixed or partial content.
TEST_F(Cutter, ParallelRunsIntoOneDirectoryLeaveWholeMembers) {
    // Eight archives in one directory, each holding SONG.MLO ten times with content of its
    // own; eight runs at once. SONG.MLO, looked at again and again while they run, is always
    // one archive's whole member.
    constexpr std::size_t RUNS = 8;
    std::vector<Bytes> contents;
    for (std::size_t k = 0; k < RUNS; ++k) {
        // The seeds run from 3 to 206 in steps of 29, so they stay distinct after the cast to 8
        // bits and a SONG.MLO can be matched to one archive.
        contents.push_back(pattern(200000, static_cast<std::uint8_t>(29 * k + 3)));
        TrailingArchive a;
        const std::uint32_t at = a.member("SONG.MLO", contents.back());
        for (int i = 1; i < 10; ++i) {
            // The nine further entries point at the data already stored, which gives ten writes
            // per run without making the archive ten times larger.
            a.entry(make_entry("SONG.MLO", 200000, at));
        }
        write_archive(a.bytes(), "ARC" + std::to_string(k));
    }
    std::vector<std::future<RunResult>> runs;
    for (std::size_t k = 0; k < RUNS; ++k) {
        runs.push_back(
            std::async(std::launch::async, [this, k] { return run({"ARC" + std::to_string(k)}); }));
    }
    const auto whole = [&](const Bytes& b) {
        return std::find(contents.begin(), contents.end(), b) != contents.end();
    };
    // Waiting for zero seconds only asks for the state, so the loop below keeps reading while the
    // tools work. It ends once all eight futures are ready.
    const auto running = [&] {
        return std::any_of(runs.begin(), runs.end(), [](const std::future<RunResult>& f) {
            return f.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        });
    };
    std::size_t looks = 0;
    // Torn reads are counted and checked once after the runs, which gives one message with the
    // number of looks instead of a failure for each.
    std::size_t torn = 0;
    while (running()) {
        std::error_code ec;
        if (fs::exists(dir / "SONG.MLO", ec)) {
            try {
                ++looks;
                torn += whole(read_file(dir / "SONG.MLO")) ? 0 : 1;
            } catch (const std::runtime_error&) {
                // Gone between the test and the open.
            }
        }
    }
    for (auto& f : runs) {
        expect_completion(f.get());
    }
    EXPECT_EQ(torn, 0U) << "of " << looks << " looks at SONG.MLO";
    EXPECT_TRUE(whole(read_file(dir / "SONG.MLO")));
    // Eight archives and one SONG.MLO make nine names; a temporary file left by any run would be a
    // tenth.
    EXPECT_EQ(files().size(), RUNS + 1);
}

// Each entry passes the range checks by itself, since 4 + (length - 4) ends exactly at the end of
// the archive. Only the space needed can stop the run. Unlike a bad entry midway, this leaves no
// output at all, not even a first HUGE.MLO.
TEST_F(Cutter, OverlappingMembersBeyondAnyDiskAreRefusedOnTheRealFileSystem) {
    // A sparse archive of 2 GiB less 2 bytes whose 10000 entries each select the whole of it:
    // about 20 TiB to write, which no test machine's disk holds.
    const std::uint64_t length = 0x7FFFFFFEU;
    const std::uint32_t count = 10000;
    // The directory takes 27 * 10000 = 270000 bytes at the end, and the members' range covers it
    // as well, because overlap is no error.
    const std::uint32_t directory_offset = static_cast<std::uint32_t>(length - 27 * count);
    Bytes header(4);
    ogt::write_le32(header, 0, directory_offset);
    Bytes directory;
    for (std::uint32_t i = 0; i < count; ++i) {
        const Bytes e = make_entry("HUGE.MLO", static_cast<std::uint32_t>(length - 4), 4);
        directory.insert(directory.end(), e.begin(), e.end());
    }
    write_sparse(dir / "BIG.DAT", length, {{0, header}, {directory_offset, directory}});
    expect_catch_all(run({"BIG.DAT"}));
    EXPECT_EQ(files(), Names{"BIG.DAT"});
}

// The limit applies to the full path and not to the words typed: the argument is relative and
// shorter than 512 bytes in both rounds. The member's name is shorter than the archive's, so its
// own path does not reach the limit first.
TEST_F(Cutter, FullPathOf511BytesFitsAnd512DoesNot) {
    // The path is made canonical because the scratch directory may be reached through a symbolic
    // link, which would make its resolved length differ from the one counted here.
    const std::string base = fs::canonical(dir.path()).string() + "/";
    const std::string name = "ARC.DAT";
    TrailingArchive a;
    a.member("M.MLO", pattern(2, 1));
    for (const std::size_t total : {511U, 512U}) {
        // Directories of up to 200 bytes lead to the archive, so that its full path is
        // `total` bytes long.
        std::string rel;
        std::size_t left = total - base.size() - name.size();
        // Putting the total into the first directory name keeps the two rounds apart, so the file
        // of the first cannot be found in the second.
        rel = numbered("t", total, "/");
        left -= rel.size();
        while (left > 0) {
            const std::size_t part = std::min<std::size_t>(left - 1, 200);
            // Each step uses up the part and its slash. If exactly one byte were left, the part
            // would be empty and the path would get a double slash instead of another directory,
            // so the test stops here.
            ASSERT_GT(part, 0U);
            rel += std::string(part, 'd') + "/";
            left -= part + 1;
        }
        fs::create_directories(dir / rel);
        write_file(dir / (rel + name), a.bytes());
        ASSERT_EQ((base + rel + name).size(), total);

        const RunResult r = run({rel + name});
        if (total == 511) {
            expect_completion(r);
            EXPECT_EQ(read_file(dir / (rel + "M.MLO")), pattern(2, 1));
        } else {
            expect_catch_all(r);
            EXPECT_FALSE(fs::exists(dir / (rel + "M.MLO")));
        }
    }
}

} // namespace
