#pragma once
// Every text ogt shows is shown by where its bytes came from:
// - a member name, or a text inside a score: bytes a game stored, in code page 932;
// - a path or a word of the command line: the bytes paths travel in (platform/native_path.hpp),
//   UTF-8 on Windows. A POSIX path is its file names' bytes, and a file extracted under a
//   member's name holds code page 932 there: each part between "/" that is no UTF-8 is read
//   as code page 932.
// On a terminal that takes UTF-8 both become UTF-8 text (on Windows the console layer shows
// that text in the console's own way); in a Windows file or pipe each character the code page
// holds is that text too, and the bytes of every other one are escaped as \xNN; elsewhere
// every byte but printable ASCII is escaped so. Control bytes are always escaped, so that no name
// can move the cursor or change the terminal.
#include "platform/text.hpp"

#include <string>
#include <string_view>

namespace ogt::cli {

// A member name as a line of a listing shows it.
std::string display_name(std::string_view bytes, platform::TerminalText terminal);

// A path as a line shows it.
std::string display_path(std::string_view bytes, platform::TerminalText terminal);

// The same, with `shown` in place of platform::shown_in_code_page, which tells which
// characters the code page of TerminalText::code_page holds (one UTF-8 character each).
using CharacterTest = bool (*)(std::string_view character);
std::string display_name(std::string_view bytes, platform::TerminalText terminal,
                         CharacterTest shown);
std::string display_path(std::string_view bytes, platform::TerminalText terminal,
                         CharacterTest shown);

// A path as UTF-8 text, for JSON (which escapes what it must); a byte that neither reading
// makes text of is left as it is, for the JSON writer to replace.
std::string path_text(std::string_view bytes);

// The name decoded from code page 932 as UTF-8, or empty when it is not valid there: every
// byte must belong to a character (a lead byte before "." does not), and the code page must
// have the character.
std::string decoded_name(std::string_view bytes, bool& valid);

// True when `bytes` are well-formed UTF-8.
bool is_utf8(std::string_view bytes);

// Two lower-case hex digits per byte.
std::string hex_bytes(std::string_view bytes);

} // namespace ogt::cli
