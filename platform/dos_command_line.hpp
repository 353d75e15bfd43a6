#pragma once
// The DOS tools' own command-line splitting, for systems whose start-up hands a program its
// command line as one text (Windows). The rules, on the bytes of the command tail:
//   - blanks and tabs separate words;
//   - double quotes, single quotes and back quotes group, and are removed; inside one kind of
//     quote the other two are ordinary characters;
//   - outside single quotes a caret escapes the next character: "^n" is a line feed, "^t" a
//     tab, a caret before any other character gives that character;
//   - a word whose file-name part holds an unquoted, unescaped "*", "?" or "[" is replaced by
//     the names in its directory that match, sorted without regard to case, each behind the
//     directory part as typed; hidden and system entries, "." and ".." are left out, and a word
//     that matches nothing stays as it reads without its quotes and carets;
//   - an unclosed quote or a caret at the end of the tail fails the whole line.
// A double-byte character (its lead byte and the byte after it) is one character throughout:
// its second byte is never a separator, quote, caret, class bracket or path separator.
#include "common/shift_jis.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::platform {

struct DirectoryEntry {
    std::string name; // the bare name, in the bytes the command tail uses
    bool hidden = false;
    bool system = false;
};

// Lists the entries of one directory: `directory` is a word's directory part as typed, up to
// and including its last "\", "/" or drive colon, or empty for the current directory. A
// directory that cannot be read lists nothing.
using DirectoryLister = std::function<std::vector<DirectoryEntry>(const std::string& directory)>;

// True for a byte that starts a double-byte character.
using LeadByteTest = bool (*)(unsigned char byte);

enum class DosSplitStatus { ok, unmatched_quote, illegal_escape };

struct DosSplitOptions {
    LeadByteTest lead_byte = is_shift_jis_lead; // Shift-JIS (code page 932)
    // Bytes marked true stand for themselves only: no separator, quote, caret or wildcard. The
    // caller marks what it could not convert faithfully (a character outside the code page that
    // became "?"). Empty, or shorter than the tail, marks nothing beyond its end.
    std::vector<bool> literal;
};

struct DosSplit {
    DosSplitStatus status = DosSplitStatus::ok;
    std::vector<std::string> words; // empty unless status is ok
};

DosSplit split_dos_command_line(std::string_view tail, const DirectoryLister& list,
                                const DosSplitOptions& options = {});

// The message a failed split ends the program with, without its line end: "Unmached quote" or
// "Illegal escape"; empty for ok.
std::string_view dos_split_message(DosSplitStatus status);

} // namespace ogt::platform
