/*
 * Splits and joins narrow paths by reading them left to right, one whole character at a time.
 * directory_part_length finds where the last separator or the drive ends; the directory part, the
 * file name, the extension search and the join all start from that length. The overloads without a
 * syntax argument pass native_path_syntax() on.
 */
#include "platform/path_syntax.hpp"

#include "common/shift_jis.hpp"

namespace ogt::platform {

namespace {

bool is_separator(char c, const PathSyntax& syntax) {
    return syntax.separators.find(c) != std::string_view::npos;
}

bool is_drive(std::string_view path) {
    const auto c = static_cast<unsigned char>(path.size() >= 2 ? path[0] : 0);
    return path.size() >= 2 && path[1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

} // namespace

bool windows_cp932_lead_byte(unsigned char byte) {
    return is_shift_jis_lead(byte);
}

// A lead byte that is the path's last byte counts as 1, so a scan stepping by this length stops
// exactly at the end.
std::size_t path_char_length(std::string_view path, std::size_t at, const PathSyntax& syntax) {
    const bool pair = syntax.lead_byte != nullptr && at + 1 < path.size() &&
                      syntax.lead_byte(static_cast<unsigned char>(path[at]));
    return pair ? 2 : 1;
}

std::size_t directory_part_length(std::string_view path, const PathSyntax& syntax) {
    std::size_t length = syntax.drive_colon && is_drive(path) ? 2 : 0;
    for (std::size_t i = length; i < path.size();) {
        const std::size_t n = path_char_length(path, i, syntax);
        if (n == 1 && is_separator(path[i], syntax)) {
            length = i + 1;
        }
        // Stepping over a pair keeps its second byte from the separator test: under code page 932
        // the bytes 95 5C 5C give i = 0, then 2, and length becomes 3.
        i += n;
    }
    return length;
}

std::string_view directory_part(std::string_view path, const PathSyntax& syntax) {
    return path.substr(0, directory_part_length(path, syntax));
}

std::string_view file_name(std::string_view path, const PathSyntax& syntax) {
    return path.substr(directory_part_length(path, syntax));
}

bool holds_directory_part(std::string_view name, const PathSyntax& syntax) {
    return directory_part_length(name, syntax) != 0;
}

std::size_t extension_position(std::string_view path, const PathSyntax& syntax) {
    const std::size_t start = directory_part_length(path, syntax);
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = start; i < path.size();) {
        const std::size_t n = path_char_length(path, i, syntax);
        // Later dots overwrite earlier ones: "d/a.tar.gz" has start = 2 and ends with dot = 7.
        if (n == 1 && path[i] == '.' && i != start) {
            dot = i;
        }
        i += n;
    }
    return dot;
}

std::string with_extension(std::string_view path, std::string_view extension,
                           const PathSyntax& syntax) {
    const std::size_t dot = extension_position(path, syntax);
    // Without an extension dot is npos and substr takes the whole path. `extension` brings its own
    // "."; an empty one strips the old extension.
    std::string out(path.substr(0, dot));
    out += extension;
    return out;
}

std::string join_path(std::string_view dir, std::string_view name, const PathSyntax& syntax) {
    std::string out(dir);
    // "C:" is all directory part (2 of 2), so nothing goes in; "C:\out" has 3 of 6 and gets the
    // separator.
    if (!dir.empty() && directory_part_length(dir, syntax) != dir.size()) {
        out += syntax.preferred;
    }
    out += name;
    return out;
}

std::size_t directory_part_length(std::string_view path) {
    return directory_part_length(path, native_path_syntax());
}

std::string directory_part(std::string_view path) {
    return std::string(directory_part(path, native_path_syntax()));
}

std::string file_name(std::string_view path) {
    return std::string(file_name(path, native_path_syntax()));
}

std::string with_extension(std::string_view path, std::string_view extension) {
    return with_extension(path, extension, native_path_syntax());
}

std::string join_path(std::string_view dir, std::string_view name) {
    return join_path(dir, name, native_path_syntax());
}

} // namespace ogt::platform
