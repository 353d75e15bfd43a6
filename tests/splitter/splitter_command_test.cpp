#include "splitter/splitter_command.hpp"
#include "tests/splitter/slot_fixture.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace ogt::splitter;
using namespace ogt::test;

// Each build with its fixed texts, written out so that a changed word fails a test.
struct Tool {
    const char* exe;
    const SplitterBuild* build;
    const char* banner;
    const char* usage;
};

void PrintTo(const Tool& t, std::ostream* os) {
    *os << t.exe;
}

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
    std::string header(const std::string& name, std::size_t size) const {
        return std::string(GetParam().banner) + "filename: " + name +
               "\nfile_size: " + std::to_string(size) + " bytes\n\n";
    }
    void write_archive(const SlotArchive& a, const std::string& name = "ARC.DAT") const {
        write_file(dir / name, a.bytes());
    }

    TempDir dir;
};

TEST_P(SplitterTool, NoArgumentsPrintsBannerAndUsageOnly) {
    const RunResult r = run({});
    EXPECT_EQ(r.out, std::string(GetParam().banner) + GetParam().usage);
    EXPECT_EQ(r.exit_code, EXIT_USAGE);
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST_P(SplitterTool, MissingArchiveIsReported) {
    const RunResult r = run({"X.DAT"});
    EXPECT_EQ(r.out, std::string(GetParam().banner) + "error: can't open X.DAT\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_TRUE(list_dir(dir.path()).empty());
}

TEST_P(SplitterTool, WorkedTitleLineAndExactMemberBytes) {
    SlotArchive a(layout());
    const Bytes data = pattern(255, 3);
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
    a.set_slot(1, make_slot(layout(), "\xFF", 5, 0x2100));
    a.member(2, "C.DAT", 0x2100, pattern(3, 2));
    a.set_slot(3, Bytes(layout().slot_size, 0));     // end mark
    a.member(4, "AFTER.DAT", 0x2200, pattern(4, 3)); // never read
    write_archive(a);
    const RunResult r = run({"ARC.DAT"});
    EXPECT_EQ(r.out, header("ARC.DAT", a.bytes().size()) + "0001 : A.DAT 2000-200A (10) .\n"
                                                           "0003 : C.DAT 2100-2103 (3) .\n"
                                                           "\ncomplete.\n");
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.DAT", "ARC.DAT", "C.DAT"}));
}

TEST_P(SplitterTool, FullDirectoryOfTwoHundredFiftyFiveMembers) {
    SlotArchive a(layout());
    std::string expected = "";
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
    EXPECT_EQ(list_dir(dir.path()).size(), 256U);
    EXPECT_EQ(read_file(dir / "M255"), Bytes{pattern(255, 0)[254]});
}

TEST_P(SplitterTool, ChunkDotsAndFinalPiece) {
    struct Case {
        std::size_t length;
        std::string dots;
    };
    const Case cases[] = {{0, ""}, {1, ""}, {32768, ""}, {32769, "."}, {65534, "."}};
    for (const Case& c : cases) {
        TempDir d;
        SlotArchive a(layout());
        const Bytes data = pattern(c.length, 9);
        a.reserve(a.directory_end());
        a.member(0, "M.BIN", 0x0100, data);
        write_file(d / "ARC.DAT", a.bytes());
        const RunResult r = run_tool(exe(), {"ARC.DAT"}, in_dir(d.path()));
        char line[80];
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

    RunResult r = run({"ARC.DAT", "OUT"});
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "OUTA.DAT"), pattern(5, 5));
    EXPECT_TRUE(list_dir(dir / "OUT").empty());

    r = run({"ARC.DAT", "OUT/"});
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "OUT" / "A.DAT"), pattern(5, 5));

    // Three or more arguments: the members go to the current directory.
    std::filesystem::remove(dir / "A.DAT");
    r = run({"ARC.DAT", "OUT2/", "more"});
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "A.DAT"), pattern(5, 5));
}

