#include "ogt/names.hpp"

#include <array>
#include <cstdio>

namespace ogt::cli {

namespace {

void append_escape(std::string& out, unsigned char c) {
    std::array<char, 8> buf{};
    std::snprintf(buf.data(), buf.size(), "\\x%02X", c);
    out += buf.data();
}

// Printable ASCII stays, the backslash too: it separates directories in Windows paths.
std::string escaped(std::string_view bytes, bool keep_high) {
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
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
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string decoded_name(std::string_view bytes, bool& valid) {
    const std::optional<std::string> text = platform::cp932_to_utf8(bytes);
    valid = text.has_value();
    return text.value_or(std::string());
}

std::string display_name(std::string_view bytes, platform::TerminalText terminal) {
    if (has_control(bytes)) {
        return escaped(bytes, false);
    }
    switch (terminal) {
    case platform::TerminalText::utf8: {
        bool valid = false;
        const std::string text = decoded_name(bytes, valid);
        return valid ? text : escaped(bytes, false);
    }
    case platform::TerminalText::cp932:
        return escaped(bytes, true);
    case platform::TerminalText::ascii:
        break;
    }
    return escaped(bytes, false);
}

std::string hex_bytes(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += DIGITS[c >> 4];
        out += DIGITS[c & 0x0F];
    }
    return out;
}

} // namespace ogt::cli
