#pragma once
// Shift-JIS (code page 932), the encoding of the names and texts the games store.
#include <cstddef>
#include <string_view>

namespace ogt {

// A lead byte, 0x81-0x9F or 0xE0-0xFC: it and the byte behind it form one double-byte
// character, whose second byte is never taken for a character of its own.
inline bool is_shift_jis_lead(unsigned char byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// A byte that may stand second in a double-byte character: 0x40-0x7E or 0x80-0xFC. The byte
// of "\" (0x5C) is one; "/", ":" and "." are not.
inline bool is_shift_jis_trail(unsigned char byte) {
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// The bytes the character at `at` takes: 2 for a lead byte with a second byte behind it, else
// 1. A lead byte at the end, or before a byte that cannot stand second, is a byte of its own
// and not a character; the byte after it starts the next character.
inline std::size_t shift_jis_char_length(std::string_view text, std::size_t at) {
    const bool pair = at + 1 < text.size() &&
                      is_shift_jis_lead(static_cast<unsigned char>(text[at])) &&
                      is_shift_jis_trail(static_cast<unsigned char>(text[at + 1]));
    return pair ? 2 : 1;
}

// True when every byte belongs to a character: a single byte 0x00-0x7F or 0xA1-0xDF (ASCII
// and half-width katakana), or a lead byte with its second byte.
inline bool is_shift_jis_text(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = shift_jis_char_length(text, i);
        const auto c = static_cast<unsigned char>(text[i]);
        if (n == 1 && !(c < 0x80 || (c >= 0xA1 && c <= 0xDF))) {
            return false;
        }
        i += n;
    }
    return true;
}

} // namespace ogt
