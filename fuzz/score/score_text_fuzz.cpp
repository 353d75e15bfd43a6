// Reads arbitrary bytes as an MLO score, builds its score text and takes the text apart again,
// checking every line against the breaking rule: a part of 120 or more bytes is broken in
// front of the first break letter from its 100th byte on that is not behind "&" and not the
// second byte of a Shift-JIS pair, each rest measured afresh; the lines give back the trimmed
// part. The same bytes are also broken as one part text of their own, so long parts are
// reached without a length table to match.
#include "score/mlo.hpp"
#include "score/score_text.hpp"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace ogt::score;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

bool break_letter(char c) {
    switch (c) {
    case 'C':
    case 'D':
    case 'E':
    case 'F':
    case 'G':
    case 'A':
    case 'B':
    case 'R':
    case 'c':
    case 'd':
    case 'e':
    case 'f':
    case 'g':
    case 'a':
    case 'b':
    case 'r':
        return true;
    default:
        return false;
    }
}

// second[i]: byte i of `text` is the second byte of a double-byte character, pairing the
// bytes from the start of the text.
std::vector<bool> second_bytes(std::string_view text) {
    std::vector<bool> second(text.size(), false);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && i + 1 < text.size()) {
            second[i + 1] = true;
            ++i;
        }
    }
    return second;
}

std::string_view trimmed(std::string_view text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && text[first] == ' ') {
        ++first;
    }
    while (last > first && text[last - 1] == ' ') {
        --last;
    }
    return text.substr(first, last - first);
}

// Takes the lines of part `number` apart, starting at `at` of `out`, and checks them against
// the part text. Returns the offset behind the part's empty line.
std::size_t check_part(std::string_view out, std::size_t at, std::size_t number,
                       std::string_view part_text) {
    const std::string_view t = trimmed(part_text);
    const std::vector<bool> second = second_bytes(t);
    const auto can_break = [&](std::size_t k) { // k: 0-based index into t, k >= 1
        return break_letter(t[k]) && t[k - 1] != '&' && !second[k];
    };
    const std::string prefix = "(t" + std::to_string(number) + ") ";
    std::size_t start = 0;
    for (;;) {
        check(out.substr(at, prefix.size()) == prefix);
        at += prefix.size();
        // The line's text is the part text up to the first byte where they differ: at a break
        // the output goes on with CR while the part text goes on with a break letter.
        std::size_t len = 0;
        while (start + len < t.size() && at + len < out.size() && out[at + len] == t[start + len]) {
            ++len;
        }
        check(out.substr(at + len, 2) == "\r\n");
        at += len + 2;
        const std::size_t rest = t.size() - start;
        // The first position where this rest may be broken, or npos.
        std::size_t first = std::string_view::npos;
        if (rest >= 120) {
            for (std::size_t k = start + 99; k < t.size(); ++k) {
                if (can_break(k)) {
                    first = k;
                    break;
                }
            }
        }
        if (start + len == t.size()) {
            // The last line: nothing could have shortened this rest.
            check(first == std::string_view::npos);
            check(out.substr(at, 2) == "\r\n");
            return at + 2;
        }
        // A broken line: at least 99 bytes, and the next line starts with the break letter
        // at the first allowed position.
        check(len >= 99);
        check(start + len == first);
        check(break_letter(t[start + len]));
        check(!second[start + len]);
        start += len;
    }
}

void check_score(const MloScore& score) {
    const std::string text = build_score_text(score);
    const std::string_view head = "(i)\r\n"
                                  "(m1,4000)(a1,1)(m2,4000)(a2,2)(m3,4000)(a3,3)(m4,4000)(a4,4)\r\n"
                                  "(m5,4000)(a5,5)(m6,4000)(a6,6)(m7,4000)(a7,7)(m8,4000)(a8,8)\r\n"
                                  "\r\n";
    check(std::string_view(text).substr(0, head.size()) == head);
    std::size_t at = head.size();
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        at = check_part(text, at, n + 1, score.part_texts[n]);
    }
    check(std::string_view(text).substr(at) == "(p)\r\n");

    // The streamed text is the same bytes.
    std::vector<std::uint8_t> streamed;
    ogt::VectorSink sink(streamed);
    check(write_score_text(score, sink));
    check(std::string_view(reinterpret_cast<const char*>(streamed.data()), streamed.size()) ==
          text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    try {
        const MloScore score = parse_mlo(bytes);
        // Each part views its own bytes of the input, one after the other behind the table.
        std::size_t offset = LENGTH_TABLE_SIZE;
        for (std::size_t n = 0; n < PART_COUNT; ++n) {
            const std::string_view part = score.part_texts[n];
            check(part.size() == part_length(std::span<const std::uint8_t, LENGTH_FIELD_SIZE>(
                                     data + n * LENGTH_FIELD_SIZE, LENGTH_FIELD_SIZE)));
            check(part.empty() ||
                  reinterpret_cast<const std::uint8_t*>(part.data()) == data + offset);
            offset += part.size();
        }
        check(offset <= size);
        check_score(score);
    } catch (const MloReadError&) {
        // Too short for its table or its parts: true exactly when the announced end lies
        // beyond the bytes.
        check(size < LENGTH_TABLE_SIZE ||
              score_length(std::span<const std::uint8_t, LENGTH_TABLE_SIZE>(
                  data, LENGTH_TABLE_SIZE)) > size);
    }

    MloScore one_part;
    one_part.part_texts[0] = std::string_view(reinterpret_cast<const char*>(data), size);
    check_score(one_part);
    return 0;
}
