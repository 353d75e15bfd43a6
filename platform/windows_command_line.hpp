#pragma once
// Windows only: where the program's own name ends in the command line that GetCommandLineW
// gives, shared by the Windows tools' argument text and the DOS tools' command tail.
#include <cstddef>
#include <string_view>

namespace ogt::platform {

inline bool is_blank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The command line without the program's name, cut the way the Windows start-up cuts it: a
// name in double quotes runs to the closing quote, any other name to the first blank or tab.
// What follows the name is returned whole, its leading blanks included.
inline std::wstring_view tail_after_program_name(std::wstring_view line) {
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
    return line.substr(i);
}

} // namespace ogt::platform
