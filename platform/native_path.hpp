#pragma once
// File names travel through the tools as the bytes the system's narrow file functions take
// (on Windows the ANSI code page). std::filesystem on Windows reads narrow text through the C
// locale and gives it back as UTF-8, so names cross to and from it only through these two.
#include <filesystem>
#include <string>

namespace ogt::platform {

std::filesystem::path native_path(const std::string& bytes);
std::string path_bytes(const std::filesystem::path& path);

} // namespace ogt::platform
