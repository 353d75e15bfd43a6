/*
 * Checks how a DOS-style command tail is split into words, with quotes, caret escapes, wildcards
 * and Shift-JIS characters, and how a bad line fails. Two tables drive the parameterized tests:
 * one pairs a tail with the expected words, the other with the expected failure status. The
 * splitter asks a callback for directory entries, so fake_listing can serve a fixed tree from
 * memory. The last tests cover the message texts and the options that change how single bytes are
 * read.
 */
#include "platform/dos_command_line.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using ogt::platform::DirectoryEntry;
using ogt::platform::DosSplitOptions;
using ogt::platform::DosSplitStatus;
using ogt::platform::split_dos_command_line;
using Words = std::vector<std::string>;

// Shift-JIS names whose second byte is special in the command tail.
const std::string HYO = "\x95\x5c";     // 表: second byte "\"
const std::string CHO = "\x81\x5b";     // ー: second byte "["
const std::string TA = "\x83\x5e";      // タ: second byte "^"
// This character and the next differ only by 0x20 in the second byte, the gap between "A" and "a".
// Folding case byte by byte would make a pattern for one match the other as well.
const std::string A_KANA = "\x83\x41";  // ア: second byte "A"
const std::string YA_KANA = "\x83\x61"; // ャ: second byte "a"

DirectoryEntry file(std::string name) {
    return {std::move(name), false, false};
}

// A small directory tree, looked up like a Windows file system: case-blind, "/" as "\". The
// entries come in no particular order, as a real listing does.
std::vector<DirectoryEntry> fake_listing(const std::string& directory) {
    static const std::map<std::string, std::vector<DirectoryEntry>> tree = {
        {"",
         {file("c.Dat"),
          file("B.dat"),
          file("readme.txt"),
          {".", false, false},
          {"..", false, false},
          {".hid.dat", true, false},
          {"sys.dat", false, true},
          file("a.DAT")}},
        {"sub\\", {file("Y.PAK"), file("x.pak"), file("notes.txt")}},
        {"my dir\\", {file("one.dat")}},
        {"c:", {file("drive.pak")}},
        {"br\\", {file("[x].dat"), file("x.dat")}},
        {HYO + "\\", {file("in.dat")}},
        {"jp\\",
         {file(HYO + ".dat"), file(CHO + ".dat"), file(TA + ".dat"), file(YA_KANA + ".dat"),
          file(A_KANA + ".dat"), file("x.dat"),
          file("\x81"
               "a")}},
    };
    // Folds the directory for the lookup: "SUB/" becomes "sub\". A lead byte is copied together
    // with the byte after it, so a second byte of 0x41 is not lowered to 0x61; the i++ inside
    // substr and the loop's own step move past both. A lead byte at the very end is handled as a
    // single byte.
    std::string key;
    for (std::size_t i = 0; i < directory.size(); ++i) {
        const auto c = static_cast<unsigned char>(directory[i]);
        if (ogt::is_shift_jis_lead(c) && i + 1 < directory.size()) {
            key += directory.substr(i++, 2);
        } else {
            key += c == '/' ? '\\' : static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        }
    }
    // An unknown directory gives an empty list, not an error, so a word such as s*\x.pak finds no
    // match and stays as typed.
    const auto it = tree.find(key);
    return it == tree.end() ? std::vector<DirectoryEntry>{} : it->second;
}

