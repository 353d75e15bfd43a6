#pragma once
// The one reading of a trailing directory: every entry with its stored fields and what is wrong
// with them, what the cutter makes of each, and how members are addressed by name. The cutter,
// the writer and ogt read the directory through it, so what they say of an archive cannot differ.
#include "trailing/trailing_directory.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::trailing {

// Archives and every position in them stay below 2 GiB.
inline constexpr std::uint64_t ARCHIVE_LENGTH_MAX = 0x7FFFFFFFU;

// The cutter passes over a selected member whose name holds "\" or "/".
inline bool holds_path_separator(std::string_view name) {
    return name.find_first_of("\\/") != std::string_view::npos;
}

// The member's bytes lie in an archive of `archive_length` bytes; the cutter fails at the
// first selected member whose bytes do not.
inline bool lies_in_archive(std::uint32_t data_offset, std::uint32_t member_size,
                            std::uint64_t archive_length) {
    return std::uint64_t{data_offset} + member_size <= archive_length;
}

// One directory entry as the template holds it.
struct TrailingEntry {
    std::size_t index = 0;
    std::uint64_t position = 0; // where the entry starts
    std::size_t length = 0;     // its bytes in the archive: 27, or 14 to 26 for a short last entry
    // The name field's bytes before its first NUL; when the field holds no NUL (or is cut short),
    // the field's bytes that lie in the archive.
    std::string name;
    bool name_terminated = false;             // the whole field lies in the archive and holds a NUL
    std::optional<std::uint32_t> member_size; // the stored fields, when they lie in the archive
    std::optional<std::uint32_t> data_offset;
    bool size_in_range = false;   // member size below 2^31
    bool offset_in_range = false; // data offset at most 2^31 - 2
    bool lies_in_archive = false; // both in range, and data offset + member size <= length
    bool selected = false;        // the name ends in "MLO" (any ASCII case)
    // The cutter writes this member out: its walk reaches the entry without failing, the name
    // selects it and holds no path separator, and its bytes lie in the archive.
    bool cut = false;

    // The member's place in the template, when it has one.
    bool has_place() const { return lies_in_archive; }
};

struct TrailingListing {
    // Why the header gives no directory offset; the listing then holds no entries.
    HeaderFault fault = HeaderFault::none;
    std::uint64_t archive_length = 0;
    std::uint32_t directory_offset = 0;
    std::vector<TrailingEntry> entries; // in directory order
    // The cutter's walk gets through every entry (it would show its completion message).
    bool walk_completes = true;
};

// Lists every entry of `archive`. A header that cannot be decoded (fewer than 4 bytes, or a
// directory offset with its top bit set) is the listing's fault; every other oddity is recorded
// in the entries.
TrailingListing list_trailing_archive(std::span<const std::uint8_t> archive);

// The same from the directory alone, for a reader that holds the archive in pieces: the offset
// from read_directory_offset, the archive's length, and `directory`, the archive's bytes from
// the directory offset to its end (empty when the offset lies at or beyond the end).
TrailingListing list_trailing_directory(std::uint32_t directory_offset,
                                        std::uint64_t archive_length,
                                        std::span<const std::uint8_t> directory);

// What the format says of bytes read as a trailing archive, for a reader that weighs whether
// they are one: where member bytes belong and whether the directory fills the file to its end.
struct TrailingBid {
    std::uint64_t data_begin = HEADER_SIZE; // the data area: from behind the header
    std::uint64_t data_end = 0;             // to the directory
    std::uint64_t directory_begin = 0;      // the directory offset, or the end when it lies beyond
    std::uint64_t bytes_after_last_entry = 0; // 0 when the directory is whole entries to the end

    bool in_data_area(std::uint64_t member_offset, std::uint64_t member_length) const {
        return member_offset >= HEADER_SIZE && member_offset + member_length <= directory_begin;
    }
};
TrailingBid bid_trailing_archive(const TrailingListing& listing);

// Addressing members by name. Names are matched byte for byte, case included. A text that equals
// a member's name addresses the first entry of that name in directory order; "NAME#k" (k a
// decimal number from 1, without leading zeros) addresses the k-th entry named NAME, unless some
// entry is named "NAME#k" itself, which then wins. Entries whose name field holds no NUL have no
// name and are addressed by index only.
std::optional<std::size_t> find_entry(const TrailingListing& listing, std::string_view address);

// For every entry, in directory order, the text that find_entry resolves to it: the bare name for
// the first entry of a name, "NAME#k" for the k-th. Empty for an entry without a name, and for
// one whose "NAME#k" text is the name of another entry.
std::vector<std::optional<std::string>> entry_addresses(const TrailingListing& listing);

// The entry whose bytes the cutter leaves in a file named `file_name` beside the archive: of the
// entries it cuts under that name, the last, since each later one replaces the file. Names
// compare byte for byte.
std::optional<std::size_t> entry_for_cut_file(const TrailingListing& listing,
                                              std::string_view file_name);

} // namespace ogt::trailing
