#pragma once
// The one reading of narrow paths: where the directory part ends, the file name, its extension
// and the joining of a directory and a name. A path is read character by character, as the
// system reads it: in a double-byte code page such as 932 a lead byte takes the byte behind it
// with it, so the second byte 0x5C of a character such as 表 or ソ is never a "\".
#include <cstddef>
#include <string>
#include <string_view>

namespace ogt::platform {

struct PathSyntax {
    std::string_view separators; // bytes that end a directory part
    char preferred;              // the separator a join puts in
    bool drive_colon;            // "C:" in front is a directory part of its own
    // A byte that leads a double-byte character; null where every byte is a character.
    bool (*lead_byte)(unsigned char);
};

// The bytes the character at `at` takes: 2 for a lead byte with any byte behind it, else 1.
std::size_t path_char_length(std::string_view path, std::size_t at, const PathSyntax& syntax);

// The length of the directory part, up to and including its last separator (or a drive's
// colon); 0 for a bare name.
std::size_t directory_part_length(std::string_view path, const PathSyntax& syntax);
std::string_view directory_part(std::string_view path, const PathSyntax& syntax);
std::string_view file_name(std::string_view path, const PathSyntax& syntax);

// True when the name holds a separator or a drive's colon, so it is more than a bare name.
bool holds_directory_part(std::string_view name, const PathSyntax& syntax);

// Where the extension's "." stands in `path`: the file name's last "." that is a character of
// its own and not the name's first character (".profile" has none); npos when there is none.
std::size_t extension_position(std::string_view path, const PathSyntax& syntax);

// The path with its extension replaced by `extension`, or with `extension` added when it has
// none.
std::string with_extension(std::string_view path, std::string_view extension,
                           const PathSyntax& syntax);

// `name` in the directory `dir`: a separator goes between them unless `dir` is empty, ends in
// one or is a drive ("C:").
std::string join_path(std::string_view dir, std::string_view name, const PathSyntax& syntax);

// POSIX: "/" alone, every byte a character of its own ("/" is never the second byte of a
// double-byte character, nor is any byte of UTF-8 but its first).
inline constexpr PathSyntax POSIX_PATHS{"/", '/', false, nullptr};

// Windows paths in code page 932, as the system's narrow file functions read them there.
bool windows_cp932_lead_byte(unsigned char byte);
inline constexpr PathSyntax WINDOWS_CP932_PATHS{"\\/", '\\', true, windows_cp932_lead_byte};

// Windows paths in UTF-8, whose bytes after the first of a character are never ASCII.
inline constexpr PathSyntax WINDOWS_UTF8_PATHS{"\\/", '\\', true, nullptr};

// How this system reads the paths that travel through the tools (on Windows, by the code page
// they travel in: see native_path.hpp).
const PathSyntax& native_path_syntax();

// The operations above, read with native_path_syntax().
std::size_t directory_part_length(std::string_view path);
std::string directory_part(std::string_view path);
std::string file_name(std::string_view path);
std::string with_extension(std::string_view path, std::string_view extension);
std::string join_path(std::string_view dir, std::string_view name);

} // namespace ogt::platform
