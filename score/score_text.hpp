#pragma once
// The score text: opening lines, each part as "(tN) " lines broken in front of note letters,
// and the closing "(p)" line, every line ended by CR LF.
#include "common/byte_stream.hpp"
#include "score/mlo.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace ogt::score {

inline constexpr std::string_view LINE_END = "\r\n";
inline constexpr int MEASURE_VALUE = 4000;               // the second value of every "(m" group
inline constexpr std::size_t BREAK_THRESHOLD = 120;      // shorter part texts stay on one line
inline constexpr std::size_t FIRST_BREAK_POSITION = 100; // 1-based, within the current rest
inline constexpr char BREAK_BLOCKER = '&';

// C D E F G A B R in either case.
bool is_break_letter(unsigned char c);

// The text without its leading and trailing blanks (0x20 only).
std::string_view trim_blanks(std::string_view text);

// Appends the "(tN) " lines of one part and the empty line behind them.
void append_part_lines(std::string& out, std::size_t part_number, std::string_view part_text);

// The whole score text, ending right after "(p)\r\n".
std::string build_score_text(const MloScore& score);

// Writes the same bytes as build_score_text to `sink` in blocks of about SCORE_BLOCK_SIZE
// (a long line goes straight from the part text), so no copy of the whole text is held.
// False once the sink refuses a write.
inline constexpr std::size_t SCORE_BLOCK_SIZE = 1 << 20;
bool write_score_text(const MloScore& score, ByteSink& sink);

} // namespace ogt::score