TEST_P(SplitterTool, LaterMemberOfTheSameNameReplacesTheEarlier) {
    SlotArchive a(layout());
    a.member(0, "SAME", 0x1000, pattern(100, 1));
    a.member(1, "SAME", 0x1100, pattern(7, 2));
    write_archive(a);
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
    std::string expected = header("ARC.DAT", 0);
    std::uint16_t off = 0x1000;
    for (std::size_t i = 0; i < names.size(); ++i, off += 0x10) {
        a.member(i, names[i], off, pattern(3, 1));
        char line[64];
        std::snprintf(line, sizeof line, "%04zu : %s %04X-%04X (3) ", i + 1, names[i].c_str(), off,
                      off + 3);
        expected += std::string(line) + "skipped: unsafe member name\n";
    }
    a.member(names.size(), "OK.DAT", off, pattern(3, 2));
    write_archive(a);
    std::filesystem::create_directory(dir / "sub");
    const RunResult r = run_tool(exe(), {"../ARC.DAT"}, in_dir(dir / "sub"));
    expected = std::string(GetParam().banner) + "filename: ../ARC.DAT\n" +
               expected.substr(expected.find("file_size"));
    expected.replace(expected.find("0 bytes"), 1, std::to_string(a.bytes().size()));
    EXPECT_TRUE(r.out.starts_with(expected)) << r.out;
    EXPECT_TRUE(r.out.ends_with(" (3) .\n\ncomplete.\n")) << r.out;
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"ARC.DAT", "sub"}));
    EXPECT_EQ(list_dir(dir / "sub"), std::vector<std::string>{"OK.DAT"});
}

TEST_P(SplitterTool, MemberNamedLikeTheArchiveNeverEmptiesIt) {
    SlotArchive a(layout());
    a.member(0, "ARC.DAT", 0x1000, pattern(3, 1));
    a.member(1, "NEXT", 0x1010, pattern(4, 2));
    write_archive(a);
    const Bytes before = a.bytes();
    const RunResult r = run({"ARC.DAT"});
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
    a.set_slot(0, make_slot(layout(), "A", 3, 0));
    a.set_slot(1, make_slot(layout(), "B", 2, 1));
    // Cut the archive inside slot 3; the stale slot buffer must not be decoded again.
    Bytes bytes = a.bytes();
    bytes.resize(2 * layout().slot_size + 5);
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
    a.member(1, "LATER", 0x1F00, pattern(2, 1));
    Bytes bytes = a.bytes();
    const Bytes data = pattern(34000, 4); // a full chunk and a bit
    bytes.resize(0x2000);
    bytes.insert(bytes.end(), data.begin(), data.end());
    write_file(dir / "ARC.DAT", bytes);
    const RunResult r = run({"ARC.DAT"});
    EXPECT_EQ(r.out, header("ARC.DAT", bytes.size()) +
                         "0001 : SHORT 2000-BC40 (40000) .error: can't read SHORT\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_EQ(read_file(dir / "SHORT"), data);
    EXPECT_FALSE(std::filesystem::exists(dir / "LATER"));
}

TEST_P(SplitterTool, StoredSizeZeroIsListedWrappedAndWrittenEmpty) {
    SlotArchive a(layout());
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

const SplitterBuild* const kTlv = &TLVSPLIT_BUILD;
const SplitterBuild* const kOrm = &ORMSPLIT_BUILD;
INSTANTIATE_TEST_SUITE_P(Builds, SplitterTool,
                         ::testing::Values(Tool{"TLVSPLIT", kTlv,
                                                "TLVSPLIT - slot archive splitter (26-byte slots)\n",
                                                "usage: TLVSPLIT <filename> <dest_dir>\n"},
                                           Tool{"ORMSPLIT", kOrm,
                                                "ORMSPLIT - slot archive splitter (28-byte slots)\n",
                                                "usage: ORMSPLIT <filename> <dest_dir>\n"}),
                         [](const auto& info) { return std::string(info.param.exe); });

TEST(SplitterLayouts, DigitFirstByteEndsTlvButIsAMemberForOrm) {
    for (const SplitterBuild* b : {kTlv, kOrm}) {
        TempDir d;
        SlotArchive a(b->layout);
        a.member(0, "A", 0x1000, pattern(1, 1));
        a.member(1, "9LIVES", 0x1010, pattern(2, 2));
        std::ostringstream out;
        write_file(d / "ARC", a.bytes());
        const int status = run_splitter(*b, {(d / "ARC").string(), (d / "").string()}, out);
        EXPECT_EQ(status, EXIT_COMPLETE);
        EXPECT_EQ(std::filesystem::exists(d / "9LIVES"), b == kOrm);
        EXPECT_EQ(out.str().find("0002 : 9LIVES") != std::string::npos, b == kOrm);
    }
}

TEST(SplitterLayouts, SafeNameRule) {
    for (const char* bad : {"a/b", "a\\b", "c:", ".", "..", ""}) {
        EXPECT_FALSE(is_safe_member_name(bad)) << bad;
    }
    for (const char* good : {"A.DAT", "...", ".hidden", "a..b", "x y"}) {
        EXPECT_TRUE(is_safe_member_name(good)) << good;
    }
}

} // namespace
