#pragma once
// Text services of the front end: code page 932 names shown on a UTF-8 terminal, what the
// terminal takes, whether standard error is a terminal, and raw bytes on standard streams.
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace ogt::platform {

// The UTF-8 text of `bytes` read as code page 932 (Shift-JIS with its extensions); nullopt
// when the bytes are not valid in that code page.
std::optional<std::string> cp932_to_utf8(std::string_view bytes);

enum class TerminalText {
    utf8,      // the locale (or console) takes UTF-8, or on Windows the console layer shows it
    ascii,     // anything else: only printable ASCII is safe
    code_page, // Windows, a file or pipe: the characters that text_stream's code page holds
};

// True when text_stream writes this character (UTF-8, one code point) to a file or pipe as
// itself in its code page, not as "?" (see TerminalText::code_page); always true on POSIX.
bool shown_in_code_page(std::string_view character);

// What the program's text output is read as; sets the locale from the environment once.
TerminalText terminal_text();

bool stderr_is_terminal();
bool stdout_is_terminal();

// Standard input and output carry bytes unchanged (no CR LF translation on Windows).
void use_binary_stdio();

enum class StandardStream { output, error };

// The stream buffer through which a program shows its UTF-8 text on standard output or
// standard error, or null where the stream takes that text as it is (POSIX). On Windows a
// console gets the text through its own wide interface, so every character shows; a file or
// pipe gets it in the console's code page (the ANSI code page when there is no console),
// each character that code page lacks as "?". Every line end becomes CR LF, on both streams.
// A write that fails makes the buffer fail its stream.
std::unique_ptr<std::streambuf> text_stream(StandardStream which);

} // namespace ogt::platform
