/*
 * Turns the bytes of a trailing directory into one listing, from which the other functions here
 * answer without going back to the archive. Reading from the whole archive only finds the
 * directory offset and hands on to reading from the directory alone, which decodes each entry
 * twice: once field by field to record what is stored, once through read_entry to follow the
 * cutter's walk. Addressing rests on the listing's order, because duplicate names are told apart
 * by their position among equals.
 */
#include "trailing/trailing_listing.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace ogt::trailing {

TrailingListing list_trailing_archive(std::span<const std::uint8_t> archive) {
    // Asking a span for more bytes than it has is undefined, so an archive under 4 bytes is passed
    // on at its own size and comes back as a fault.
    const auto offset = read_directory_offset(archive.first(std::min(archive.size(), HEADER_SIZE)));
    if (const auto* fault = std::get_if<HeaderFault>(&offset)) {
        TrailingListing listing;
        listing.fault = *fault;
        listing.archive_length = archive.size();
        return listing;
    }
    const std::uint32_t directory_offset = std::get<std::uint32_t>(offset);
    // An offset beyond the end is clamped to it and gives an empty directory: offset 500 in a
    // 100-byte archive takes the subspan from 100.
    return list_trailing_directory(
        directory_offset, archive.size(),
        archive.subspan(std::min<std::size_t>(archive.size(), directory_offset)));
}

TrailingListing list_trailing_directory(std::uint32_t directory_offset,
                                        std::uint64_t archive_length,
                                        std::span<const std::uint8_t> directory) {
    TrailingListing listing;
    listing.archive_length = archive_length;
    listing.directory_offset = directory_offset;
    const auto length = static_cast<std::int64_t>(archive_length);
    const std::int64_t count = entry_count(length, directory_offset);
    // A negative count cast to an unsigned size would ask for an enormous reservation.
    listing.entries.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    bool walking = true;
    for (std::int64_t i = 0; i < count; ++i) {
        TrailingEntry e;
        e.index = static_cast<std::size_t>(i);
        const std::int64_t at = entry_position(directory_offset, i);
        e.position = static_cast<std::uint64_t>(at);
        // With the directory at 100 in a 168-byte archive, 68 bytes round to three entries at 100,
        // 127 and 154, and the last is 14 bytes long.
        e.length = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(ENTRY_SIZE), length - at));
        const auto bytes = directory.subspan(e.position - directory_offset, e.length);

        if (std::optional<std::string> name = terminated_name(bytes)) {
            e.name = std::move(*name);
            e.name_terminated = true;
        } else {
            // The subtraction cannot wrap, since an entry has at least 14 bytes: the shortest one
            // yields 5 name bytes, a whole one 13.
            const auto field =
                bytes.subspan(NAME_POS, std::min(NAME_FIELD_SIZE, bytes.size() - NAME_POS));
            e.name.assign(field.begin(), field.end());
        }
        e.selected = e.name_terminated && selects_member(e.name);

        // A short last entry keeps at least 14 bytes, so the member size field is always there.
        e.member_size = stored_field(bytes, MEMBER_SIZE_POS);
        e.size_in_range = e.member_size && member_size_in_range(*e.member_size);
        // This field takes the last four bytes of a whole entry, so a short entry never has a data
        // offset and thus no place in the archive.
        e.data_offset = stored_field(bytes, DATA_OFFSET_POS);
        e.offset_in_range = e.data_offset && data_offset_in_range(*e.data_offset);
        e.lies_in_archive = e.size_in_range && e.offset_in_range &&
                            lies_in_archive(*e.data_offset, *e.member_size, archive_length);

        // The cutter's walk reads each entry as walk_directory does; a fault ends it, and so
        // does a member whose bytes reach beyond the end.
        if (walking) {
            // The separator test goes in as the skip, so bad fields in a member passed over that
            // way do not end the walk.
            const EntryReading reading =
                read_entry(bytes, static_cast<std::int64_t>(i), holds_path_separator);
            if (reading.step == EntryStep::fault) {
                walking = false;
            } else if (reading.step == EntryStep::member) {
                e.cut = lies_in_archive(reading.member.data_offset, reading.member.member_size,
                                        archive_length);
                // Once this turns false, later entries are still listed in full but keep cut
                // false.
                walking = e.cut;
            }
        }
        listing.entries.push_back(std::move(e));
    }
    listing.walk_completes = walking;
    return listing;
}

TrailingBid bid_trailing_archive(const TrailingListing& listing) {
    TrailingBid bid;
    bid.directory_begin = std::min<std::uint64_t>(listing.directory_offset, listing.archive_length);
    // A directory offset below 4 would put the end before the beginning; offset 2 gives an empty
    // data area at 4.
    bid.data_end = std::max<std::uint64_t>(bid.directory_begin, bid.data_begin);
    bid.bytes_after_last_entry = (listing.archive_length - bid.directory_begin) % ENTRY_SIZE;
    return bid;
}

std::optional<std::size_t> find_entry(const TrailingListing& listing, std::string_view address) {
    for (const TrailingEntry& e : listing.entries) {
        if (e.name_terminated && e.name == address) {
            return e.index;
        }
    }
    // The last '#' splits the text, so "A#1#2" asks for the second entry named "A#1".
    const std::size_t hash = address.rfind('#');
    if (hash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view digits = address.substr(hash + 1);
    // Nine digits are plenty: no archive under 2 GiB holds a billion entries.
    if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::size_t wanted = 0;
    for (const char c : digits) {
        wanted = wanted * 10 + static_cast<std::size_t>(c - '0');
    }
    const std::string_view base = address.substr(0, hash);
    std::size_t seen = 0;
    for (const TrailingEntry& e : listing.entries) {
        // The count goes up only on a name match, because && evaluates the increment last.
        if (e.name_terminated && e.name == base && ++seen == wanted) {
            return e.index;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> entry_for_cut_file(const TrailingListing& listing,
                                              std::string_view file_name) {
    std::optional<std::size_t> last;
    for (const TrailingEntry& e : listing.entries) {
        if (e.cut && e.name == file_name) {
            last = e.index;
        }
    }
    return last;
}

std::vector<std::optional<std::string>> entry_addresses(const TrailingListing& listing) {
    // All names are gathered first, since a clashing name may stand later in the directory than
    // the entry being addressed.
    std::unordered_set<std::string> names;
    for (const TrailingEntry& e : listing.entries) {
        if (e.name_terminated) {
            names.insert(e.name);
        }
    }
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<std::optional<std::string>> out;
    out.reserve(listing.entries.size());
    for (const TrailingEntry& e : listing.entries) {
        if (!e.name_terminated) {
            // An empty slot keeps the result aligned with the entry indexes.
            out.emplace_back();
            continue;
        }
        const std::size_t k = ++seen[e.name];
        if (k == 1) {
            out.emplace_back(e.name);
            continue;
        }
        std::string text = e.name + "#" + std::to_string(k);
        // With entries "A", "A" and "A#2", find_entry takes "A#2" to the third, so the second gets
        // no address.
        if (names.count(text) != 0) {
            out.emplace_back();
        } else {
            out.emplace_back(std::move(text));
        }
    }
    return out;
}

} // namespace ogt::trailing
