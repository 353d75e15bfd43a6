#pragma once
// Writes a file so that a failure never destroys what the path held before: the bytes go to a
// temporary file in the same directory, which replaces the path only once it is complete.
#include "common/byte_stream.hpp"

#include <functional>
#include <string>

namespace ogt::converter {

// True once `path` holds exactly what `write_contents` wrote to the sink it was given and
// reported true for. On false the path is as it was and no temporary file is left behind.
bool replace_file(const std::string& path, const std::function<bool(ByteSink&)>& write_contents);

} // namespace ogt::converter
