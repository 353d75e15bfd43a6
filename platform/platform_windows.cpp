// Windows side of the platform services. Paths cross the interface as bytes of the system's
// ANSI code page, the form the A file functions and the C runtime take; messages cross it as
// UTF-8 and are converted to wide characters (message box) or ANSI bytes (console) here.
#include "platform/code_pages_windows.hpp"
#include "platform/file_identity_windows.hpp"
#include "platform/platform.hpp"
#include "platform/windows_command_line.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, whose types it takes.
#include <shellapi.h>
// The interface's class is named MessageBox; the Windows macro of that name would rename it.
#undef MessageBox

#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace ogt::platform {

namespace {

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

// The command line without the program's name and the blanks and tabs that separate it from
// the rest.
std::wstring_view text_after_program_name(std::wstring_view line) {
    std::wstring_view tail = tail_after_program_name(line);
    while (!tail.empty() && is_blank(tail.front())) {
        tail.remove_prefix(1);
    }
    return tail;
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

std::vector<std::string> program_arguments(int /*argc*/, char** /*argv*/) {
    std::vector<std::string> words;
    int n = 0;
    const wchar_t* line = GetCommandLineW();
    wchar_t** wide = CommandLineToArgvW(line == nullptr ? L"" : line, &n);
    if (wide == nullptr) {
        return words;
    }
    for (int i = 1; i < n; ++i) {
        words.push_back(to_narrow(CP_UTF8, wide[i]));
    }
    LocalFree(wide);
    return words;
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

char directory_separator() {
    return '\\';
}

void BlockDeleter::operator()(std::uint8_t* block) const noexcept {
    delete[] block;
}

ByteBlock allocate_block(std::size_t size) {
    return ByteBlock(new std::uint8_t[size], BlockDeleter{size});
}

bool is_ordinary_file(std::string_view path) {
    const std::wstring wide = wide_path(path);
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

bool same_file(std::string_view a, std::string_view b) {
    const auto ia = file_identity(a);
    return ia && ia == file_identity(b);
}

std::optional<FileKey> file_key(std::string_view path) {
    const std::optional<FileIdentity> id = file_identity(path);
    if (!id) {
        return std::nullopt;
    }
    return FileKey{id->volume, id->index};
}

std::string stored_name(const std::string& path) {
    const std::wstring wide = wide_path(path);
    if (wide.empty() || wide.find_first_of(L"*?") != std::wstring::npos) {
        return path;
    }
    WIN32_FIND_DATAW found{};
    const HANDLE h = FindFirstFileW(wide.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        return path;
    }
    FindClose(h);
    const std::string name = narrow_path(found.cFileName);
    return name.empty() ? path : path.substr(0, directory_part_length(path)) + name;
}

NameUse name_use(const std::string& path) {
    const std::wstring wide = wide_path(path);
    if (wide.empty()) {
        return NameUse::refused;
    }
    // The system's own reading of the path says whether its last part is a device: a device
    // name gives "\\.\NUL" whatever the directory before it.
    std::array<wchar_t, 1024> full{};
    const DWORD n =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n > 0 && n < full.size() && std::wstring_view(full.data(), n).starts_with(L"\\\\.\\") &&
        !wide.starts_with(L"\\\\.\\")) {
        return NameUse::device;
    }
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_INVALID_NAME || error == ERROR_BAD_PATHNAME ||
            error == ERROR_DIRECTORY) {
            return NameUse::refused;
        }
    }
    return NameUse::file;
}

std::optional<std::uint64_t> free_space(std::string_view directory) {
    ULARGE_INTEGER available{};
    BOOL ok = FALSE;
    if (directory.empty()) {
        ok = GetDiskFreeSpaceExW(nullptr, &available, nullptr, nullptr);
    } else {
        const std::wstring wide = wide_path(directory);
        ok = !wide.empty() && GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr);
    }
    if (!ok) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(available.QuadPart);
}

unsigned usable_cores() {
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) != 0 &&
        process_mask != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    }
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<unsigned>(info.dwNumberOfProcessors) : 1U;
}

// The Windows heap gives large blocks back to the system when they are freed.
void return_large_blocks() {}

} // namespace ogt::platform
