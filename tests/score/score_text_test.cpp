/*
 * Compares the score text with hand-built expectations, byte for byte. Whole scores go through
 * build_score_text, while single parts go through append_part_lines by way of lines_of. Both
 * results are matched against text that part_lines assembles from a list of expected lines. The
 * rule tested most is line breaking: a text of 120 bytes or more is cut in front of the first
 * break letter from byte 100 on, and the remainder is then measured again from its own first byte.
 * An "&" in front of a letter, or a lead byte that takes it as its second byte, keeps that letter
 * from breaking.
 */
#include "score/mlo.hpp"
#include "score/score_text.hpp"
#include "tests/score/mlo_fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ogt::score;
using namespace ogt::test;

// Stands in front of part 1 in a built score whatever the parts hold; its last "\r\n" is the empty
// line that closes the block.
const std::string OPENING = "(i)\r\n"
                            "(m1,4000)(a1,1)(m2,4000)(a2,2)(m3,4000)(a3,3)(m4,4000)(a4,4)\r\n"
                            "(m5,4000)(a5,5)(m6,4000)(a6,6)(m7,4000)(a7,7)(m8,4000)(a8,8)\r\n"
                            "\r\n";

// The default '1' is neither a break letter, a lead byte nor a blank, so it shifts positions
// without adding a place to break. Passing 'C' or 'r' instead gives a run that can break at any
// byte from 100 on.
std::string run_of(std::size_t n, char c = '1') {
    return std::string(n, c);
}

// The lines one part is expected to give, with the empty line behind them.
std::string part_lines(std::size_t n, const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) {
        out += "(t" + std::to_string(n) + ") " + l + "\r\n";
    }
    // An empty part is passed as {""}, which still gives "(t1) \r\n\r\n"; an empty vector would
    // give the "\r\n" alone, without a part number.
    return out + "\r\n";
}

std::string lines_of(std::size_t n, const std::string& part_text) {
    std::string out;
    append_part_lines(out, n, part_text);
    return out;
}

TEST(ScoreText, AllEmptyScoreExactBytes) {
    // Spelled out in full, without OPENING or part_lines, so a mistake in those helpers cannot
    // hide here.
    const std::string expected = "(i)\r\n"
                                 "(m1,4000)(a1,1)(m2,4000)(a2,2)(m3,4000)(a3,3)(m4,4000)(a4,4)\r\n"
                                 "(m5,4000)(a5,5)(m6,4000)(a6,6)(m7,4000)(a7,7)(m8,4000)(a8,8)\r\n"
                                 "\r\n"
                                 "(t1) \r\n\r\n(t2) \r\n\r\n(t3) \r\n\r\n(t4) \r\n\r\n"
                                 "(t5) \r\n\r\n(t6) \r\n\r\n(t7) \r\n\r\n(t8) \r\n\r\n"
                                 "(p)\r\n";
    EXPECT_EQ(build_score_text(MloScore{}), expected);
}

TEST(ScoreText, EachPartUnderItsOwnNumberInFileOrder) {
    const Bytes file = make_mlo({"A", "B", "C", "D", "E", "F", "G", "H"}, "xyz");
    const MloScore score = parse_mlo(file);
    std::string expected = OPENING;
    for (std::size_t n = 1; n <= PART_COUNT; ++n) {
        // Part numbers start at 1 and letters at 'A', so n = 3 expects "C". One byte is far too
        // short to break, even where it is a break letter.
        expected += part_lines(n, {std::string(1, static_cast<char>('A' + n - 1))});
    }
    EXPECT_EQ(build_score_text(score), expected + "(p)\r\n");
}

TEST(ScoreText, EveryByteValuePassesThrough) {
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) {
        all_bytes += static_cast<char>(b);
    }
    // Byte 0x63 "c" is character 100; behind it only bytes from 0x64 on, none of which can
    // break once the rest's own character 100 (byte 0xC6) is reached.
    PartTexts parts;
    parts[2] = all_bytes;
    // The explicit length 7 keeps the zero byte and what follows it; without it the string would
    // end after the first "\r\n". The index counts from 0, so this text appears under (t6), with
    // its own line ends unchanged.
    parts[5] = std::string("\r\n\0l8\r\n", 7);
    const std::string text = build_score_text(score_of(parts));
    std::string expected = OPENING + part_lines(1, {""}) + part_lines(2, {""}) +
                           part_lines(3, {all_bytes.substr(0, 99), all_bytes.substr(99)}) +
                           part_lines(4, {""}) + part_lines(5, {""}) +
                           part_lines(6, {std::string("\r\n\0l8\r\n", 7)}) + part_lines(7, {""}) +
                           part_lines(8, {""}) + "(p)\r\n";
    EXPECT_EQ(text, expected);
}

