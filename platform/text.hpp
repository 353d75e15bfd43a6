#pragma once
// Text services of the front end: code page 932 names shown on a UTF-8 terminal, what the
// terminal takes, whether standard error is a terminal, and raw bytes on standard streams.
#include <optional>
#include <string>
#include <string_view>

namespace ogt::platform {

// The UTF-8 text of `bytes` read as code page 932 (Shift-JIS with its extensions); nullopt
// when the bytes are not valid in that code page.
std::optional<std::string> cp932_to_utf8(std::string_view bytes);

enum class TerminalText {
    utf8,  // the locale (or console) takes UTF-8
    cp932, // the console takes code page 932 bytes as they are
    ascii, // anything else: only printable ASCII is safe
};

// What the program's text output is read as; sets the locale from the environment once.
TerminalText terminal_text();

bool stderr_is_terminal();

// Standard input and output carry bytes unchanged (no CR LF translation on Windows).
void use_binary_stdio();

} // namespace ogt::platform
