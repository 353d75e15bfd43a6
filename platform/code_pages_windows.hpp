#pragma once
// Windows only: the conversions between the narrow texts that cross the platform interface
// and the wide characters of the system's W functions.
#include <string>
#include <string_view>

namespace ogt::platform {

// `bytes` read in `code_page` as the system reads narrow text (a byte that is no character
// becomes the code page's default character); empty for empty or oversized input.
std::wstring to_wide(unsigned code_page, std::string_view bytes);

// The same, but empty when the bytes are no text in `code_page`.
std::wstring to_wide_strict(unsigned code_page, std::string_view bytes);

// `wide` in `code_page`. No character is replaced by a look-alike: one the code page lacks
// becomes "?", which names no file the user meant.
std::string to_narrow(unsigned code_page, std::wstring_view wide);

// The code page paths travel in: the ANSI code page (CP_ACP), or CP_UTF8 after
// use_utf8_paths().
unsigned path_code_page();

// A path as the W functions take it, and back.
std::wstring wide_path(std::string_view path);
std::string narrow_path(std::wstring_view path);

} // namespace ogt::platform
