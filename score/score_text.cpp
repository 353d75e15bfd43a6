#include "score/score_text.hpp"

#include "common/shift_jis.hpp"

#include <array>
#include <cstring>
#include <memory>

namespace ogt::score {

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

// Collects the text in memory.
class StringOut {
public:
    explicit StringOut(std::string& out) : out_(out) {}
    void put(std::string_view text) { out_.append(text); }

private:
    std::string& out_;
};

// Gathers short pieces into blocks for the sink; a piece of a block or more is handed over
// as it is, after what was gathered before it.
class BlockOut {
public:
    explicit BlockOut(ByteSink& sink) : sink_(sink), block_(new char[SCORE_BLOCK_SIZE]) {}

    void put(std::string_view text) {
        if (text.empty()) {
            return; // an empty view may carry no address at all
        }
        if (used_ + text.size() > SCORE_BLOCK_SIZE) {
            flush();
        }
        if (text.size() >= SCORE_BLOCK_SIZE) {
            send(text.data(), text.size());
        } else {
            std::memcpy(block_.get() + used_, text.data(), text.size());
            used_ += text.size();
        }
    }

    bool finish() {
        flush();
        return ok_;
    }

private:
    void flush() {
        send(block_.get(), used_);
        used_ = 0;
    }
    void send(const char* data, std::size_t n) {
        if (ok_ && n != 0) {
            ok_ = sink_.write(reinterpret_cast<const std::uint8_t*>(data), n);
        }
    }

    ByteSink& sink_;
    std::unique_ptr<char[]> block_;
    std::size_t used_ = 0;
    bool ok_ = true;
};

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

template <class Out> void put_line(Out& out, std::string_view prefix, std::string_view text) {
    out.put(prefix);
    out.put(text);
    out.put(LINE_END);
}

template <class Out>
void put_part_lines(Out& out, std::size_t part_number, std::string_view part_text) {
    const std::string prefix = "(t" + std::to_string(part_number) + ") ";
    const std::string_view text = trim_blanks(part_text);
    std::size_t start = 0;
    while (text.size() - start >= BREAK_THRESHOLD) {
        const std::size_t at = find_break(text, start);
        if (at == std::string_view::npos) {
            break; // nothing can shorten this rest: it becomes the last line
        }
        put_line(out, prefix, text.substr(start, at - start));
        start = at;
    }
    put_line(out, prefix, text.substr(start));
    out.put(LINE_END);
}

std::string opening_lines() {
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
    return head;
}

constexpr std::string_view CLOSING_LINE = "(p)\r\n";

template <class Out> void put_score(Out& out, const MloScore& score) {
    out.put(opening_lines());
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        put_part_lines(out, n + 1, score.part_texts[n]);
    }
    out.put(CLOSING_LINE);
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

std::string_view trim_blanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void append_part_lines(std::string& out, std::size_t part_number, std::string_view part_text) {
    StringOut o(out);
    put_part_lines(o, part_number, part_text);
}

std::string build_score_text(const MloScore& score) {
    std::size_t bound = opening_lines().size() + CLOSING_LINE.size();
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        bound += part_size_bound(n + 1, score.part_texts[n].size());
    }
    std::string text;
    text.reserve(bound);
    StringOut o(text);
    put_score(o, score);
    return text;
}

bool write_score_text(const MloScore& score, ByteSink& sink) {
    BlockOut o(sink);
    put_score(o, score);
    return o.finish();
}

} // namespace ogt::score
