#include "platform/path_syntax.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace ogt::platform;

// Code page 932 names whose second bytes are 0x5C ("\") and 0x7C ("|"): 表 95 5C, ソ 83 5C,
// 能 94 5C, ポ 83 7C; 示 8E A6 and 曲 8B C8 for contrast.
const std::string HYO = "\x95\x5C";
const std::string SO = "\x83\x5C";
const std::string NO = "\x94\x5C";
const std::string PO = "\x83\x7C";
const std::string JI = "\x8E\xA6";
const std::string KYOKU = "\x8B\xC8";

struct PathCase {
    std::string path;
    std::string directory; // directory_part
    std::string stem;      // with_extension(path, "") after the directory part
    std::string extension; // what with_extension replaces
};

void check(const PathSyntax& syntax, const PathCase& c) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(directory_part(c.path, syntax), c.directory);
    EXPECT_EQ(file_name(c.path, syntax), c.path.substr(c.directory.size()));
    EXPECT_EQ(with_extension(c.path, ".txt", syntax), c.directory + c.stem + ".txt");
    EXPECT_EQ(with_extension(c.path, "", syntax) + c.extension, c.path);
}

TEST(PathSyntax, WindowsCodePage932ReadsSecondBytesAsPartOfTheirCharacter) {
    const PathCase cases[] = {
        {HYO + JI + ".dol", "", HYO + JI, ".dol"},
        {HYO + ".MLO", "", HYO, ".MLO"},
        {SO + "\x83\x74\x83\x67.BIN", "", SO + "\x83\x74\x83\x67", ".BIN"},
        {"sub\\" + NO + "\x97\xCD.DAT", "sub\\", NO + "\x97\xCD", ".DAT"},
        {HYO + "\\" + KYOKU + ".MLO", HYO + "\\", KYOKU, ".MLO"},
        {"C:" + HYO + "\\x", "C:" + HYO + "\\", "x", ""},
        {"C:" + SO, "C:", SO, ""},
        {"d/" + PO + ".txt", "d/", PO, ".txt"},
        {"a.b\\c", "a.b\\", "c", ""},
        {"dir\\.profile", "dir\\", ".profile", ""},
        // A pair's second byte "\" never ends the directory part, however the pairs chain:
        // 83 83 is one character, so the 5C behind it stands alone.
        {"\x83\x83\\x.y", "\x83\x83\\", "x", ".y"},
        // A lead byte at the end is a byte of its own; so is one before ".": the system reads
        // it with the byte behind it, so that "." is no extension.
        {"dir\\A\x83", "dir\\", "A\x83", ""},
        {"\\", "\\", "", ""},
        {"\x95.MLO", "", "\x95.MLO", ""},
    };
    for (const PathCase& c : cases) {
        check(WINDOWS_CP932_PATHS, c);
    }
}

TEST(PathSyntax, WithoutDoubleByteCharactersEveryByteCounts) {
    // Read as UTF-8 (or a code page without lead bytes), every 0x5C is a "\"; on POSIX only
    // "/" separates, and a "\" is part of the name.
    const PathCase windows[] = {
        {HYO + ".MLO", "\x95\\", ".MLO", ""},
        {"C:x", "C:", "x", ""},
        {"a/b\\c.d", "a/b\\", "c", ".d"},
    };
    for (const PathCase& c : windows) {
        check(WINDOWS_UTF8_PATHS, c);
    }
    const PathCase posix[] = {
        {HYO + ".MLO", "", HYO, ".MLO"},
        {"a\\b.txt", "", "a\\b", ".txt"},
        {"C:x", "", "C:x", ""},
        {"d/" + SO + "\x83\x74.BIN", "d/", SO + "\x83\x74", ".BIN"},
        {"/abs/.hidden", "/abs/", ".hidden", ""},
        {"\x95.MLO", "", "\x95", ".MLO"},
    };
    for (const PathCase& c : posix) {
        check(POSIX_PATHS, c);
    }
}

TEST(PathSyntax, JoinPutsOneSeparatorBetween) {
    struct Case {
        const PathSyntax* syntax;
        std::string dir;
        std::string joined; // with the name "X.DAT"
    };
    const Case cases[] = {
        {&WINDOWS_CP932_PATHS, "", "X.DAT"},
        {&WINDOWS_CP932_PATHS, "out", "out\\X.DAT"},
        {&WINDOWS_CP932_PATHS, "out\\", "out\\X.DAT"},
        {&WINDOWS_CP932_PATHS, "out/", "out/X.DAT"},
        {&WINDOWS_CP932_PATHS, "C:", "C:X.DAT"},
        // 表 ends in the byte 0x5C, yet no separator: one goes in.
        {&WINDOWS_CP932_PATHS, HYO, HYO + "\\X.DAT"},
        {&WINDOWS_CP932_PATHS, "d\\" + PO, "d\\" + PO + "\\X.DAT"},
        {&WINDOWS_UTF8_PATHS, "caf\xC3\xA9", "caf\xC3\xA9\\X.DAT"},
        {&POSIX_PATHS, "out", "out/X.DAT"},
        {&POSIX_PATHS, "out/", "out/X.DAT"},
        {&POSIX_PATHS, HYO, HYO + "/X.DAT"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(join_path(c.dir, "X.DAT", *c.syntax), c.joined) << c.dir;
    }
}

TEST(PathSyntax, ABareNameHoldsNoDirectoryPart) {
    EXPECT_FALSE(holds_directory_part(SO + "\x83\x74\x83\x67.BIN", WINDOWS_CP932_PATHS));
    EXPECT_TRUE(holds_directory_part(SO + "\x83\x74\x83\x67.BIN", WINDOWS_UTF8_PATHS));
    EXPECT_TRUE(holds_directory_part("A:B", WINDOWS_CP932_PATHS));
    EXPECT_FALSE(holds_directory_part("A:B", POSIX_PATHS));
    EXPECT_TRUE(holds_directory_part("x/y", POSIX_PATHS));
}

} // namespace
