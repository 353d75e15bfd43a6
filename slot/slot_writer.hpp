#pragma once
// The slot archive writer: puts new member bytes into an existing slot archive, which serves
// as the template. Every byte that no member replacement needs to touch stays where it was:
// the ignored bytes of every slot entry, skipped slots, the end mark and what follows it,
// gaps, bytes after the last member. Format code only: it takes bytes and gives bytes.
//
// Layout rule. A member without a replacement, or whose replacement equals its bytes, keeps
// its place and its slot entry. A changed member is written over its old place when it is not
// longer than before and none of its new bytes would lie on another member's bytes (as the
// template places them) or on the slot entries the directory walk reads; otherwise it goes
// after the current end of the archive, members in slot order. Only its slot's member_size
// (length + 1) and member_offset change.
//
// Members the splitter does not write (see SplitFate) follow one rule each: they are kept
// unless a replacement names their slot, and then they are handled like any member, except
// a member that runs past the end of the archive, which cannot be replaced. A member counts
// as its split_length bytes, as the splitter writes it.
#include "common/byte_stream.hpp"
#include "common/member_plan.hpp"
#include "slot/slot.hpp"
#include "slot/slot_listing.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ogt::slot {

inline constexpr std::uint32_t MAX_MEMBER_LENGTH = 65534; // a member_size of 0xFFFF
inline constexpr std::uint32_t MAX_MEMBER_OFFSET = 0xFFFF;

struct SlotReplacement {
    std::size_t slot_number = 0; // as listed: index + 1
    std::vector<std::uint8_t> bytes;
};

struct SlotPlanError {
    std::size_t slot_number = 0;
    std::string name; // the member's name, empty when the slot holds none
    std::string message;
};

struct SlotPatch {
    std::size_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

struct SlotPlan {
    std::span<const std::uint8_t> archive; // the template; it must outlive the plan
    std::vector<PlannedMember> members;    // every member the walk yields, in slot order
    std::size_t new_size = 0;
    std::vector<SlotPatch> patches;     // sorted, disjoint, inside the template
    std::vector<std::uint8_t> appended; // follows the template's last byte
};

// Plans the new archive from the template and the replacements. Every check happens here,
// before any byte is written: a refusal leaves nothing half done.
std::variant<SlotPlan, SlotPlanError> plan_slot_archive(const SlotLayout& layout,
                                                        std::span<const std::uint8_t> archive,
                                                        std::vector<SlotReplacement> replacements);

// Writes the planned archive to `sink`; false when the sink refuses bytes.
bool write_slot_archive(const SlotPlan& plan, ByteSink& sink);
std::vector<std::uint8_t> slot_archive_bytes(const SlotPlan& plan);

} // namespace ogt::slot
