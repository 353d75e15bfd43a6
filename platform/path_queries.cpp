// The questions about paths that both systems answer alike, through std::filesystem.
#include "platform/files.hpp"
#include "platform/native_path.hpp"

#include <filesystem>
#include <iterator>
#include <system_error>

namespace ogt::platform {

namespace fs = std::filesystem;

// Symbolic links are followed, so a link to a directory counts as a directory and a dangling link
// as missing.
PathKind followed_kind(const std::string& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(native_path(path), ec);
    // Tested before ec, which may also be set for a missing path; the other order could report it
    // as unknown.
    if (st.type() == fs::file_type::not_found) {
        return PathKind::missing;
    }
    if (ec) {
        return PathKind::unknown;
    }
    if (fs::is_directory(st)) {
        return PathKind::directory;
    }
    if (fs::is_regular_file(st)) {
        return PathKind::regular;
    }
    return PathKind::special;
}

// A failed lookup gives nullopt, which keeps it apart from an empty file's 0.
std::optional<std::uint64_t> file_size(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(native_path(path), ec);
    if (ec) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

// Resolves links, "." and ".."; every part must exist, else nullopt.
std::optional<std::string> canonical_path(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(native_path(path), ec);
    if (ec) {
        return std::nullopt;
    }
    return path_bytes(p);
}

// Compares whole names, without touching the file system: "/a/b" holds itself and "/a/b/c" but not
// "/a/bc". Links and ".." are not resolved.
bool path_within(const std::string& root, const std::string& path) {
    const fs::path r = native_path(root);
    const fs::path p = native_path(path);
    auto q = p.begin();
    for (auto name = r.begin(); name != r.end(); ++name, ++q) {
        // "/a/" ends in an empty name, which "/a/b" could not match.
        if (name->empty() && std::next(name) == r.end()) {
            break; // a root that ends in a separator ("/", "C:\")
        }
        if (q == p.end() || *name != *q) {
            return false;
        }
    }
    return true;
}

// Here nullopt means success, including a directory that already exists; a string is the error
// text.
std::optional<std::string> create_directories(const std::string& path) {
    std::error_code ec;
    fs::create_directories(native_path(path), ec);
    if (ec) {
        return ec.message();
    }
    return std::nullopt;
}

} // namespace ogt::platform
