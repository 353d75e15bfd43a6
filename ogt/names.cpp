/*
 * Turns the raw bytes of names and paths into text in layers: utf8_length and decoded_name judge
 * the bytes, path_parts picks a reading for each part of a path, and the display functions escape
 * what is left. Names are read as code page 932 alone while paths try UTF-8 first, so the same
 * bytes can look different from display_name and display_path. No state is kept between calls.
 */
#include "ogt/names.hpp"

#include "common/shift_jis.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace ogt::cli {

namespace {

// The parameter is unsigned so that byte 0x83 prints as \x83; a negative char would be widened to
// \xFFFFFF83. Four characters and the terminator fit in the buffer.
void append_escape(std::string& out, unsigned char c) {
    std::array<char, 8> buf{};
    std::snprintf(buf.data(), buf.size(), "\\x%02X", c);
    out += buf.data();
}

bool is_control(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// Printable ASCII stays, the backslash too: it separates directories in Windows paths.
std::string escaped(std::string_view bytes, bool keep_high) {
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // 0x7F lies outside both ranges, so it is escaped whatever keep_high says.
        if ((c >= 0x20 && c < 0x7F) || (keep_high && c >= 0x80)) {
            out += ch;
        } else {
            append_escape(out, c);
        }
    }
    return out;
}

bool has_control(std::string_view bytes) {
    for (const char ch : bytes) {
        if (is_control(static_cast<unsigned char>(ch))) {
            return true;
        }
    }
    return false;
}

// The length of the UTF-8 sequence at `at`, or 0 when none starts there: no overlong form,
// no surrogate, nothing past U+10FFFF.
std::size_t utf8_length(std::string_view s, std::size_t at) {
    const auto c = static_cast<unsigned char>(s[at]);
    if (c < 0x80) {
        return 1;
    }
    std::size_t n = 0;
    // These limits bind the second byte alone; later ones take 0x80 to 0xBF. A raised lo after E0
    // or F0 shuts out overlong forms, a lowered hi after ED shuts out surrogates and after F4 what
    // lies past U+10FFFF. ED A0 80 would be U+D800, but A0 is above 9F, so the result is 0.
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    // C0 and C1 could start nothing but overlong ASCII, so like stray continuation bytes they end
    // in the last branch.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to s[at + n - 1]; a sequence cut off by the end
    // counts as none.
    if (at + n > s.size()) {
        return 0;
    }
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(s[at + i]);
        if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) {
            return 0;
        }
    }
    return n;
}

// Each part of a path between "/" as text: itself when it is UTF-8, else decoded from code
// page 932, else given to `other`.
template <typename Other> std::string path_parts(std::string_view bytes, Other&& other) {
    if (is_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    std::size_t start = 0;
    // The bound is inclusive so that a closing slash is followed by one last empty part: "a/"
    // gives "a", the slash, then "". Splitting before decoding cuts no character, since 0x2F is
    // never the second byte of one in code page 932.
    while (start <= bytes.size()) {
        const std::size_t slash = std::min(bytes.find('/', start), bytes.size());
        const std::string_view part = bytes.substr(start, slash - start);
        bool valid = false;
        if (is_utf8(part)) {
            out += part;
        } else if (const std::string text = decoded_name(part, valid); valid) {
            out += text;
        } else {
            out += other(part);
        }
        if (slash < bytes.size()) {
            out += '/';
        }
        start = slash + 1;
    }
    return out;
}

} // namespace

bool is_utf8(std::string_view bytes) {
    // Empty input is well-formed, which path_parts relies on for empty parts.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_length(bytes, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

// Sets `valid` on every call and returns an empty string on failure, so callers test `valid` and
// not the text. The conversion runs only on bytes that pass is_shift_jis_text.
std::string decoded_name(std::string_view bytes, bool& valid) {
    std::optional<std::string> text;
    if (is_shift_jis_text(bytes)) {
        text = platform::cp932_to_utf8(bytes);
    }
    valid = text.has_value();
    return text.value_or(std::string());
}

std::string display_name(std::string_view bytes, platform::TerminalText terminal) {
    return display_name(bytes, terminal, platform::shown_in_code_page);
}

std::string display_name(std::string_view bytes, platform::TerminalText terminal,
                         CharacterTest shown) {
    // One control byte makes the whole name come out escaped, its Japanese characters too;
    // display_path escapes just the control byte itself.
    if (has_control(bytes) || terminal == platform::TerminalText::ascii) {
        return escaped(bytes, false);
    }
    bool valid = false;
    const std::string text = decoded_name(bytes, valid);
    // Past this point the terminal is a code page one and the name has decoded as a whole, so the
    // loop below can step from character to character.
    if (!valid || terminal == platform::TerminalText::utf8) {
        return valid ? text : escaped(bytes, false);
    }
    // Character by character: what the code page lacks is shown as its bytes in the name.
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = shift_jis_char_length(bytes, i);
        const std::string_view character = bytes.substr(i, n);
        const std::string decoded = decoded_name(character, valid);
        // ASCII is kept without asking `shown`. A refused character appears as its code page 932
        // bytes: 83 41 becomes \x83\x41, where display_path would give the UTF-8 bytes
        // \xE3\x82\xA2.
        out += static_cast<unsigned char>(character[0]) < 0x80 || (valid && shown(decoded))
                   ? decoded
                   : escaped(character, false);
        i += n;
    }
    return out;
}

std::string display_path(std::string_view bytes, platform::TerminalText terminal) {
    return display_path(bytes, terminal, platform::shown_in_code_page);
}

std::string display_path(std::string_view bytes, platform::TerminalText terminal,
                         CharacterTest shown) {
    if (terminal == platform::TerminalText::ascii) {
        return escaped(bytes, false);
    }
    if (terminal == platform::TerminalText::code_page) {
        // The text as a UTF-8 terminal shows it, each character the code page lacks as the
        // bytes it is made of.
        const std::string text = display_path(bytes, platform::TerminalText::utf8, shown);
        std::string out;
        for (std::size_t i = 0; i < text.size();) {
            // A length of 0 would stall the loop, so a byte that starts no sequence is taken
            // alone.
            const std::size_t n = std::max<std::size_t>(utf8_length(text, i), 1);
            const std::string_view character = std::string_view(text).substr(i, n);
            out += static_cast<unsigned char>(character[0]) < 0x80 || shown(character)
                       ? std::string(character)
                       : escaped(character, false);
            i += n;
        }
        return out;
    }
    // Control bytes are escaped wherever they stand; what is left is text in either reading.
    std::string out;
    std::size_t start = 0;
    // The extra round at bytes.size() writes the run after the last control byte, and the size is
    // tested before bytes[i] is read. "a", 0x0A, "b" gives "a", then \x0A, then "b", each run
    // being read by path_parts on its own.
    for (std::size_t i = 0; i <= bytes.size(); ++i) {
        if (i == bytes.size() || is_control(static_cast<unsigned char>(bytes[i]))) {
            out += path_parts(bytes.substr(start, i - start),
                              [](std::string_view part) { return escaped(part, false); });
            if (i < bytes.size()) {
                append_escape(out, static_cast<unsigned char>(bytes[i]));
            }
            start = i + 1;
        }
    }
    return out;
}

// Nothing is escaped here, control bytes included.
std::string path_text(std::string_view bytes) {
    return path_parts(bytes, [](std::string_view part) { return std::string(part); });
}

std::string hex_bytes(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // The unsigned value keeps both indexes within 0 to 15: 0x4F gives "4" then "f".
        out += DIGITS[c >> 4];
        out += DIGITS[c & 0x0F];
    }
    return out;
}

} // namespace ogt::cli
