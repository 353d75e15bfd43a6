/*
 * Turns a walk over a slot directory into a list of members, each with the fate its file would
 * have after a split. The listing is built in passes over one vector: the walk collects members,
 * the next pass settles refusals and the stopping point, another marks overwritten files, and the
 * last names the surviving ones. The bid and the file lookup work from that finished listing
 * alone.
 */
#include "slot/slot_listing.hpp"

#include "common/shift_jis.hpp"

#include <algorithm>
#include <cstring>
#include <map>

namespace ogt::slot {

namespace {

// The name a file system that folds case keeps for the file: ASCII letters lowered, except
// the trail byte of a Shift-JIS pair, which is part of another character.
std::string file_key(const std::string& name, bool fold_case) {
    if (!fold_case) {
        return name;
    }
    std::string key = name;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const auto b = static_cast<std::uint8_t>(key[i]);
        // The byte after a lead byte is skipped because it may equal an ASCII capital: in 83 41
        // the 41 is no "A", and folding it would give another character. A lead byte at the very
        // end just ends the loop.
        if (is_shift_jis_lead(b)) {
            ++i;
        } else if (b >= 'A' && b <= 'Z') {
            key[i] = static_cast<char>(b - 'A' + 'a');
        }
    }
    return key;
}

} // namespace

SplitFate split_start(const std::string& member_name, const ListingOptions& options) {
    if (!is_safe_member_name(member_name) ||
        (options.refuses_name && options.refuses_name(member_name))) {
        return SplitFate::unsafe_name;
    }
    if (options.names_the_archive && options.names_the_archive(member_name)) {
        return SplitFate::names_archive;
    }
    return SplitFate::written;
}

SlotListing list_slot_members(const SlotLayout& layout, std::span<const std::uint8_t> archive,
                              const ListingOptions& options) {
    return list_slot_members(layout, archive, archive.size(), options);
}

SlotListing list_slot_members(const SlotLayout& layout, std::span<const std::uint8_t> head,
                              std::uint64_t archive_size, const ListingOptions& options) {
    SlotListing listing;
    listing.archive_size = archive_size;
    std::size_t last_index = 0;
    const auto read_entry = [&](std::size_t index, std::span<std::uint8_t> entry) {
        last_index = index;
        const std::size_t at = index * entry.size();
        // The first test keeps the subtraction from wrapping. With 26-byte slots and a 60-byte
        // head, index 2 starts at 52 with 8 bytes left, so the entry is refused.
        if (at > head.size() || head.size() - at < entry.size()) {
            return false;
        }
        std::memcpy(entry.data(), head.data() + at, entry.size());
        listing.end_byte = entry[0];
        return true;
    };
    const auto on_member = [&](std::size_t slot_number, const SlotMember& m) {
        ListedMember lm;
        lm.slot_number = slot_number;
        lm.member = m;
        lm.split_length = split_length(m);
        // The sum is taken in 64 bits so that a large offset cannot wrap back into range. An empty
        // member passes whatever its offset.
        lm.within_archive = lm.split_length == 0 ||
                            std::uint64_t{m.member_offset} + lm.split_length <= archive_size;
        listing.members.push_back(std::move(lm));
        return true;
    };
    listing.walk_end = walk_slots(layout, read_entry, on_member);
    // The entry that ended the walk counts too, even one cut short: an end mark at index 3 of
    // 26-byte slots gives 4 * 26 = 104 bytes.
    listing.directory_extent = listing.walk_end == WalkEnd::all_slots
                                   ? directory_size(layout)
                                   : (last_index + 1) * layout.slot_size;

    // The splitter's own order of tests: name, then the archive, then the copy, which stops
    // the split when the member runs past the end.
    bool stopped = false;
    // A refused name is tested first, so such a member does not stop the split even when it runs
    // past the end.
    for (ListedMember& lm : listing.members) {
        if (stopped) {
            lm.fate = SplitFate::not_reached;
        } else if (const SplitFate start = split_start(lm.member.member_name, options);
                   start != SplitFate::written) {
            lm.fate = start;
        } else if (!lm.within_archive) {
            lm.fate = SplitFate::past_end;
            stopped = true;
        }
    }
    // A later file of the same name empties and rewrites the earlier one.
    std::map<std::string, ListedMember*> last_writer;
    // A cut-short member also counts as a writer, since it still spoils an earlier file. Of three
    // written slots with one name, the first two become overwritten. The stored pointers hold
    // because the vector no longer grows.
    for (ListedMember& lm : listing.members) {
        if (lm.fate != SplitFate::written && lm.fate != SplitFate::past_end) {
            continue;
        }
        ListedMember*& slot = last_writer[file_key(lm.member.member_name, options.names_fold_case)];
        if (slot != nullptr && slot->fate == SplitFate::written) {
            slot->fate = SplitFate::overwritten;
        }
        slot = &lm;
    }
    for (ListedMember& lm : listing.members) {
        if (lm.fate == SplitFate::written) {
            lm.file_name = lm.member.member_name;
        }
    }
    return listing;
}

SlotBid bid_slot_archive(const SlotLayout& layout, const SlotListing& listing) {
    SlotBid bid;
    // For an archive shorter than the table, both bounds equal its size and the data area is
    // empty.
    bid.data_begin = std::min<std::uint64_t>(listing.archive_size, directory_size(layout));
    bid.data_end = listing.archive_size;
    bid.whole_table = listing.archive_size >= directory_size(layout);
    bid.proper_end = (listing.walk_end == WalkEnd::end_mark && listing.end_byte == END_MARK) ||
                     listing.walk_end == WalkEnd::all_slots || listing.walk_end == WalkEnd::stopped;
    return bid;
}

std::optional<std::size_t> slot_for_file(const SlotListing& listing, const std::string& file_name,
                                         const ListingOptions& options) {
    const std::string key = file_key(file_name, options.names_fold_case);
    for (const ListedMember& lm : listing.members) {
        // Only members still marked written carry a file name, so overwritten or cut-short ones
        // never match.
        if (!lm.file_name.empty() && file_key(lm.file_name, options.names_fold_case) == key) {
            return lm.slot_number;
        }
    }
    return std::nullopt;
}

} // namespace ogt::slot
