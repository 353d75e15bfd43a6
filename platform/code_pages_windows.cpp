/*
 * Converts between byte strings and UTF-16, and holds the one code page in which path bytes are
 * read. The path functions look that code page up on each call and hand it to the general
 * conversions, so switching it changes the meaning of path bytes for the whole process. A failed
 * conversion gives an empty string, the same result as empty input.
 */
#include "platform/code_pages_windows.hpp"
#include "platform/native_path.hpp"
#include "platform/path_syntax.hpp"

#include "common/shift_jis.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <climits>

namespace ogt::platform {

namespace {

std::atomic<unsigned> paths_code_page{CP_ACP};

// The system reads a lead byte of the ANSI code page with the byte behind it, whatever that
// byte is; in UTF-8 no byte but a character's first is ASCII.
bool ansi_lead_byte(unsigned char byte) {
    return IsDBCSLeadByteEx(CP_ACP, byte) != 0;
}

constexpr PathSyntax WINDOWS_ANSI_PATHS{"\\/", '\\', true, ansi_lead_byte};

// A code page 932 name character by character: each well-formed character as the code page
// has it, every other byte U+FFFD.
std::wstring shift_jis_name(std::string_view name) {
    std::wstring wide;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t n = shift_jis_char_length(name, i);
        const std::string_view character = name.substr(i, n);
        // An empty result means the bytes are malformed or the strict conversion refused them;
        // either way the whole character, be it one byte or two, becomes a single U+FFFD.
        const std::wstring w =
            is_shift_jis_text(character) ? to_wide_strict(932, character) : std::wstring();
        wide += w.empty() ? std::wstring(1, L'\xFFFD') : w;
        i += n;
    }
    return wide;
}

} // namespace

namespace {

// The first call has no output buffer and only measures; the second fills a string of exactly that
// length. Sizes are passed as int, hence the INT_MAX bound, and no terminating zero is counted.
std::wstring converted(unsigned code_page, DWORD flags, std::string_view bytes) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    const int in_size = static_cast<int>(bytes.size());
    const int n = MultiByteToWideChar(code_page, flags, bytes.data(), in_size, nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(code_page, flags, bytes.data(), in_size, wide.data(), n);
    return wide;
}

} // namespace

std::wstring to_wide(unsigned code_page, std::string_view bytes) {
    return converted(code_page, 0, bytes);
}

std::wstring to_wide_strict(unsigned code_page, std::string_view bytes) {
    return converted(code_page, MB_ERR_INVALID_CHARS, bytes);
}

std::string to_narrow(unsigned code_page, std::wstring_view wide) {
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) {
        return {};
    }
    // UTF-8 has every character and takes neither the flag nor a default character.
    const bool utf8 = code_page == CP_UTF8 || (code_page == CP_ACP && GetACP() == CP_UTF8);
    // In other code pages the flag keeps a missing character from becoming a lookalike; it turns
    // into a question mark instead.
    const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
    const char* fallback = utf8 ? nullptr : "?";
    const int in_size = static_cast<int>(wide.size());
    const int n =
        WideCharToMultiByte(code_page, flags, wide.data(), in_size, nullptr, 0, fallback, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string bytes(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), in_size, bytes.data(), n, fallback, nullptr);
    return bytes;
}

unsigned path_code_page() {
    return paths_code_page.load();
}

std::wstring wide_path(std::string_view path) {
    return to_wide(path_code_page(), path);
}

std::string narrow_path(std::wstring_view path) {
    return to_narrow(path_code_page(), path);
}

// Path bytes made earlier are not converted, so this belongs before any path is stored; nothing
// here switches back.
void use_utf8_paths() {
    paths_code_page.store(CP_UTF8);
}

const PathSyntax& native_path_syntax() {
    return path_code_page() == CP_UTF8 ? WINDOWS_UTF8_PATHS : WINDOWS_ANSI_PATHS;
}

std::filesystem::path native_path(const std::string& bytes) {
    return std::filesystem::path(wide_path(bytes));
}

std::string path_bytes(const std::filesystem::path& path) {
    return narrow_path(path.native());
}

std::string name_in_path(std::string_view name, NameSource source) {
    // Under the ANSI code page the name is returned byte for byte and its source makes no
    // difference; only UTF-8 paths need it decoded and encoded again.
    if (path_code_page() != CP_UTF8) {
        return std::string(name);
    }
    const std::wstring wide =
        source == NameSource::shift_jis ? shift_jis_name(name) : to_wide(CP_ACP, name);
    return to_narrow(CP_UTF8, wide);
}

} // namespace ogt::platform
