#include "platform/code_pages_windows.hpp"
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
    const std::wstring wide = to_wide_strict(932, bytes);
    if (wide.empty()) {
        return std::nullopt;
    }
    return to_narrow(CP_UTF8, wide);
}

namespace {

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

// The code page of text that goes to a file or pipe: the console's, or without a console the
// system's ANSI code page.
UINT redirected_code_page() {
    const UINT cp = ::GetConsoleOutputCP();
    return cp != 0 ? cp : ::GetACP();
}

// Where a UTF-8 text can be cut without splitting a character: before the sequence that
// its last bytes begin but do not finish.
std::size_t whole_characters(const std::string& text) {
    std::size_t back = 0;
    while (back < 3 && back < text.size() &&
           (static_cast<unsigned char>(text[text.size() - 1 - back]) & 0xC0) == 0x80) {
        ++back;
    }
    if (back == text.size()) {
        return text.size();
    }
    const auto lead = static_cast<unsigned char>(text[text.size() - 1 - back]);
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return need > back + 1 ? text.size() - 1 - back : text.size();
}

// UTF-8 text out to a console, file or pipe, a line at a time, each LF as CR LF.
class WindowsText final : public std::streambuf {
public:
    explicit WindowsText(HANDLE handle)
        : handle_(handle), console_(is_console(handle)), code_page_(redirected_code_page()) {}
    ~WindowsText() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        pending_ += traits_type::to_char_type(c);
        if (c == '\n' && !send_lines()) {
            return traits_type::eof();
        }
        return c;
    }

    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<std::size_t>(n));
        return send_lines() ? n : 0;
    }

    int sync() override { return send(whole_characters(pending_)) ? 0 : -1; }

private:
    // Everything up to the last line end; a long line also in parts.
    bool send_lines() {
        const std::size_t end = pending_.rfind('\n');
        if (end != std::string::npos) {
            return send(end + 1);
        }
        return pending_.size() < (std::size_t{1} << 16) || send(whole_characters(pending_));
    }

    bool send(std::size_t n) {
        if (n == 0) {
            return true;
        }
        std::wstring wide;
        for (const wchar_t c : to_wide(CP_UTF8, std::string_view(pending_).substr(0, n))) {
            if (c == L'\n' && !after_cr_) {
                wide += L'\r';
            }
            after_cr_ = c == L'\r';
            wide += c;
        }
        pending_.erase(0, n);
        return console_ ? write_console(wide) : write_bytes(to_narrow(code_page_, wide));
    }

    bool write_console(std::wstring_view wide) {
        while (!wide.empty()) {
            const DWORD part = wide.size() > 8192 ? 8192 : static_cast<DWORD>(wide.size());
            DWORD done = 0;
            if (!::WriteConsoleW(handle_, wide.data(), part, &done, nullptr) || done == 0) {
                return false;
            }
            wide.remove_prefix(done);
        }
        return true;
    }

    bool write_bytes(std::string_view bytes) {
        while (!bytes.empty()) {
            const DWORD part =
                bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
            DWORD done = 0;
            if (!::WriteFile(handle_, bytes.data(), part, &done, nullptr) || done == 0) {
                return false;
            }
            bytes.remove_prefix(done);
        }
        return true;
    }

    HANDLE handle_;
    bool console_;
    UINT code_page_;
    std::string pending_;
    bool after_cr_ = false;
};

} // namespace

TerminalText terminal_text() {
    // Through the console's wide interface every character can be shown; in a file or pipe
    // those that the code page holds.
    if (is_console(::GetStdHandle(STD_OUTPUT_HANDLE)) || redirected_code_page() == CP_UTF8) {
        return TerminalText::utf8;
    }
    return TerminalText::code_page;
}

bool shown_in_code_page(std::string_view character) {
    const UINT cp = redirected_code_page();
    if (cp == CP_UTF8) {
        return true;
    }
    const std::wstring wide = to_wide_strict(CP_UTF8, character);
    if (wide.empty()) {
        return false;
    }
    char bytes[8];
    BOOL used_default = FALSE;
    const int n =
        ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                              bytes, sizeof bytes, nullptr, &used_default);
    return n > 0 && !used_default;
}

bool stderr_is_terminal() {
    return ::_isatty(::_fileno(stderr)) != 0;
}

// A console, not any character device: NUL is one too, and takes binary data gladly.
bool stdout_is_terminal() {
    return is_console(::GetStdHandle(STD_OUTPUT_HANDLE));
}

void use_binary_stdio() {
    ::_setmode(::_fileno(stdin), _O_BINARY);
    ::_setmode(::_fileno(stdout), _O_BINARY);
}

std::unique_ptr<std::streambuf> text_stream(StandardStream which) {
    const HANDLE h =
        ::GetStdHandle(which == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    return std::make_unique<WindowsText>(h);
}

} // namespace ogt::platform