struct SplitCase {
    // Ends the test's name, so it must be unique within its table and hold only characters
    // GoogleTest accepts there.
    const char* name;
    std::string tail;
    Words words;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class DosSplitTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(DosSplitTable, GivesTheWords) {
    const SplitCase& c = GetParam();
    const auto split = split_dos_command_line(c.tail, fake_listing);
    ASSERT_EQ(split.status, DosSplitStatus::ok);
    EXPECT_EQ(split.words, c.words);
}

// Well past 127 characters, so a tail cut at that length would lose part of this word and the "y"
// after it.
const std::string LONG_WORD(300, 'L');

// Each word is expanded and sorted on its own, so two patterns that both match B.dat list it
// twice. In br\[[]x]* the class holds just "[", and the following x] is text, which picks [x].dat;
// br\[x]* picks x.dat. The order expected for jp\?.dat also shows that second bytes are not folded
// when sorting: 0x83 0x41 comes before 0x83 0x5E, but lowered to 0x83 0x61 it would come after.
INSTANTIATE_TEST_SUITE_P(
    Rules, DosSplitTable,
    ::testing::Values(
        // Blanks and tabs.
        SplitCase{"EmptyTail", "", {}}, SplitCase{"BlanksOnly", " \t  ", {}},
        SplitCase{"BlanksAndTabsSeparate", "  a \t b\tc  ", {"a", "b", "c"}},
        SplitCase{"NoCutAt127", "x " + LONG_WORD + " y", {"x", LONG_WORD, "y"}},
        // Quotes.
        SplitCase{"EachKindOfQuoteGroups", "\"a b\" 'c d' `e\tf`", {"a b", "c d", "e\tf"}},
        SplitCase{"QuotesInsideAWord", "x\"a b\"y'c'`d`", {"xa bycd"}},
        SplitCase{"OtherQuotesInsideAQuoteAreText",
                  "\"a'b`c\" 'd\"e' `f'g\"`",
                  {"a'b`c", "d\"e", "f'g\""}},
        SplitCase{"EmptyQuotesMakeEmptyWords", "\"\" '' `` a\"\"b", {"", "", "", "ab"}},
        SplitCase{"BackslashBeforeAQuoteIsText", "\"out dir\\\" x\\\"y\"", {"out dir\\", "x\\y"}},
        // Carets.
        SplitCase{"CaretEscapesABlank", "a^ b c", {"a b", "c"}},
        SplitCase{"CaretNAndT", "^n^t", {"\n\t"}},
        SplitCase{"CaretBeforeAnyOtherCharacter", "^x^^^N^T", {"x^NT"}},
        SplitCase{"CaretEscapesEachQuote", "^\"a^'b^`", {"\"a'b`"}},
        SplitCase{"CaretInsideDoubleQuotes", "\"a^\"b^n\"", {"a\"b\n"}},
        SplitCase{"CaretInsideBackQuotes", "`a^`b^t`", {"a`b\t"}},
        SplitCase{"CaretInsideSingleQuotesIsText", "'a^n^'", {"a^n^"}},
        // Wildcards: sorted without regard to case, hidden, system, "." and ".." left out.
        SplitCase{"StarSortsCaseBlind", "*.dat", {"a.DAT", "B.dat", "c.Dat"}},
        SplitCase{"MatchingIgnoresCase", "*.DAT x", {"a.DAT", "B.dat", "c.Dat", "x"}},
        SplitCase{
            "StarLeavesOutHiddenSystemAndDots", "*", {"a.DAT", "B.dat", "c.Dat", "readme.txt"}},
        SplitCase{"OnlyHiddenOrDotsMatchStaysAsTyped", ".*", {".*"}},
        SplitCase{
            "QuestionMarkIsOneCharacter", "?.dat ??.dat", {"a.DAT", "B.dat", "c.Dat", "??.dat"}},
        SplitCase{"NoMatchStaysAsTyped", "*.xyz", {"*.xyz"}},
        SplitCase{"NoMatchLosesOnlyQuotesAndCarets", "\"x y\"*.z^^", {"x y*.z^"}},
        SplitCase{"QuotedWildcardsAreText",
                  "\"*.dat\" '?.dat' `*` ^*.dat",
                  {"*.dat", "?.dat", "*", "*.dat"}},
        SplitCase{"QuotedPartOfAWildWordMatchesAsText", "\"A\".* 'b'*", {"a.DAT", "B.dat"}},
        SplitCase{"Class", "[ab].dat", {"a.DAT", "B.dat"}},
        SplitCase{"NegatedClass", "[!ab].dat", {"c.Dat"}},
        SplitCase{
            "ClassRangeIgnoresCase", "[A-B].dat [b-c]*", {"a.DAT", "B.dat", "B.dat", "c.Dat"}},
        SplitCase{"UnclosedBracketIsText", "[ab.dat", {"[ab.dat"}},
        SplitCase{"BracketAsClassMember", "br\\[[]x]* br\\[x]*", {"br\\[x].dat", "br\\x.dat"}},
        // The directory part, as typed, goes in front of every match.
        SplitCase{"DirectoryPartKept", "sub\\*.pak", {"sub\\x.pak", "sub\\Y.PAK"}},
        SplitCase{"DirectoryPartKeptAsTyped", "SUB/*.PAK", {"SUB/x.pak", "SUB/Y.PAK"}},
        SplitCase{"QuotedDirectoryPart", "\"my dir\\\"*", {"my dir\\one.dat"}},
        SplitCase{"DriveColonEndsTheDirectoryPart", "C:*.pak", {"C:drive.pak"}},
        SplitCase{"WildcardInTheDirectoryPartIsText",
                  "s*\\x.pak su?\\*.pak",
                  {"s*\\x.pak", "su?\\*.pak"}},
        // Shift-JIS: the second byte of a double-byte character is never special.
        SplitCase{"SecondByteBackslashIsNoSeparator",
                  "jp\\" + HYO + "* " + HYO + "\\*",
                  {"jp\\" + HYO + ".dat", HYO + "\\in.dat"}},
        SplitCase{"SecondByteBracketOpensNoClass", "jp\\" + CHO + "ab]", {"jp\\" + CHO + "ab]"}},
        SplitCase{"SecondByteCaretEscapesNothing",
                  "jp\\" + TA + "* " + TA + "^ x",
                  {"jp\\" + TA + ".dat", TA + " x"}},
        SplitCase{"SecondByteKeepsItsCase", "jp\\" + A_KANA + "*", {"jp\\" + A_KANA + ".dat"}},
        SplitCase{"DoubleByteCharacterIsOneCharacter",
                  "jp\\?.dat",
                  {"jp\\x.dat", "jp\\" + CHO + ".dat", "jp\\" + A_KANA + ".dat",
                   "jp\\" + TA + ".dat", "jp\\" + YA_KANA + ".dat", "jp\\" + HYO + ".dat"}},
        SplitCase{"DoubleByteClassMembers",
                  "jp\\[" + HYO + TA + "].dat",
                  {"jp\\" + TA + ".dat", "jp\\" + HYO + ".dat"}},
        SplitCase{"CaretTakesADoubleByteCharacter", "jp\\^" + TA + "*", {"jp\\" + TA + ".dat"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    std::string tail;
    DosSplitStatus status;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DosSplitFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DosSplitFailures, FailTheWholeLine) {
    const FailureCase& c = GetParam();
    // Counts the lookups. Some failing tails start with *.dat, which this listing could satisfy,
    // so a splitter that expanded words as it went would have called it before reaching the error.
    // Zero proves that the whole line is checked first.
    int listed = 0;
    const auto split = split_dos_command_line(c.tail, [&listed](const std::string&) {
        ++listed;
        return std::vector<DirectoryEntry>{file("a.dat")};
    });
    EXPECT_EQ(split.status, c.status);
    EXPECT_TRUE(split.words.empty());
    EXPECT_EQ(listed, 0) << "nothing is looked up for a line that fails";
}

// A caret with nothing after it is reported as illegal_escape even while a double quote is open,
// as in "a^. Inside single quotes the caret is text, so 'a^ fails for its open quote instead. In
// "a^" the caret turns the closing quote into text, which leaves the first one unmatched.
INSTANTIATE_TEST_SUITE_P(
    Rules, DosSplitFailures,
    ::testing::Values(
        FailureCase{"UnclosedDoubleQuote", "*.dat \"a b", DosSplitStatus::unmatched_quote},
        FailureCase{"UnclosedSingleQuote", "'a", DosSplitStatus::unmatched_quote},
        FailureCase{"UnclosedBackQuote", "a `b c", DosSplitStatus::unmatched_quote},
        FailureCase{"QuoteOpenedAtTheEnd", "a \"b\" c\"", DosSplitStatus::unmatched_quote},
        FailureCase{"CaretAtTheEnd", "*.dat a^", DosSplitStatus::illegal_escape},
        FailureCase{"CaretAtTheEndInsideDoubleQuotes", "\"a^", DosSplitStatus::illegal_escape},
        FailureCase{"CaretAtTheEndInsideSingleQuotesIsText", "'a^",
                    DosSplitStatus::unmatched_quote},
        FailureCase{"EscapedClosingQuote", "\"a^\"", DosSplitStatus::unmatched_quote}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(DosSplitMessages, AreTheSystemsOwn) {
    // The texts are compared exactly, spelling included.
    EXPECT_EQ(dos_split_message(DosSplitStatus::unmatched_quote), "Unmached quote");
    EXPECT_EQ(dos_split_message(DosSplitStatus::illegal_escape), "Illegal escape");
    EXPECT_EQ(dos_split_message(DosSplitStatus::ok), "");
}

TEST(DosSplitOptions, WithoutDoubleByteCharactersEveryByteStandsAlone) {
    DosSplitOptions western;
    // A null lead_byte turns pairing off. With the default, 0xE9 and the blank form one character,
    // so the same tail gives a single word of six bytes.
    western.lead_byte = nullptr;
    // 0xE9 (é in a Western code page) is a Shift-JIS lead byte that would swallow the blank.
    EXPECT_EQ(split_dos_command_line("caf\xe9 x", fake_listing, western).words,
              (Words{"caf\xe9", "x"}));
    EXPECT_EQ(split_dos_command_line("caf\xe9 x", fake_listing).words, (Words{"caf\xe9 x"}));
}

TEST(DosSplitOptions, MarkedBytesStandForThemselves) {
    // A character the code page lacks arrives as a marked "?": it must not pick other files,
    // and a marked quote, blank or caret is plain text.
    DosSplitOptions options;
    // One flag for each of the tail's 12 bytes. The blank at index 5 stays unmarked and still
    // separates the two words, while the marked one at index 9 stays inside the second. Unmarked,
    // the "?" would pick a.DAT, B.dat and c.Dat, and the quote at index 7 would open a group that
    // never closes.
    options.literal = std::vector<bool>(12, false);
    for (const std::size_t marked : {0, 7, 9, 11}) { // "?", the quote, the blank, the caret
        options.literal[marked] = true;
    }
    EXPECT_EQ(split_dos_command_line("?.dat a\"b c^", fake_listing, options).words,
              (Words{"?.dat", "a\"b c^"}));
}

} // namespace
