// The parts of ogt.exe's wildcard expansion that need no system: the Windows argument rules with
// each wildcard's quoting kept, and the matching and sorting of a directory's entries.
#include "platform/desktop.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using ogt::platform::CommandWord;
using ogt::platform::WildcardEntry;
using Words = std::vector<std::string>;

TEST(WindowsArguments, WordsAndWhetherTheirWildcardsStoodUnquoted) {
    const struct {
        std::wstring tail;
        Words words;
        std::vector<bool> wildcard;
    } cases[] = {
        {L"  list *.dat  b.dol", {"list", "*.dat", "b.dol"}, {false, true, false}},
        {L"list \"*.dat\" \"my ?\".dol", {"list", "*.dat", "my ?.dol"}, {false, false, false}},
        // Quoting part of a word keeps the rest's wildcards.
        {L"a\"*\"b*", {"a*b*"}, {true}},
        // Backslashes are ordinary but before a quote, where they pair and an odd one quotes it.
        {L"C:\\dir\\*.dat \"out dir\\\\\" a\\\"b",
         {"C:\\dir\\*.dat", "out dir\\", "a\"b"},
         {true, false, false}},
        {L"\"a \"\"quoted\"\" word\" \"\"", {"a \"quoted\" word", ""}, {false, false}},
        {L"caf\u00e9\\*", {"caf\xC3\xA9\\*"}, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words.empty() ? "" : c.words.front());
        const std::vector<CommandWord> got = ogt::platform::split_windows_arguments(c.tail);
        Words words;
        std::vector<bool> wildcard;
        for (const CommandWord& w : got) {
            words.push_back(w.text);
            wildcard.push_back(w.wildcard);
        }
        EXPECT_EQ(words, c.words);
        EXPECT_EQ(wildcard, c.wildcard);
    }
}

WildcardEntry file(std::string name) {
    return {std::move(name), false, false};
}

// A directory as a case-blind file system lists it, in no order; its sort key is Latin-1 for
// the first 256 code points (as 1252 has é) and nothing else.
ogt::platform::WildcardSystem fake_system() {
    return {[](const std::string& directory) {
                static const std::map<std::string, std::vector<WildcardEntry>> tree = {
                    {"",
                     {file("c.Dat"),
                      file("B.dat"),
                      file("\xC3\xA9t\xC3\xA9.dat"),
                      file("readme.txt"),
                      file("b.DAT"),
                      file("."),
                      file(".."),
                      {"hidden.dat", true, false},
                      {"system.dat", false, true},
                      file("a.DAT"),
                      file("\xED\x95\x9C.dat")}},
                    {"sub\\", {file("x.mlo"), file("y.MLO"), file("z.txt")}},
                };
                const auto it = tree.find(directory);
                return it == tree.end() ? std::vector<WildcardEntry>{} : it->second;
            },
            [](char32_t c) { return c >= U'a' && c <= U'z' ? c - (U'a' - U'A') : c; },
            [](char32_t c) {
                return std::vector<std::uint32_t>{c < 0x100
                                                      ? static_cast<std::uint32_t>(c)
                                                      : 0x100 + static_cast<std::uint32_t>(c)};
            }};
}

TEST(Wildcards, MatchesSortedAsTheDosToolsSort) {
    const struct {
        std::string word;
        Words matches;
    } cases[] = {
        // Letters as lower case, then names differing in case alone by their bytes; é after
        // ASCII, a character outside the code page after all of its characters.
        {"*.dat",
         {"a.DAT", "B.dat", "b.DAT", "c.Dat", "\xC3\xA9t\xC3\xA9.dat", "\xED\x95\x9C.dat"}},
        {"?.DAT", {"a.DAT", "B.dat", "b.DAT", "c.Dat", "\xED\x95\x9C.dat"}},
        // "?" is one character, of however many bytes in UTF-8.
        {"?t?.dat", {"\xC3\xA9t\xC3\xA9.dat"}},
        {"sub\\*.mlo", {"sub\\x.mlo", "sub\\y.MLO"}},
        {"*",
         {"a.DAT", "B.dat", "b.DAT", "c.Dat", "readme.txt", "\xC3\xA9t\xC3\xA9.dat",
          "\xED\x95\x9C.dat"}},
        // No wildcard in the name part, no match, or a directory that is not there: nothing.
        {"readme.txt", {}},
        {"*.mid", {}},
        {"none\\*", {}},
        {"s*b\\x.mlo", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(ogt::platform::match_wildcard(c.word, fake_system()), c.matches);
    }
}

} // namespace
