#pragma once
// What an archive writer decided for each member of its template, in one shape for every
// archive format, so that one listing serves them all. The format rules that lead to these
// decisions stay in each format's own writer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ogt {

enum class MemberAction {
    kept,              // no replacement was given: the member's bytes and entry are untouched
    same,              // the replacement equals the member's bytes: nothing to change
    replaced_in_place, // written over its old place; only its entry's length may change
    moved,             // written at a new place; its entry's offset and length change
};

struct PlannedMember {
    std::size_t index = 0; // the entry's position as the user sees it (slot number, entry index)
    std::string name;      // the member name's exact bytes
    std::uint64_t old_offset = 0;
    std::uint64_t old_length = 0;
    std::uint64_t new_offset = 0;
    std::uint64_t new_length = 0;
    MemberAction action = MemberAction::kept;
};

// True when no member changes: the new archive would equal the template byte for byte.
inline bool changes_nothing(const std::vector<PlannedMember>& plan) {
    for (const PlannedMember& m : plan) {
        if (m.action == MemberAction::replaced_in_place || m.action == MemberAction::moved) {
            return false;
        }
    }
    return true;
}

} // namespace ogt
