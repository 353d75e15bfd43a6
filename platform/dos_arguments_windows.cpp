#include "platform/dos_arguments.hpp"

#include "platform/code_pages_windows.hpp"
#include "platform/dos_command_line.hpp"
#include "platform/windows_command_line.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string_view>

namespace ogt::platform {

namespace {

bool is_ansi_lead_byte(unsigned char byte) {
    return IsDBCSLeadByteEx(CP_ACP, byte) != 0;
}

// One character (a UTF-16 unit or a surrogate pair) in the ANSI code page; empty when the code
// page has no such character. No best-fit mapping: a character must never turn into a quote,
// a separator or a wildcard that the user did not type.
std::string ansi_character(std::wstring_view character) {
    char buffer[16];
    // Code page 65001 allows neither the flag nor the default test, and lacks no character.
    static const bool utf8 = GetACP() == CP_UTF8;
    BOOL used_default = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, utf8 ? 0 : WC_NO_BEST_FIT_CHARS, character.data(),
                                      static_cast<int>(character.size()), buffer, sizeof buffer,
                                      nullptr, utf8 ? nullptr : &used_default);
    if (n <= 0 || used_default) {
        return {};
    }
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The tail in ANSI bytes. A character the code page lacks becomes a "?" marked literal, so it
// names no file the user meant, yet never matches others as a wildcard would.
void to_ansi_tail(std::wstring_view wide, std::string& bytes, std::vector<bool>& literal) {
    std::size_t i = 0;
    while (i < wide.size()) {
        std::size_t length = 1;
        if (IS_HIGH_SURROGATE(wide[i]) && i + 1 < wide.size() && IS_LOW_SURROGATE(wide[i + 1])) {
            length = 2;
        }
        const std::string character = ansi_character(wide.substr(i, length));
        if (character.empty()) {
            bytes += '?';
            literal.resize(bytes.size(), false);
            literal.back() = true;
        } else {
            bytes += character;
        }
        i += length;
    }
}

// The entries of a directory as the splitting matches them. A name the ANSI code page cannot
// hold is left out: the tools open files through ANSI names, so it could not be opened.
std::vector<DirectoryEntry> list_directory(const std::string& directory) {
    std::vector<DirectoryEntry> entries;
    std::wstring pattern = to_wide_strict(CP_ACP, directory);
    if (!directory.empty() && pattern.empty()) {
        return entries;
    }
    pattern += L'*';
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) {
        return entries;
    }
    do {
        std::string name;
        std::vector<bool> lossy;
        to_ansi_tail(data.cFileName, name, lossy);
        if (!lossy.empty()) {
            continue;
        }
        DirectoryEntry entry;
        entry.name = std::move(name);
        entry.hidden = (data.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
        entry.system = (data.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
        entries.push_back(std::move(entry));
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return entries;
}

} // namespace

std::optional<std::vector<std::string>> dos_arguments(int /*argc*/, char** /*argv*/,
                                                      std::ostream& err) {
    const wchar_t* line = GetCommandLineW();
    DosSplitOptions options;
    options.lead_byte = is_ansi_lead_byte;
    std::string tail;
    to_ansi_tail(tail_after_program_name(line == nullptr ? L"" : line), tail, options.literal);
    DosSplit split = split_dos_command_line(tail, list_directory, options);
    if (split.status != DosSplitStatus::ok) {
        err << dos_split_message(split.status) << "\n";
        err.flush();
        return std::nullopt;
    }
    return std::move(split.words);
}

} // namespace ogt::platform
