// Windows side of the platform services. Paths cross the interface as bytes of the system's
// ANSI code page, the form the A file functions and the C runtime take; messages cross it as
// UTF-8 and are converted to wide characters (message box) or ANSI bytes (console) here.
#include "platform/native_path.hpp"
#include "platform/platform.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// The interface's class is named MessageBox; the Windows macro of that name would rename it.
#undef MessageBox

#include <array>
#include <climits>
#include <filesystem>
#include <string>

namespace ogt::platform {

namespace {

std::wstring to_wide(UINT code_page, std::string_view bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int in_size = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(code_page, 0, bytes.data(), in_size, nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), in_size, wide.data(), n);
    return wide;
}

std::string to_ansi(std::wstring_view wide) {
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int in_size = static_cast<int>(wide.size());
    const int n =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), in_size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), in_size, bytes.data(), n, nullptr, nullptr);
    return bytes;
}

bool is_blank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The command line without the program's name, cut the way the Windows start-up cuts it: a
// name in double quotes runs to the closing quote, any other name to the first blank or tab;
// the blanks and tabs that separate it from the rest go with it.
std::wstring_view text_after_program_name(std::wstring_view line) {
    std::size_t i = 0;
    if (i < line.size() && line[i] == L'"') {
        ++i;
        while (i < line.size() && line[i] != L'"') {
            ++i;
        }
        if (i < line.size()) {
            ++i;
        }
    } else {
        while (i < line.size() && !is_blank(line[i])) {
            ++i;
        }
    }
    while (i < line.size() && is_blank(line[i])) {
        ++i;
    }
    return line.substr(i);
}

class WindowsMessageBox final : public MessageBox {
public:
    void show(std::string_view text, std::string_view caption) override {
        const std::wstring wide_text = to_wide(CP_UTF8, text);
        const std::wstring wide_caption = to_wide(CP_UTF8, caption);
        MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(), MB_OK);
    }
};

// A program started from a console already has one; the request then fails harmlessly, which
// is why its answer does not matter. The handle follows a redirection of standard output.
HANDLE set_up_console() {
    AllocConsole();
    return GetStdHandle(STD_OUTPUT_HANDLE);
}

class WindowsConsole final : public ConsoleLineWriter {
public:
    WindowsConsole() : out_(set_up_console()) {}

    void write_line(std::string_view text) override {
        std::string line(text);
        line += "\r\n";
        const std::string bytes = to_ansi(to_wide(CP_UTF8, line));
        DWORD written = 0;
        // A line that cannot be written is lost without notice.
        WriteFile(out_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }

private:
    HANDLE out_;
};

} // namespace

std::string argument_text(int /*argc*/, char** /*argv*/) {
    const wchar_t* line = GetCommandLineW();
    return to_ansi(text_after_program_name(line == nullptr ? L"" : line));
}

MessageBox& system_message_box() {
    static WindowsMessageBox box;
    return box;
}

ConsoleLineWriter& system_console() {
    static WindowsConsole console;
    return console;
}

std::optional<std::string> full_path(std::string_view path) {
    constexpr DWORD BUFFER_SIZE = 512;
    std::array<char, BUFFER_SIZE> buffer{};
    const std::string p(path);
    const DWORD n = GetFullPathNameA(p.c_str(), BUFFER_SIZE, buffer.data(), nullptr);
    // 0 is a failure; BUFFER_SIZE or more is the size the path would need, with its NUL.
    if (n == 0 || n >= BUFFER_SIZE || buffer[n] != '\0') {
        return std::nullopt;
    }
    return std::string(buffer.data(), n);
}

} // namespace ogt::platform

namespace ogt {

std::filesystem::path native_path(const std::string& bytes) {
    return std::filesystem::path(platform::to_wide(CP_ACP, bytes));
}

std::string path_bytes(const std::filesystem::path& path) {
    return platform::to_ansi(path.native());
}

} // namespace ogt

namespace ogt::platform {

char directory_separator() {
    return '\\';
}

std::size_t directory_part_length(std::string_view full_path) {
    // Walked character by character: in a double-byte code page such as 932 the second byte
    // of a character may be 0x5C, and that byte is no separator.
    std::size_t length = 0;
    std::size_t i = 0;
    while (i < full_path.size()) {
        const auto byte = static_cast<BYTE>(full_path[i]);
        if (IsDBCSLeadByteEx(CP_ACP, byte) && i + 1 < full_path.size()) {
            i += 2;
            continue;
        }
        if (byte == '\\') {
            length = i + 1;
        }
        ++i;
    }
    return length;
}

void BlockDeleter::operator()(std::uint8_t* block) const noexcept {
    delete[] block;
}

ByteBlock allocate_block(std::size_t size) {
    return ByteBlock(new std::uint8_t[size], BlockDeleter{size});
}

bool is_ordinary_file(std::string_view path) {
    const std::wstring wide = to_wide(CP_ACP, path);
    if (wide.empty()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    constexpr DWORD NOT_ORDINARY =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    return (attributes & NOT_ORDINARY) == 0;
}

} // namespace ogt::platform
