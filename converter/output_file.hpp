#pragma once
// Writes a file so that a failure never destroys what the path held before: the bytes go to a
// temporary file in the same directory, which replaces the path only once it is complete.
#include <string>
#include <string_view>

namespace ogt::converter {

// True once `path` holds exactly `bytes`. On false the path is as it was and no temporary
// file is left behind.
bool replace_file_contents(const std::string& path, std::string_view bytes);

} // namespace ogt::converter
