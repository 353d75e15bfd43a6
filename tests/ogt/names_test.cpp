// Code page 932 names through the real ogt: names whose second bytes are 0x5C ("\") are plain
// file names for every command, default output names keep such a stem, and a name that is no
// code page 932 text gets its one treatment.
#include "tests/ogt/fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace {

using namespace ogt::test;
namespace fs = std::filesystem;

// ソフト.BIN, 表示.dol, 能力.DAT, 曲.MLO, 表曲.MLO and 表.MLO in code page 932.
const std::string SOFUTO = "\x83\x5C\x83\x74\x83\x67.BIN";
const std::string HYOJI_DOL = "\x95\x5C\x8E\xA6.dol";
const std::string NORYOKU = "\x94\x5C\x97\xCD.DAT";
const std::string KYOKU_MLO = "\x8B\xC8.MLO";
const std::string HYO_KYOKU_MLO = "\x95\x5C\x8B\xC8.MLO";
const std::string HYO = "\x95\x5C";
// A lead byte before "." is no character: the name is not code page 932 text.
const std::string BROKEN = "\x95.MLO";

fs::path bin(const char* name) {
    return fs::path(OGT_BIN_DIR) / name;
}

class Names : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("LC_ALL", "C.UTF-8", 1); }
    void TearDown() override { ::setenv("LC_ALL", "C", 1); }
    RunResult ogt(const std::vector<std::string>& args) {
        return run_tool(bin("ogt"), args, in_dir(dir.path()));
    }
    std::set<std::string> names_in(const fs::path& d) {
        const std::vector<std::string> names = list_dir(d);
        return {names.begin(), names.end()};
    }
    TempDir dir;
};

TEST_F(Names, SecondBytesOfBackslashAreNoSeparator) {
    const Bytes archive = ogt::samples::slot_archive(ogt::slot::LAYOUT_28.slot_size,
                                                     {{SOFUTO, Bytes(7, 's')},
                                                      {"\x95\x5C\x8E\xA6.TXT", Bytes(3, 'h')},
                                                      {NORYOKU, Bytes(5, 'n')}});
    write_file(dir / "kana.dat", archive);

    // Recognised without --format: the names pass the rule.
    const RunResult listed = ogt({"list", "kana.dat"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("  \xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.BIN\n"), std::string::npos)
        << listed.out;
    EXPECT_EQ(listed.err, "");

    const RunResult extracted = ogt({"extract", "-q", "-o", "out", "kana.dat"});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(names_in(dir / "out"),
              (std::set<std::string>{SOFUTO, "\x95\x5C\x8E\xA6.TXT", NORYOKU}));
    EXPECT_EQ(read_file(dir / "out" / SOFUTO), Bytes(7, 's'));
    EXPECT_EQ(read_file(dir / "out" / NORYOKU), Bytes(5, 'n'));
}

TEST_F(Names, ExtractOfATrailingArchiveWritesWhatTheCutterPassesOver) {
    // The cutter reads each name byte on its own, so ソ's second byte 0x5C is a "\" to it;
    // extract reads the name as code page 932 characters, as the splitters do.
    const std::string so_mlo = "\x83\x5C.MLO";
    write_file(dir / "arc.dol",
               ogt::samples::trailing_archive({{so_mlo, march_score()}, {"A.MLO", march_score()}}));
    const RunResult cut = run_tool(bin("Quenby_Dol_RuvSlicer"), {"arc.dol"}, in_dir(dir.path()));
    EXPECT_EQ(cut.exit_code, 0);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"arc.dol", "A.MLO"}));
    const RunResult extracted =
        ogt({"extract", "-q", "--format", "trailing", "-o", "out", "arc.dol"});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(names_in(dir / "out"), (std::set<std::string>{so_mlo, "A.MLO"}));
}

