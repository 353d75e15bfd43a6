#include "converter/score_text.hpp"

#include <array>

namespace ogt::converter {

namespace {

constexpr std::array<bool, 256> make_break_letters() {
    std::array<bool, 256> table{};
    for (const char c : std::string_view("CDEFGABR")) {
        table[static_cast<unsigned char>(c)] = true;
        table[static_cast<unsigned char>(c - 'A' + 'a')] = true;
    }
    return table;
}

constexpr std::array<bool, 256> BREAK_LETTERS = make_break_letters();

// "(tN) " for part numbers 1 to 8; a longer number is written out digit by digit.
void append_prefix(std::string& out, std::size_t part_number) {
    out += "(t";
    out += std::to_string(part_number);
    out += ") ";
}

void append_line(std::string& out, std::size_t part_number, std::string_view text) {
    append_prefix(out, part_number);
    out += text;
    out += LINE_END;
}

// True when the byte at `pos` is the second byte of a double-byte character, pairing the
// bytes from `start`. Any byte that is not a lead byte ends a character (a single-byte one or
// the second half of a pair), so only the run of lead bytes right in front of `pos` decides:
// an odd run leaves `pos` paired with the run's last byte.
bool is_second_byte(std::string_view text, std::size_t start, std::size_t pos) {
    std::size_t leads = 0;
    while (pos - leads > start &&
           is_shift_jis_lead(static_cast<unsigned char>(text[pos - leads - 1]))) {
        ++leads;
    }
    return leads % 2 == 1;
}

// The index of the first break position of the rest that starts at `start`, or npos.
// Candidates are break letters, and a break letter is never a lead byte, so the lead-byte
// runs looked at for different candidates never overlap: the whole breaking of a part reads
// each byte a bounded number of times.
std::size_t find_break(std::string_view text, std::size_t start) {
    for (std::size_t pos = start + FIRST_BREAK_POSITION - 1; pos < text.size(); ++pos) {
        if (BREAK_LETTERS[static_cast<unsigned char>(text[pos])] &&
            text[pos - 1] != BREAK_BLOCKER && !is_second_byte(text, start, pos)) {
            return pos;
        }
    }
    return std::string_view::npos;
}

// Upper bound of the bytes one part adds: every broken line carries at least
// FIRST_BREAK_POSITION - 1 bytes of text, and each line adds a prefix and a line end.
std::size_t part_size_bound(std::size_t part_number, std::size_t length) {
    const std::size_t line_overhead = 2 + std::to_string(part_number).size() + 2 + LINE_END.size();
    const std::size_t lines = length / (FIRST_BREAK_POSITION - 1) + 1;
    return length + lines * line_overhead + LINE_END.size();
}

} // namespace

bool is_break_letter(unsigned char c) {
    return BREAK_LETTERS[c];
}

bool is_shift_jis_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

std::string_view trim_blanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void append_part_lines(std::string& out, std::size_t part_number, std::string_view part_text) {
    const std::string_view text = trim_blanks(part_text);
    std::size_t start = 0;
    while (text.size() - start >= BREAK_THRESHOLD) {
        const std::size_t at = find_break(text, start);
        if (at == std::string_view::npos) {
            break; // nothing can shorten this rest: it becomes the last line
        }
        append_line(out, part_number, text.substr(start, at - start));
        start = at;
    }
    append_line(out, part_number, text.substr(start));
    out += LINE_END;
}

std::string build_score_text(const MloScore& score) {
    std::string head = "(i)";
    head += LINE_END;
    for (std::size_t n = 1; n <= PART_COUNT; ++n) {
        const std::string number = std::to_string(n);
        head += "(m" + number + "," + std::to_string(MEASURE_VALUE) + ")(a" + number + "," +
                number + ")";
        if (n == PART_COUNT / 2) {
            head += LINE_END;
        }
    }
    head += LINE_END;
    head += LINE_END;

    std::size_t bound = head.size() + 3 + LINE_END.size();
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        bound += part_size_bound(n + 1, score.part_texts[n].size());
    }
    std::string out;
    out.reserve(bound);
    out += head;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        append_part_lines(out, n + 1, score.part_texts[n]);
    }
    out += "(p)";
    out += LINE_END;
    return out;
}

} // namespace ogt::converter
