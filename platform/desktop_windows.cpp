/*
 * Marks which command-line words may be expanded, supplies match_wildcard with what it needs from
 * Win32, and looks after the console window. program_words splits the wide command line again to
 * learn where quotes stood, and keeps its marks only if the texts equal those of
 * program_arguments. expand_wildcard lends the listing, case and sort helpers to match_wildcard,
 * which does the matching. The console functions share no state with this and query the console
 * afresh on each call.
 */
#include "platform/code_pages_windows.hpp"
#include "platform/desktop.hpp"
#include "platform/platform.hpp"
#include "platform/windows_command_line.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>

namespace ogt::platform {

namespace {

std::vector<WildcardEntry> list_directory(const std::string& directory) {
    std::vector<WildcardEntry> entries;
    // The system is asked for every name, and the choice among them is left to match_wildcard. A
    // directory part "src\" gives "src\*"; an empty one gives "*", the current directory.
    const std::wstring pattern = to_wide(CP_UTF8, directory) + L'*';
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return entries;
    }
    do {
        WildcardEntry entry;
        entry.name = to_narrow(CP_UTF8, data.cFileName);
        entry.hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        entry.system = (data.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
        entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

// The file system's own case rule: the system's upper case of each character.
char32_t upper_case(char32_t c) {
    // CharUpperW takes a single character in place of a pointer only while the bits above the low
    // 16 are zero; a larger value would be read as an address.
    if (c > 0xFFFF) {
        return c;
    }
    return static_cast<char32_t>(reinterpret_cast<ULONG_PTR>(
        CharUpperW(reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(c)))));
}

std::vector<std::uint32_t> ansi_units(char32_t c) {
    std::array<wchar_t, 2> wide{};
    int length = 1;
    if (c > 0xFFFF) {
        // A surrogate pair carries 20 bits: U+1F600 less 0x10000 is 0xF600, whose upper ten bits
        // give 0xD83D and lower ten 0xDE00.
        wide[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        wide[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        length = 2;
    } else {
        wide[0] = static_cast<wchar_t>(c);
    }
    // Code page 65001 takes neither the flag nor the default test, and lacks no character.
    static const bool utf8 = GetACP() == CP_UTF8;
    std::array<char, 8> bytes{};
    BOOL used_default = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, wide.data(), length,
                                      bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                      utf8 ? nullptr : &used_default);
    if (n <= 0 || used_default) {
        // Starting at 0x100 keeps this key apart from every byte value and above it: a lacking
        // U+4E00 gives 0x4F00.
        return {0x100 + static_cast<std::uint32_t>(c)};
    }
    std::vector<std::uint32_t> units;
    for (int i = 0; i < n; ++i) {
        units.push_back(static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]));
    }
    return units;
}

bool is_console(HANDLE h) {
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, which is how redirected output is told apart.
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

bool is_modifier(WORD key) {
    return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_CAPITAL ||
           key == VK_NUMLOCK || key == VK_SCROLL || key == VK_LWIN || key == VK_RWIN;
}

} // namespace

std::vector<CommandWord> program_words(int argc, char** argv) {
    const std::vector<std::string> system_words = program_arguments(argc, argv);
    const wchar_t* line = GetCommandLineW();
    std::vector<CommandWord> words =
        split_windows_arguments(tail_after_program_name(line == nullptr ? L"" : line));
    // The marks count only where the split agrees with the system's own, word for word.
    bool same = words.size() == system_words.size();
    for (std::size_t i = 0; same && i < words.size(); ++i) {
        same = words[i].text == system_words[i];
    }
    if (!same) {
        words.clear();
        for (const std::string& text : system_words) {
            words.push_back({text, false});
        }
    }
    return words;
}

bool shell_expands_wildcards() {
    return false;
}

std::vector<std::string> expand_wildcard(const std::string& word) {
    const WildcardSystem system{list_directory, upper_case, ansi_units};
    return match_wildcard(word, system);
}

bool console_is_own() {
    // Two slots are enough: with more processes attached the call returns a number other than 1,
    // so a shell sharing the window is noticed.
    std::array<DWORD, 2> processes{};
    return GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1 &&
           is_console(GetStdHandle(STD_OUTPUT_HANDLE));
}

void wait_for_key() {
    // CONIN$ reaches the console's input even when standard input is redirected.
    const HANDLE in =
        CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) {
        return;
    }
    // Keys pressed before the question was asked do not answer it.
    FlushConsoleInputBuffer(in);
    INPUT_RECORD record{};
    DWORD got = 0;
    // Key releases, mouse events and lone modifiers such as Shift are read and dropped; a failed
    // read also ends the wait.
    while (ReadConsoleInputW(in, &record, 1, &got) && got == 1) {
        if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            !is_modifier(record.Event.KeyEvent.wVirtualKeyCode)) {
            break;
        }
    }
    CloseHandle(in);
}

} // namespace ogt::platform
