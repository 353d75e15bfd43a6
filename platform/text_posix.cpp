/*
 * Answers the text questions for POSIX, where output needs no conversion layer, so that only
 * decoding code page 932 and reading the locale take real work.
 */
#include "platform/text.hpp"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>
#include <unistd.h>

namespace ogt::platform {

std::optional<std::string> cp932_to_utf8(std::string_view bytes) {
    iconv_t cd = ::iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string in(bytes);
    // Three bytes per input byte is the worst case: a one-byte half-width katakana becomes three
    // bytes of UTF-8, a two-byte kanji also three.
    std::string out(bytes.size() * 3 + 4, '\0');
    char* in_ptr = in.data();
    std::size_t in_left = in.size();
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    const std::size_t rc = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    ::iconv_close(cd);
    // A sequence cut off at the end fails here too; empty input passes and gives an empty string.
    if (rc == static_cast<std::size_t>(-1) || in_left != 0) {
        return std::nullopt;
    }
    out.resize(out.size() - out_left);
    return out;
}

TerminalText terminal_text() {
    static const TerminalText text = [] {
        // Must come before `nl_langinfo`, which would otherwise describe the "C" locale every
        // program starts in.
        std::setlocale(LC_CTYPE, "");
        const char* codeset = ::nl_langinfo(CODESET);
        return codeset != nullptr &&
                       (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0)
                   ? TerminalText::utf8
                   : TerminalText::ascii;
    }();
    return text;
}

bool shown_in_code_page(std::string_view /*character*/) {
    return true;
}

bool stderr_is_terminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool stdout_is_terminal() {
    return ::isatty(STDOUT_FILENO) == 1;
}

void use_binary_stdio() {}

std::unique_ptr<std::streambuf> text_stream(StandardStream /*which*/) {
    return nullptr;
}

} // namespace ogt::platform
