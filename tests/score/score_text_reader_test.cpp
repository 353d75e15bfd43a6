// The score text reader and the MLO writer: reading back what the writer makes (exactly, and
// as a fixed point over random scores), edited texts, the pair of scores that share a text,
// and malformed texts with the line of their fault.
#include "score/mlo.hpp"
#include "score/score_text.hpp"
#include "score/score_text_reader.hpp"
#include "tests/score/mlo_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <stdexcept>

namespace ogt::score {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using test::Bytes;
using test::make_mlo;
using test::PartTexts;
using test::repeat;

const std::string HEAD = "(i)\r\n"
                         "(m1,4000)(a1,1)(m2,4000)(a2,2)(m3,4000)(a3,3)(m4,4000)(a4,4)\r\n"
                         "(m5,4000)(a5,5)(m6,4000)(a6,6)(m7,4000)(a7,7)(m8,4000)(a8,8)\r\n"
                         "\r\n";

std::string text_of(const PartTexts& parts) {
    return build_score_text(test::score_of(parts));
}

ScoreTextReading read_ok(const std::string& text) {
    auto result = read_score_text(test::to_bytes(text));
    if (const auto* e = std::get_if<ScoreTextError>(&result)) {
        ADD_FAILURE() << "line " << e->line << ": " << e->message;
        return {};
    }
    return std::get<ScoreTextReading>(std::move(result));
}

// The score text of eight parts, each "(tN) " + its line, for hand-made texts.
std::string plain_text(const PartTexts& lines, const std::string& eol = "\r\n") {
    std::string t = "(i)" + eol + "(m1,4000)(a1,1)(m2,4000)(a2,2)(m3,4000)(a3,3)(m4,4000)(a4,4)" +
                    eol + "(m5,4000)(a5,5)(m6,4000)(a6,6)(m7,4000)(a7,7)(m8,4000)(a8,8)" + eol +
                    eol;
    for (std::size_t n = 0; n < 8; ++n) {
        t += "(t" + std::to_string(n + 1) + ") " + lines[n] + eol + eol;
    }
    return t + "(p)" + eol;
}

// Parts whose bytes hold line ends, NUL, "&" and Shift-JIS bytes at and around the places
// where the writer breaks come back byte for byte, blanks at their ends aside.
TEST(ScoreTextReader, ReadsBackExactlyWhatTheWriterWrote) {
    const std::string x99 = std::string(99, 'x');
    const std::vector<PartTexts> cases = {
        {"", "", "", "", "", "", "", ""},
        {"A", "B", "C", "D", "E", "F", "G", "H"},
        {"a\r\nb", "a\nb", "a\rb", "\r\n", "\n", "\r", "\r\n\r\n", "a\r\n\r\nb"},
        {"\r\nc", "c\r\n", "\n\nc", "\r\r\n", "x\0y"s, "\0"s, "&c&d", "\t c \t"},
        {x99 + "c" + std::string(20, 'y'), x99 + "&c" + std::string(30, 'y'), std::string(119, 'c'),
         std::string(120, 'c'), std::string(1000, 'r'), repeat("cdefgab ", 600),
         x99 +
             "\x83"
             "c" +
             std::string(30, 'y'),
         x99 + "\r\n"},
        // Line ends right in front of a break: the empty line belongs to the part.
        {x99 + "\r\nc" + std::string(30, 'y'), x99 + "\nc" + std::string(30, 'y'),
         x99 + "\rc" + std::string(30, 'y'), x99 + "\r\n\r\nc" + std::string(30, 'y'), "(t4) x",
         "(t9) x\r\n(t9)", "(p)\r\n(i)", "\r\n(p)"},
    };
    for (const PartTexts& parts : cases) {
        const std::string text = text_of(parts);
        const ScoreTextReading reading = read_ok(text);
        EXPECT_TRUE(reading.warnings.empty()) << text;
        PartTexts expected;
        for (std::size_t n = 0; n < 8; ++n) {
            expected[n] = std::string(trim_blanks(parts[n]));
        }
        EXPECT_EQ(reading.parts, expected) << text;
        EXPECT_EQ(write_mlo(reading.parts), make_mlo(expected));
    }
}

// Parts whose bytes hold what looks like the text's own lines: a line end and a part's
// "(tN) " line, an empty line in front of one, or in front of "(p)". Where the lines read as
// the text's own lines do not give the text back, the parts that the writer turned into it
// are taken, with a warning on each line kept as bytes of a part. Where the lines read as
// the text's own lines break the order of parts, the text is refused.
TEST(ScoreTextReader, ReadsPartsThatHoldTheTextsOwnLines) {
    const std::string x99 = std::string(99, 'x');
    struct Case {
        std::string name;
        PartTexts parts;
        PartTexts read;                 // empty when refused
        std::vector<std::size_t> lines; // of the warnings, or the error's line
    };
    const PartTexts none{};
    const std::vector<Case> cases = {
        {"part line kept",
         {"a\r\n(t1) b", "", "", "", "", "", "", ""},
         {"a\r\n(t1) b", "", "", "", "", "", "", ""},
         {6}},
        {"bare part line kept",
         {"", "a\n(t2)\r\nb", "", "", "", "", "", ""},
         {"", "a\n(t2)\r\nb", "", "", "", "", "", ""},
         {8}},
        {"literal line where a break could be",
         {x99 + "\r\n(t1) c" + std::string(5, 'y'), "", "", "", "", "", "", ""},
         {x99 + "\r\n(t1) c" + std::string(5, 'y'), "", "", "", "", "", "", ""},
         {6}},
        {"literal line in front of a break",
         {x99 + "\r\n(t1) c" + std::string(30, 'y'), "", "", "", "", "", "", ""},
         {x99 + "\r\n(t1) c" + std::string(30, 'y'), "", "", "", "", "", "", ""},
         {6}},
        // The first empty line in front of "(t3) " ends part 2: the pair of scores that give
        // this text is read as the one with the shorter part 2.
        {"next part's line inside",
         {"", "a\r\n\r\n(t3) b", "c", "", "", "", "", ""},
         {"", "a", "b\r\n\r\n(t3) c", "", "", "", "", ""},
         {11}},
        {"another part's line inside", {"a\r\n(t5) b", "", "", "", "", "", "", ""}, none, {6}},
        {"closing line inside", {"", "", "", "", "", "", "", "a\r\n\r\n(p)\r\nb"}, none, {22}},
    };
    for (const Case& c : cases) {
        const std::string text = text_of(c.parts);
        const auto result = read_score_text(test::to_bytes(text));
        if (c.read == none) {
            const auto* error = std::get_if<ScoreTextError>(&result);
            ASSERT_NE(error, nullptr) << c.name;
            EXPECT_EQ(error->line, c.lines.at(0)) << c.name << ": " << error->message;
            continue;
        }
        const auto* reading = std::get_if<ScoreTextReading>(&result);
        ASSERT_NE(reading, nullptr) << c.name << ": " << std::get<ScoreTextError>(result).message;
        EXPECT_EQ(reading->parts, c.read) << c.name;
        EXPECT_EQ(text_of(reading->parts), text) << c.name;
        std::vector<std::size_t> lines;
        for (const ScoreTextWarning& w : reading->warnings) {
            lines.push_back(w.line);
        }
        EXPECT_EQ(lines, c.lines) << c.name;
    }
}

// Random scores from bytes that matter to the writer and the reader: PELTRANS(mlo(t)) = t for
// t = PELTRANS(m). Without "(" in the parts nothing looks like a part line, and the score
// comes back whole where no blank stands at a part end.
TEST(ScoreTextReader, FixedPointOverRandomScores) {
    std::mt19937 rng(17);
    const std::vector<std::string> pieces = {" ",
                                             "\r",
                                             "\n",
                                             "\r\n",
                                             std::string(1, '\0'),
                                             "&",
                                             "c",
                                             "D",
                                             "r",
                                             "x",
                                             "1",
                                             "\x81",
                                             "\x9f",
                                             "\xe0",
                                             "\xfc",
                                             "\x40",
                                             "\x82\xa0",
                                             "(t1) ",
                                             "(t2)",
                                             "\r\n(t1) ",
                                             "\r\n\r\n(t2) ",
                                             "\r\n\r\n(t3) ",
                                             "\r\n\r\n(p)\r\n",
                                             "(p)",
                                             "\r\n\r\n"};
    const std::size_t simple = 16; // pieces before this index hold no "("
    const std::size_t lengths[] = {0, 1, 5, 98, 99, 100, 119, 120, 121, 240, 5000};
    for (int round = 0; round < 1500; ++round) {
        const bool with_runs = round % 2 == 1;
        PartTexts parts;
        for (std::string& part : parts) {
            const std::size_t length = lengths[rng() % std::size(lengths)];
            while (part.size() < length) {
                const std::size_t pick = rng() % (with_runs ? pieces.size() : simple);
                // Mostly music-like bytes, so that breaks happen.
                part += (rng() % 3 != 0) ? pieces[pick] : std::string(1, "cdefgabrxyz"[rng() % 11]);
            }
            part.resize(length);
        }
        const std::string text = text_of(parts);
        const auto result = read_score_text(test::to_bytes(text));
        if (const auto* error = std::get_if<ScoreTextError>(&result)) {
            // Refused only where a part holds a line that opens a part or closes the score.
            bool holds_such_line = false;
            for (const std::string& part : parts) {
                holds_such_line = holds_such_line || part.find("\n(t") != std::string::npos ||
                                  part.find("\n(p)") != std::string::npos;
            }
            ASSERT_TRUE(with_runs && holds_such_line)
                << "round " << round << ": line " << error->line << ": " << error->message;
            continue;
        }
        const ScoreTextReading& reading = std::get<ScoreTextReading>(result);
        ASSERT_EQ(text_of(reading.parts), text) << "round " << round;
        if (!with_runs) {
            PartTexts expected;
            for (std::size_t n = 0; n < 8; ++n) {
                expected[n] = std::string(trim_blanks(parts[n]));
            }
            ASSERT_EQ(reading.parts, expected) << "round " << round;
        }
    }
}

// Two different scores that give one score text: the first empty line in front of a "(t2) "
// line ends part 1, so the reader picks the second score of the pair.
TEST(ScoreTextReader, OfTwoScoresWithOneTextPicksTheShorterFirstPart) {
    const PartTexts long_first = {"A\r\n\r\n(t2) B", "C", "", "", "", "", "", ""};
    const PartTexts long_second = {"A", "B\r\n\r\n(t2) C", "", "", "", "", "", ""};
    ASSERT_EQ(text_of(long_first), text_of(long_second));
    EXPECT_EQ(read_ok(text_of(long_first)).parts, long_second);
    // Blanks at a part end are not written, so "A " reads back as "A".
    EXPECT_EQ(read_ok(text_of({"A ", "", "", "", "", "", "", ""})).parts[0], "A");
}

// The lines of one part join without a line end wherever they were broken; any other line
// end of a part is kept as it stands.
TEST(ScoreTextReader, ReadsEditedTexts) {
    const std::string long_part = repeat("cdefgab ", 30) + "c";
    const std::string broken = text_of({long_part, "", "", "", "", "", "", ""});
    const std::size_t first_break = broken.find("\r\n(t1) ", broken.find("(t1) "));
    ASSERT_NE(first_break, std::string::npos);

    struct Case {
        std::string name;
        std::string text;
        std::string part1;
    };
    std::string lf = broken;
    for (std::size_t at = 0; (at = lf.find("\r\n", at)) != std::string::npos;) {
        lf.erase(at, 1);
    }
    std::string joined = broken;
    joined.erase(first_break, 7);
    std::string hand_broken = broken;
    hand_broken.insert(first_break + 20, "\n(t1) ");
    hand_broken.insert(hand_broken.find("(t1) ") + 50, "\r\n(t1) ");
    std::string bare_prefix = plain_text({"", "", "", "", "", "", "", ""});
    bare_prefix.replace(bare_prefix.find("(t1) "), 5, "(t1)");
    const std::vector<Case> cases = {
        {"line ends LF", lf, long_part},
        {"lines joined", joined, long_part},
        {"lines broken by hand", hand_broken, long_part},
        {"empty part without its blank", bare_prefix, ""},
        {"no line end after (p)",
         plain_text({"a", "", "", "", "", "", "", ""})
             .substr(0, plain_text({"a", "", "", "", "", "", "", ""}).size() - 2),
         "a"},
        {"empty lines after (p)", plain_text({"a", "", "", "", "", "", "", ""}) + "\r\n\n", "a"},
        {"a line without prefix", plain_text({"a\r\nb\nc", "", "", "", "", "", "", ""}),
         "a\r\nb\nc"},
        {"an empty line inside", plain_text({"a\r\n\r\nb", "", "", "", "", "", "", ""}),
         "a\r\n\r\nb"},
    };
    for (const Case& c : cases) {
        const ScoreTextReading reading = read_ok(c.text);
        EXPECT_EQ(reading.parts[0], c.part1) << c.name;
        EXPECT_TRUE(reading.warnings.empty()) << c.name;
    }
}

// A group value has no place in an MLO score: the change is read past with a warning that
// names the line.
TEST(ScoreTextReader, WarnsOfAChangedGroupLine) {
    std::string text = text_of({"a", "b", "", "", "", "", "", ""});
    text.replace(text.find("(m5,4000)"), 9, "(m5,3000)");
    const ScoreTextReading reading = read_ok(text);
    EXPECT_EQ(reading.parts[0], "a");
    EXPECT_EQ(reading.parts[1], "b");
    ASSERT_EQ(reading.warnings.size(), 1u);
    EXPECT_EQ(reading.warnings[0].line, 3u);
    EXPECT_NE(reading.warnings[0].message.find("(m5,4000)(a5,5)"), std::string::npos)
        << reading.warnings[0].message;
}

TEST(ScoreTextReader, NamesTheLineOfAMalformedText) {
    const PartTexts one = {"a", "b", "c", "d", "e", "f", "g", "h"};
    const std::string good = plain_text(one);
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    struct Case {
        std::string text;
        std::size_t line;
        std::string message;
    };
    // Lines of `good`: 1 (i), 2-3 groups, 4 empty, part N on line 3 + 2N, its empty line on
    // 4 + 2N, (p) on line 21.
    const std::vector<Case> cases = {
        {"", 1, "expected the opening line \"(i)\""},
        {with("(i)", "(I)"), 1, "expected the opening line \"(i)\""},
        {"(i)\r\n", 2, "expected the group line \"(m1,4000)"},
        {with("(m1,4000)(a1,1)(m2,4000)(a2,2)(m3,4000)(a3,3)(m4,4000)(a4,4)\r\n", ""), 3,
         "expected the group line"},
        {with("(a8,8)\r\n\r\n", "(a8,8)\r\n"), 4, "expected an empty line after the group lines"},
        {with("(t2) b\r\n\r\n", ""), 7, "part 2 is missing: expected \"(t2) \", found \"(t3) \""},
        // A part repeated right behind itself continues it; the part after it is missing.
        {with("(t3) c", "(t2) c"), 11, "part 3 is missing: expected \"(t3) \", found \"(t4) \""},
        {with("(t3) c\r\n\r\n", "(t3) c\r\n\r\n(t2) x\r\n\r\n"), 11,
         "part 2 again: expected \"(t4) \""},
        {with("(t3) c\r\n\r\n(t4) d", "(t4) d\r\n\r\n(t3) c"), 9,
         "part 3 is missing: expected \"(t3) \", found \"(t4) \""},
        {with("(t8) h\r\n\r\n", ""), 19,
         "part 8 is missing: expected \"(t8) \", found the closing"},
        {with("(t5) e", "t5 e"), 15, "part 5 is missing"},
        {with("(t1) a", "t1 a"), 5, "expected \"(t1) \" (part 1)"},
        {with("(t1) a\r\n\r\n", "(t1) a\r\n"), 6, "expected an empty line to end part 1 before"},
        {with("(t4) d\r\n", "(t4) d\r\n(t5) x\r\n"), 12,
         "expected an empty line to end part 4 before \"(t5) \""},
        {good.substr(0, good.find("(t6)")), 15, "the text ends before part 6"},
        {good.substr(0, good.find("(p)") - 2), 20,
         "the text ends inside part 8: expected an empty line and then \"(p)\""},
        {good.substr(0, good.find("\r\n\r\n(t3)") + 2), 8,
         "the text ends inside part 2: expected an empty line and then \"(t3) \""},
        {good + "(t1) a\r\n", 22, "text after the closing line \"(p)\""},
        {good + "\r\nx", 23, "text after the closing line \"(p)\""},
        {with("(t8) h\r\n\r\n(p)", "(t8) h\r\n\r\n(t8) i"), 22, "the text ends inside part 8"},
        {with("(t8) h\r\n\r\n(p)", "(t8) h\r\n\r\n(t1) i"), 21,
         "expected the closing line \"(p)\" after part 8, found \"(t1) \""},
        {good.substr(0, good.find("(p)")), 21, "the text ends after part 8: expected \"(p)\""},
    };
    for (const Case& c : cases) {
        const auto result = read_score_text(test::to_bytes(c.text));
        const auto* error = std::get_if<ScoreTextError>(&result);
        ASSERT_NE(error, nullptr) << c.message;
        EXPECT_EQ(error->line, c.line) << error->message;
        EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
    }
}

// An MLO score holds at most 2^24 - 1 bytes a part: a longer one is refused on the line where
// it passes the limit; one of exactly that length is read.
TEST(ScoreTextReader, RefusesAPartLongerThanAScoreHolds) {
    std::string part(MAX_PART_LENGTH, 'x');
    {
        const std::string text = text_of({"", part, "", "", "", "", "", ""});
        EXPECT_EQ(read_ok(text).parts[1].size(), MAX_PART_LENGTH);
    }
    const std::string text = text_of({"", part + "y", "", "", "", "", "", ""});
    const auto result = read_score_text(test::to_bytes(text));
    const auto* error = std::get_if<ScoreTextError>(&result);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->line, 7u);
    EXPECT_NE(error->message.find("part 2 is longer than 16777215 bytes"), std::string::npos);
    // The same limit over several lines of an edited part.
    std::string edited = plain_text({"", "", "", "", "", "", "", ""});
    edited.replace(edited.find("(t3) "), 5, "(t3) " + part + "\r\n(t3) " + part);
    const auto split = read_score_text(test::to_bytes(edited));
    ASSERT_TRUE(std::holds_alternative<ScoreTextError>(split));
    EXPECT_EQ(std::get<ScoreTextError>(split).line, 10u);
}

TEST(MloWriter, WritesTheLengthTableAndTheParts) {
    const PartTexts parts = {"AB", "", std::string(300, 'c'), "\r\n", "", "", "", "\xff"};
    const Bytes mlo = write_mlo(parts);
    const Bytes table(mlo.begin(), mlo.begin() + 12);
    EXPECT_EQ(table, (Bytes{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 1, 0x2c}));
    EXPECT_EQ(mlo, make_mlo(parts));
    EXPECT_EQ(test::texts_of(parse_mlo(mlo)), parts);

    PartTexts too_long;
    too_long[7] = std::string(MAX_PART_LENGTH + 1, 'x');
    EXPECT_THROW(write_mlo(too_long), std::length_error);
    EXPECT_EQ(write_mlo(PartTexts{}).size(), LENGTH_TABLE_SIZE);
}

} // namespace
} // namespace ogt::score
