#pragma once
// The one reading of a slot directory: every member the walk yields, what a split leaves of
// each, how far the directory reaches and how the walk ended. The splitter, the writer and ogt
// all read the directory through it, so what they say of an archive cannot differ.
#include "slot/slot.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ogt::slot {

// The bytes a split copies of a member: its length, except for a stored size of 0, whose length
// wraps to near 4 GiB; no sound copy follows from it, so it is written as an empty file.
inline std::uint32_t split_length(const SlotMember& m) {
    return m.member_size == 0 ? 0 : m.member_length;
}

// The bytes of the fixed 255-slot table.
inline constexpr std::size_t directory_size(const SlotLayout& layout) {
    return SLOT_COUNT * layout.slot_size;
}

// What a split leaves of a member.
enum class SplitFate {
    written,       // its file holds exactly its bytes
    overwritten,   // written, then a later slot of the same name wrote over its file
    unsafe_name,   // the name is no bare file name: no file
    names_archive, // its file would be the archive itself: no file
    past_end,      // runs past the end of the archive: its file is cut short and the split stops
    not_reached,   // after a member that stopped the split
};

struct ListingOptions {
    // True when the member's file would be the archive itself (the command knows the paths).
    std::function<bool(const std::string& member_name)> names_the_archive;
    // True when the system the files land on refuses the name as a bare file name, beyond
    // is_safe_member_name (a system that reads the name in another code page).
    std::function<bool(const std::string& member_name)> refuses_name;
    // The member files land on a file system that folds ASCII letter case: names that differ
    // only in case share one file. A Shift-JIS trail byte is never folded.
    bool names_fold_case = false;
};

// The splitter's tests before it copies a member, in its order: the name, then whether its file
// would be the archive. `written` when neither refuses it; the copy may still stop at the end.
SplitFate split_start(const std::string& member_name, const ListingOptions& options);

struct ListedMember {
    std::size_t slot_number = 0; // index + 1
    SlotMember member;
    std::uint32_t split_length = 0; // see split_length()
    bool within_archive = true;     // all split_length bytes lie inside the archive
    SplitFate fate = SplitFate::written;
    std::string file_name; // the file that holds exactly this member after a split, or empty
};

struct SlotListing {
    std::vector<ListedMember> members; // in slot order
    WalkEnd walk_end = WalkEnd::end_mark;
    // The first byte of the entry that ended the walk, for WalkEnd::end_mark: END_MARK, or for
    // 26-byte slots a byte outside "A" to "z".
    std::uint8_t end_byte = END_MARK;
    std::size_t directory_extent = 0; // bytes from offset 0 the walk reads as slot entries
    std::uint64_t archive_size = 0;
};

// Lists the members as the splitter walks them, with what a split leaves of each.
SlotListing list_slot_members(const SlotLayout& layout, std::span<const std::uint8_t> archive,
                              const ListingOptions& options = {});

// The same from the first bytes of a longer archive: `head` from offset 0, `archive_size` the
// whole archive's. An entry that `head` does not hold whole ends the walk as a short entry.
SlotListing list_slot_members(const SlotLayout& layout, std::span<const std::uint8_t> head,
                              std::uint64_t archive_size, const ListingOptions& options = {});

// What the format says of bytes read as a slot archive, for a reader that weighs whether they
// are one: where member bytes belong and whether the table is laid out as archives lay it out.
struct SlotBid {
    std::uint64_t data_begin = 0; // the data area: from the end of the 255-slot table
    std::uint64_t data_end = 0;   // to the end of the archive
    bool whole_table = false;     // the archive holds the whole table
    // The walk ended at an end mark 0x00 or after the last slot, as archives end their table; a
    // walk stopped by another first byte, or by the end of the bytes, is what a chance reading
    // of other bytes gives.
    bool proper_end = false;

    bool in_data_area(std::uint64_t member_offset) const { return member_offset >= data_begin; }
};
SlotBid bid_slot_archive(const SlotLayout& layout, const SlotListing& listing);

// The slot number whose member a split leaves in `file_name`, if any; names compare as the
// listing's options say.
std::optional<std::size_t> slot_for_file(const SlotListing& listing, const std::string& file_name,
                                         const ListingOptions& options = {});

} // namespace ogt::slot
