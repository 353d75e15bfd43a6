#pragma once
// Windows only: what tells one file from another, shared by the platform's Windows files.
#include <cstdint>
#include <optional>
#include <string_view>

namespace ogt::platform {

struct FileIdentity {
    unsigned long volume = 0; // the volume's serial number
    std::uint64_t index = 0;  // the file's index on it
    bool ordinary = false;    // a file on a disk, not a directory
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What `path` names now, looked at without asking for access (a directory included); nullopt
// when it cannot be opened.
std::optional<FileIdentity> file_identity(std::string_view path);

} // namespace ogt::platform
