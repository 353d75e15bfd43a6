#pragma once
// The replacement procedure for a file that a command writes afresh (a converted score, an
// archive's member): the new contents go to a file of their own beside the target, which takes the
// target's name in one step only once it is complete.
#include "common/byte_stream.hpp"
#include "platform/files.hpp"

#include <functional>
#include <string>

namespace ogt::replace {

enum class ReplaceStatus {
    ok,
    not_a_file,    // a directory, FIFO, device or socket stands at the path: nothing is written
    cannot_create, // no new file can be made in the path's directory
    write_failed,  // the contents were refused (write_contents said false or threw)
    cannot_rename, // the complete new file could not take the path's name
    read_only,     // the file has the read-only attribute (Windows): nothing is written
};

// Writes `path` whole or not at all: a fresh file in path's own directory, created exclusively
// and never through a link, filled by `write_contents`, closed checked, then renamed over
// `path` in one step. A symbolic link standing at `path` is replaced by the new regular file,
// never written through; a FIFO, device, socket or directory is refused (not_a_file). A
// replaced regular file's permission bits (on Windows its attributes) are kept, and its owner
// where the system allows; a file with the read-only attribute is refused (read_only). On
// any status but ok nothing at `path` changed and no temporary file is left. Temporary files
// that a killed run left in that directory are removed first.
ReplaceStatus replace_file_status(const std::string& path,
                                  const std::function<bool(ByteSink&)>& write_contents);

// The same for the file `name` in `dir`, every file of the procedure named in `dir` alone.
ReplaceStatus replace_file_status(const platform::Directory& dir, const std::string& name,
                                  const std::function<bool(ByteSink&)>& write_contents);

// replace_file_status() == ReplaceStatus::ok.
bool replace_file(const std::string& path, const std::function<bool(ByteSink&)>& write_contents);

} // namespace ogt::replace
