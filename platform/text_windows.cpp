#include "platform/text.hpp"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace ogt::platform {

std::optional<std::string> cp932_to_utf8(std::string_view bytes) {
    if (bytes.empty()) {
        return std::string();
    }
    const int in_len = static_cast<int>(bytes.size());
    const int wide_len =
        ::MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), in_len, nullptr, 0);
    if (wide_len <= 0) {
        return std::nullopt;
    }
    std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
    ::MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), in_len, wide.data(), wide_len);
    const int out_len =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, nullptr, 0, nullptr, nullptr);
    if (out_len <= 0) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(out_len), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, out.data(), out_len, nullptr, nullptr);
    return out;
}

TerminalText terminal_text() {
    const UINT cp = ::GetConsoleOutputCP();
    if (cp == CP_UTF8) {
        return TerminalText::utf8;
    }
    // A redirected stream has no console code page; the system's ANSI code page decides.
    const UINT code_page = cp != 0 ? cp : ::GetACP();
    return code_page == 932 ? TerminalText::cp932 : TerminalText::ascii;
}

bool stderr_is_terminal() {
    return ::_isatty(::_fileno(stderr)) != 0;
}

void use_binary_stdio() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

} // namespace ogt::platform
