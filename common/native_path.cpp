/*
 * Converts between byte-string paths and filesystem paths: on Windows through the active ANSI code
 * page, elsewhere by handing the bytes over as they are.
 */
#include "common/native_path.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ogt {

#ifdef _WIN32
std::filesystem::path native_path(const std::string& bytes) {
    const int size = static_cast<int>(bytes.size());
    // With no output buffer the call only measures. The explicit size means no terminator is
    // counted, so n is exactly the number of wide characters.
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    // An empty input or a failed conversion gives n == 0 and therefore an empty path.
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), n);
    }
    return std::filesystem::path(wide);
}

std::string path_bytes(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    const int size = static_cast<int>(wide.size());
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_ACP, 0, wide.data(), size, bytes.data(), n, nullptr, nullptr);
    }
    return bytes;
}
#else
std::filesystem::path native_path(const std::string& bytes) {
    return std::filesystem::path(bytes);
}

std::string path_bytes(const std::filesystem::path& path) {
    return path.string();
}
#endif

} // namespace ogt
