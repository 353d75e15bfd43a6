#pragma once
// What a POSIX shell does for a program and the Windows desktop and cmd.exe leave to it:
// wildcards in its arguments, and a console window that closes as the program ends. ogt decides
// which words it expands and when it waits; this layer says what the system gives.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::platform {

// A word of the program's command line and whether a "*" or "?" in it stood outside double
// quotes, so that the program may replace it by the names it matches.
struct CommandWord {
    std::string text;
    bool wildcard = false;
};

// The words after the program's name, as program_arguments (platform.hpp) gives them. On POSIX
// the shell has expanded them already, and none is marked.
std::vector<CommandWord> program_words(int argc, char** argv);

// True where the shell expands wildcards before a program starts (POSIX).
bool shell_expands_wildcards();

// The wide command line after the program's name split by the system's rules (those of
// CommandLineToArgvW), each word with the flag of CommandWord; the text in UTF-8.
std::vector<CommandWord> split_windows_arguments(std::wstring_view tail);

struct WildcardEntry {
    std::string name; // UTF-8
    bool hidden = false;
    bool system = false;
};

struct WildcardSystem {
    // The entries of the directory `directory` names (a word's directory part as typed, up to
    // and including its last "\", "/" or drive colon; empty for the current directory).
    std::function<std::vector<WildcardEntry>(const std::string& directory)> list;
    // A character (a code point) as the file system compares it when it ignores case.
    std::function<char32_t(char32_t)> fold;
    // The sort key of one character: its bytes in the system's ANSI code page, each a number
    // below 0x100, or for a character that code page lacks 0x100 plus its code point.
    std::function<std::vector<std::uint32_t>(char32_t)> sort_units;
};

// The names that `word` matches, each behind the word's directory part as typed, sorted as the
// DOS tools sort (their ANSI bytes, ASCII letters as lower case; names that differ only in
// case by those bytes); empty when the name part holds no "*" or "?" or nothing matches. "*"
// is any run of characters, "?" one character; case is ignored as the file system ignores it.
// Hidden and system entries, "." and ".." are left out; a wildcard in the directory part is
// an ordinary character.
std::vector<std::string> match_wildcard(const std::string& word, const WildcardSystem& system);

// match_wildcard on this system's directories (Windows); empty on POSIX.
std::vector<std::string> expand_wildcard(const std::string& word);

// True when the console window was made for this run alone and shows its standard output: the
// program was started from the desktop (a double click, a file dropped on it), and the window
// closes the moment it ends. False on POSIX and for any redirected output.
bool console_is_own();

// Waits until a key is pressed in the console (Windows); returns at once where there is none.
void wait_for_key();

} // namespace ogt::platform
