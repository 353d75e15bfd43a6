#pragma once
// New files of the replacement procedure beside their target, under names of its own
// ("@@TMP@@.<token>", the token random), each marked with its token in a record kept with the
// file (platform::set_temp_mark), so that a later run can tell what a killed run of it
// left from any other file and remove that alone.
#include "platform/files.hpp"

#include <string>
#include <string_view>

namespace ogt::replace {

// Creates a new empty file in the directory part of `target` (the current directory for a
// bare name), exclusively, never through a link, marked, and locked while `temp.lock` is
// held. Its name goes to `name`.
bool create_beside(const std::string& target, std::string& name, platform::LockedTemp& temp);
// The same beside `target` in `dir`; `name` is then named in `dir` too.
bool create_beside(const platform::Directory& dir, const std::string& target, std::string& name,
                   platform::LockedTemp& temp);

// Takes the mark off the complete file of create_beside and closes it, checked: from then on
// it is an ordinary file, ready to take its final name.
bool close_beside(const std::string& name, platform::LockedTemp& temp);

// Removes, in the directory part of `target`, the files of create_beside whose run ended
// without renaming or removing them: a file counts only when its name and its mark agree and
// no live run holds it. Every other file stays, whatever its name.
void remove_stale_temps(const std::string& target);
void remove_stale_temps(const platform::Directory& dir, const std::string& target);

// The token of a name create_beside makes; empty for every other name.
std::string_view replacement_temp_token(std::string_view name);

} // namespace ogt::replace