struct BreakCase {
    // Becomes the test name's suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string part_text;
    // Given without the "(t1) " prefix and line ends, which part_lines adds.
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BreakCase. Failures then show the case name.
void PrintTo(const BreakCase& c, std::ostream* os) {
    *os << c.name;
}

class Breaking : public ::testing::TestWithParam<BreakCase> {};

TEST_P(Breaking, GivesTheExpectedLines) {
    const BreakCase& c = GetParam();
    EXPECT_EQ(lines_of(1, c.part_text), part_lines(1, c.lines));
    // Every broken line holds at least 99 characters, and every later line opens with a
    // break letter.
    for (std::size_t i = 0; i + 1 < c.lines.size(); ++i) {
        // The last line has no minimum length, and a case with one line skips this loop
        // altogether.
        EXPECT_GE(c.lines[i].size(), 99u);
        EXPECT_TRUE(is_break_letter(static_cast<unsigned char>(c.lines[i + 1][0])));
    }
}

// Positions are bytes counted from the trimmed start. In "each_rest_measured_afresh", 400 bytes
// lose 99 three times and leave 103, which is under 120 and stays whole. In
// "odd_lead_run_pairs_with_the_letter", 81 pairs with E0 and FC with the "A" at byte 100, so
// nothing breaks; with the even run 83 83, the "A" at byte 100 stands alone and breaks.
INSTANTIATE_TEST_SUITE_P(
    ScoreText, Breaking,
    ::testing::Values(
        BreakCase{"119_stays_on_one_line",
                  run_of(99) + "C" + run_of(19),
                  {run_of(99) + "C" + run_of(19)}},
        BreakCase{"120_breaks", run_of(99) + "C" + run_of(20), {run_of(99), "C" + run_of(20)}},
        BreakCase{
            "worked_150", run_of(98) + "8c" + run_of(50), {run_of(98) + "8", "c" + run_of(50)}},
        BreakCase{"ampersand_passes_over_100",
                  run_of(98) + "&CD" + run_of(49),
                  {run_of(98) + "&C", "D" + run_of(49)}},
        BreakCase{"ampersand_before_every_letter",
                  run_of(98) + repeat("&c", 26),
                  {run_of(98) + repeat("&c", 26)}},
        BreakCase{"letters_at_1_to_99_never_break",
                  run_of(99, 'C') + run_of(101),
                  {run_of(99, 'C') + run_of(101)}},
        BreakCase{"no_letter_after_100_is_one_long_line", run_of(5000, 'x'), {run_of(5000, 'x')}},
        BreakCase{"worked_250",
                  run_of(99) + "A" + run_of(98) + "b" + run_of(51),
                  {run_of(99), "A" + run_of(98), "b" + run_of(51)}},
        BreakCase{"rest_of_119_is_not_broken",
                  run_of(99) + "C" + run_of(118, 'D'),
                  {run_of(99), "C" + run_of(118, 'D')}},
        BreakCase{"each_rest_measured_afresh",
                  run_of(400, 'r'),
                  {run_of(99, 'r'), run_of(99, 'r'), run_of(99, 'r'), run_of(103, 'r')}},
        BreakCase{"later_letter_when_rest_has_no_letter_at_100",
                  run_of(99) + "C" + run_of(150) + "G" + run_of(10),
                  {run_of(99), "C" + run_of(150), "G" + run_of(10)}},
        BreakCase{"sjis_second_byte_A_is_no_break",
                  run_of(98) + "\x83\x41" + run_of(50),
                  {run_of(98) + "\x83\x41" + run_of(50)}},
        BreakCase{"sjis_second_byte_b_is_no_break",
                  run_of(98) + "\x82\x62" + run_of(50),
                  {run_of(98) + "\x82\x62" + run_of(50)}},
        BreakCase{"break_behind_a_double_byte_character",
                  run_of(98) + "\x83\x41" + "C" + run_of(49),
                  {run_of(98) + "\x83\x41", "C" + run_of(49)}},
        BreakCase{"two_lead_bytes_form_one_character",
                  run_of(97) + "\x83\x83" + "A" + run_of(50),
                  {run_of(97) + "\x83\x83", "A" + run_of(50)}},
        BreakCase{"odd_lead_run_pairs_with_the_letter",
                  run_of(96) + "\x81\xE0\xFC" + "A" + run_of(50),
                  {run_of(96) + "\x81\xE0\xFC" + "A" + run_of(50)}},
        BreakCase{"sjis_second_byte_in_a_later_rest",
                  run_of(99) + "C" + run_of(97) + "\x9F\x45" + run_of(50),
                  {run_of(99), "C" + run_of(97) + "\x9F\x45" + run_of(50)}},
        BreakCase{"lead_bytes_in_the_first_line_do_not_shift_the_rest",
                  repeat("\x88\x9F", 49) + "1" + "C" + run_of(98) + "D" + run_of(30),
                  {repeat("\x88\x9F", 49) + "1", "C" + run_of(98), "D" + run_of(30)}},
        BreakCase{"blanks_around_are_trimmed", "   " + run_of(119) + "  ", {run_of(119)}},
        BreakCase{"positions_count_from_the_trimmed_start",
                  "     " + run_of(99) + "C" + run_of(20) + " ",
                  {run_of(99), "C" + run_of(20)}},
        BreakCase{"only_blanks_are_trimmed",
                  std::string("\t l8 \0 ", 7) + "\r\n ",
                  {std::string("\t l8 \0 ", 7) + "\r\n"}},
        BreakCase{"blanks_only_give_an_empty_line", "     ", {""}},
        BreakCase{"blanks_inside_stay",
                  run_of(90) + "    " + run_of(5) + " E  " + run_of(30),
                  {run_of(90) + "    " + run_of(5) + " ", "E  " + run_of(30)}}),
    [](const ::testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST(ScoreText, OnlyTheSixteenBreakLettersBreak) {
    const std::string letters = "CDEFGABRcdefgabr";
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        // Puts the tested byte at position 100 of 150. A lead byte there pairs with the '1' behind
        // it, so it gives one line too.
        const std::string text = run_of(99) + c + run_of(50);
        // For byte 0 this is false, because std::string::find does not count the terminator as
        // part of the letters.
        const bool breaks = letters.find(c) != std::string::npos;
        const std::string expected =
            breaks ? part_lines(1, {run_of(99), text.substr(99)}) : part_lines(1, {text});
        EXPECT_EQ(lines_of(1, text), expected) << "byte " << b;
    }
}

TEST(ScoreText, LeadByteRangeBoundaries) {
    struct Case {
        unsigned char byte;
        bool lead;
    };
    // Neighbouring values pin both ends of the two lead ranges, 0x81 to 0x9F and 0xE0 to 0xFC.
    const Case cases[] = {{0x7F, false}, {0x80, false}, {0x81, true},  {0x9F, true},
                          {0xA0, false}, {0xB1, false}, {0xDF, false}, {0xE0, true},
                          {0xFC, true},  {0xFD, false}, {0xFF, false}};
    for (const Case& c : cases) {
        // The tested byte is number 99 and "A" number 100. A lead byte takes the "A" as its second
        // byte and the line stays whole; otherwise the 150 bytes split into 99 and 51.
        const std::string text = run_of(98) + static_cast<char>(c.byte) + "A" + run_of(50);
        const std::string expected =
            c.lead ? part_lines(1, {text}) : part_lines(1, {text.substr(0, 99), text.substr(99)});
        EXPECT_EQ(lines_of(1, text), expected) << "byte " << int(c.byte);
    }
}

TEST(ScoreText, LongPartBreaksInFrontOfEveryLetterBehindDoubleByteRuns) {
    // About 1 MB: 74 double-byte characters, "1" and "D", over and over. Each rest breaks
    // at its first "D" from character 100 on, and the text survives the breaking unchanged.
    std::string block = repeat("\x81\x40", 74) + "1" + "D";
    // A block is 148 + 1 + 1 = 150 bytes, so the first line holds 149 bytes and each following one
    // 150, from one "D" up to the next. The last rest but one is 151 bytes, still long enough to
    // break, which leaves the final "D" by itself.
    const std::string text = repeat(block, 7000);
    const std::string out = lines_of(4, text);
    std::string joined;
    std::size_t lines = 0;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find("\r\n(t4) ", at);
        // The last line has no prefix behind it, so its end is found by dropping the closing
        // "\r\n\r\n", 4 bytes.
        const std::size_t stop = end == std::string::npos ? out.size() - 4 : end;
        ASSERT_EQ(out.compare(at, 5, "(t4) "), 0);
        joined += out.substr(at + 5, stop - at - 5);
        ++lines;
        // Skips only the "\r\n", so the next round starts on the "(t4) " prefix that the assertion
        // above checks.
        at = end == std::string::npos ? out.size() : end + 2;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(lines, 7001u); // a break in front of every "D", the last one alone
    EXPECT_EQ(out.substr(out.size() - 4), "\r\n\r\n");
}

} // namespace
