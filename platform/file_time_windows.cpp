#include "platform/code_pages_windows.hpp"
#include "platform/files.hpp"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace ogt::platform {

// The C runtime's stat, which std::filesystem uses here, keeps whole seconds only; the file
// system keeps 100-nanosecond ticks since 1601.
std::optional<std::int64_t> modification_time(const std::string& path) {
    const std::wstring wide = wide_path(path);
    if (wide.empty()) {
        return std::nullopt;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        return std::nullopt;
    }
    // A link's own time is not the file's: ask the file it leads to.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            return std::nullopt;
        }
        FILETIME written{};
        const BOOL ok = GetFileTime(h, nullptr, nullptr, &written);
        CloseHandle(h);
        if (!ok) {
            return std::nullopt;
        }
        data.ftLastWriteTime = written;
    }
    constexpr std::int64_t TICKS_1601_TO_1970 = 116444736000000000;
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime);
    return (ticks - TICKS_1601_TO_1970) * 100;
}

} // namespace ogt::platform