TEST_F(Names, DefaultOutputNamesKeepADoubleByteStem) {
    write_file(dir / (HYO + ".MLO"), march_score());
    write_file(dir / "\x94\x5C.txt", march_text());
    write_file(dir / "\x83\x5C.ORM", packed_march());
    struct Case {
        std::vector<std::string> args;
        std::string made;
    };
    const Case cases[] = {
        {{"score", "-q", HYO + ".MLO"}, HYO + ".MLO.txt"},
        {{"mlo", "-q", "\x94\x5C.txt"}, "\x94\x5C.mlo"},
        {{"unpack", "-q", "\x83\x5C.ORM"}, "\x83\x5C.ORM.unpacked"},
        {{"midi", "-q", HYO + ".MLO"}, HYO + ".MLO.mid"},
        {{"roll", "-q", HYO + ".MLO"}, HYO + ".MLO.svg"},
    };
    for (const Case& c : cases) {
        const RunResult r = ogt(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(fs::exists(dir / c.made)) << c.args[0];
    }
}

TEST_F(Names, ReplaceTakesTheFileOfTheMembersOwnName) {
    // Beside 表示.dol: the cut file 曲.MLO, edited, and 表曲.MLO, whose name is the archive's
    // first character followed by the member's.
    const Bytes old_score = march_score();
    const Bytes new_score = ogt::samples::mlo_score(ogt::samples::second_tune());
    write_file(dir / HYOJI_DOL, ogt::samples::trailing_archive({{KYOKU_MLO, old_score}}));
    write_file(dir / KYOKU_MLO, new_score);
    write_file(dir / HYO_KYOKU_MLO, Bytes(40, 'x'));
    const RunResult r = ogt({"replace", "--json", HYOJI_DOL});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json doc = nlohmann::json::parse(r.out);
    EXPECT_EQ(doc["members"][0]["action"], "replaced in place") << r.out;
    // Paths in JSON are text: a code page 932 file name is decoded, never U+FFFD, and written
    // as \u escapes, so the document is the same bytes in every build and console code page.
    EXPECT_EQ(doc["archive"], "\xE8\xA1\xA8\xE7\xA4\xBA.dol");
    EXPECT_NE(r.out.find("\"archive\": \"\\u8868\\u793a.dol\""), std::string::npos) << r.out;
    EXPECT_TRUE(std::all_of(r.out.begin(), r.out.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    })) << r.out;
    EXPECT_EQ(doc["members"][0]["from"], "\xE6\x9B\xB2.MLO");
    ASSERT_EQ(ogt({"extract", "-q", "--format", "trailing", "-o", "back", HYOJI_DOL}).exit_code, 0);
    EXPECT_EQ(read_file(dir / "back" / KYOKU_MLO), new_score);
}

TEST_F(Names, ANameThatIsNoCodePage932TextIsShownByItsBytes) {
    write_file(dir / "broken.dat", ogt::samples::slot_archive(ogt::slot::LAYOUT_28.slot_size,
                                                              {{BROKEN, Bytes(3, 'b')}}));
    const RunResult json = ogt({"list", "--json", "--format", "slot28", "broken.dat"});
    ASSERT_EQ(json.exit_code, 0) << json.err;
    const nlohmann::json m = nlohmann::json::parse(json.out)[0]["members"][0];
    EXPECT_TRUE(m["name"].is_null()) << json.out;
    EXPECT_EQ(m["name_bytes"], "952e4d4c4f");
    const RunResult listed = ogt({"list", "--format", "slot28", "broken.dat"});
    EXPECT_NE(listed.out.find("  \\x95.MLO\n"), std::string::npos) << listed.out;
    // Its lead byte is a byte of its own: the "." behind it is a ".", and the file takes the
    // name's bytes.
    const RunResult extracted = ogt({"extract", "-o", "out", "--format", "slot28", "broken.dat"});
    EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
    EXPECT_EQ(extracted.out, "out/\\x95.MLO: 3 bytes\n");
    EXPECT_EQ(read_file(dir / "out" / BROKEN), Bytes(3, 'b'));
}

TEST_F(Names, TextsOfAScoreAreShownDecoded) {
    ogt::samples::ScoreParts parts{};
    parts[0] = "\x83\x5C c \x01 d";
    write_file(dir / "kana.mlo", ogt::samples::mlo_score(parts));
    const RunResult utf8 = ogt({"midi", "--format", "mlo", "-o", "a.mid", "kana.mlo"});
    EXPECT_NE(utf8.err.find("kana.mlo: \xE3\x82\xBD: 1 time, not understood\n"), std::string::npos)
        << utf8.err;
    EXPECT_NE(utf8.err.find("kana.mlo: \\x01: 1 time, not understood\n"), std::string::npos)
        << utf8.err;
    ::setenv("LC_ALL", "C", 1);
    const RunResult plain = ogt({"roll", "--format", "mlo", "-o", "a.svg", "kana.mlo"});
    EXPECT_NE(plain.err.find("kana.mlo: \\x83\\: 1 time, not understood\n"), std::string::npos)
        << plain.err;
}

} // namespace
