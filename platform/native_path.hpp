#pragma once
// File names travel through the tools as the bytes the system's narrow file functions take: on
// POSIX the name's own bytes; on Windows the ANSI code page, as the DOS and Windows tools
// passed them to their systems, or UTF-8 once a program has called use_utf8_paths() (ogt,
// whose command line is read as wide characters, so a path outside the ANSI code page works as
// typed). On Windows every file function takes the wide form converted from that code page.
// std::filesystem on Windows reads narrow text through the C locale, so names cross to and
// from it only through native_path and path_bytes.
#include <filesystem>
#include <string>
#include <string_view>

namespace ogt::platform {

// From now on paths travel in UTF-8 (Windows); nothing changes on POSIX. Called once, at the
// start of a run, before any path is made.
void use_utf8_paths();

std::filesystem::path native_path(const std::string& bytes);
std::string path_bytes(const std::filesystem::path& path);

// Where the bytes of a file name come from, which decides its characters where file names are
// characters (Windows).
enum class NameSource {
    shift_jis, // a name a game stored: code page 932, however the system reads its paths
    system,    // bytes the faithful tools hand to the system as they are (its ANSI code page)
};

// The file name that `name` stands for, as a piece of a path in the code page paths travel in:
// its bytes unchanged on POSIX and while paths travel in the ANSI code page; once they travel
// in UTF-8, the characters the bytes read as, each byte that is no character becoming U+FFFD.
std::string name_in_path(std::string_view name, NameSource source);

} // namespace ogt::platform
