#pragma once
// New files of the replacement procedure beside their target, under names of its own
// ("@@TMP@@.<process>.<n>"), so that a later run knows them for its own and can remove what a
// killed run left.
#include "platform/files.hpp"

#include <string>

namespace ogt::replace {

// Creates a new empty file in the directory part of `target` (the current directory for a
// bare name), exclusively, never through a link, and locked while `temp.lock` is held. Its
// name goes to `name`.
bool create_beside(const std::string& target, std::string& name, platform::LockedTemp& temp);

// Removes the procedure's own files in the directory part of `target` whose run ended without
// renaming or removing them; a name still held by a live run, and any other file, stays.
void remove_stale_temps(const std::string& target);

// True for the names create_beside makes, and only for those.
bool is_replacement_temp_name(std::string_view name);

} // namespace ogt::replace
