/*
 * Turns the directory of a slot or trailing archive into one ArchiveListing, and puts formats,
 * directory ends and member problems into words. read_archive picks the reader by format; both
 * readers take their bytes from a Sample, let the slot or trailing code walk and judge the
 * directory, then copy the results into the listing. Failures are kept as data: a directory that
 * cannot be read sets the listing's error, and a member that cannot be extracted as it stands
 * carries a MemberProblem. The describe functions turn those values into sentences afterwards.
 */
#include "ogt/archive.hpp"

#include "score/mlo.hpp"
#include "slot/slot_listing.hpp"
#include "trailing/trailing_listing.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <variant>

namespace ogt::cli {

namespace {

struct FormatName {
    Format format;
    std::string_view key;
    std::string_view title;
};

// The array size must match the rows. A spare element would be zero-filled, which is
// Format::slot26 with an empty key, and format_from_key would then find a format for an empty
// string.
constexpr std::array<FormatName, 8> FORMAT_NAMES{{
    {Format::slot26, "slot26", "slot archive, 26-byte slots"},
    {Format::slot28, "slot28", "slot archive, 28-byte slots"},
    {Format::trailing, "trailing", "trailing-directory archive"},
    {Format::mlo, "mlo", "MLO score"},
    {Format::score_text, "score-text", "score text"},
    {Format::lzss, "lzss", "LZSS-packed stream"},
    {Format::midi, "midi", "MIDI file"},
    {Format::png, "png", "PNG image"},
}};

ArchiveListing read_slots(const slot::SlotLayout& layout, const Sample& bytes) {
    const slot::SlotListing slots = slot::list_slot_members(layout, bytes.head(), bytes.size());
    const slot::SlotBid bid = slot::bid_slot_archive(layout, slots);
    ArchiveListing listing;
    listing.data_begin = bid.data_begin;
    listing.data_end = bid.data_end;
    listing.whole_directory = bid.whole_table;
    listing.proper_end = bid.proper_end;
    for (const slot::ListedMember& lm : slots.members) {
        ArchiveMember member;
        member.index = lm.slot_number;
        member.name = lm.member.member_name;
        member.offset = lm.member.member_offset;
        member.stored_size = lm.member.member_size;
        member.length = lm.split_length;
        // The order of these checks matters: extract still writes a zero_size member, with a
        // warning, so a bad name must be found first or it would be used as a file name.
        if (!slot::is_safe_member_name(member.name)) {
            member.problem = MemberProblem::unsafe_name;
        } else if (lm.member.member_size == 0) {
            member.problem = MemberProblem::zero_size;
        } else if (member.offset + member.length > bytes.size()) {
            // A member that ends exactly at the end of the file passes. Offset 61440 with length
            // 8192 ends at 69632, which is past the end of a 61440-byte file.
            member.problem = MemberProblem::past_end;
        }
        member.in_data_area = bid.in_data_area(member.offset);
        listing.members.push_back(std::move(member));
    }
    switch (slots.walk_end) {
    case slot::WalkEnd::end_mark:
        // The walk reports one kind of end for two cases; the byte that stopped it tells a real
        // end mark from a first byte that cannot start a name.
        listing.end =
            slots.end_byte == slot::END_MARK ? DirectoryEnd::end_mark : DirectoryEnd::name_check;
        listing.end_byte = slots.end_byte;
        break;
    case slot::WalkEnd::short_entry:
        listing.end = DirectoryEnd::short_entry;
        break;
    case slot::WalkEnd::all_slots:
    case slot::WalkEnd::stopped:
        listing.end = DirectoryEnd::last_slot;
        break;
    }
    // The slot table starts at byte 0, so directory_begin keeps its default and the directory ends
    // where the data area begins.
    listing.directory_end = static_cast<std::size_t>(bid.data_begin);
    return listing;
}

ArchiveListing read_trailing(const Sample& bytes) {
    ArchiveListing listing;
    if (bytes.size() < trailing::HEADER_SIZE) {
        listing.error = "the file is shorter than the 4-byte directory offset";
        return listing;
    }
    if (bytes.size() > trailing::ARCHIVE_LENGTH_MAX) {
        listing.error = "the archive is 2 GiB or larger";
        return listing;
    }
    // The dereference needs a sample whose head holds the first HEADER_SIZE bytes; the size check
    // above only shows that the input has them.
    const auto offset = trailing::read_directory_offset(*bytes.at(0, trailing::HEADER_SIZE));
    if (!std::holds_alternative<std::uint32_t>(offset)) {
        listing.error = "directory offset out of range (2 GiB or more)";
        return listing;
    }
    const std::uint32_t directory = std::get<std::uint32_t>(offset);
    // Clamped so that the extent stays inside the file: an offset of 500 in a 100-byte file gives
    // an empty directory from 100 to 100. The walk below still gets the offset as stored.
    listing.directory_begin =
        static_cast<std::size_t>(std::min<std::uint64_t>(directory, bytes.size()));
    listing.directory_end = static_cast<std::size_t>(bytes.size());
    std::span<const std::uint8_t> directory_bytes;
    if (directory < bytes.size()) {
        // Everything from the directory to the end of the file is needed, so a sample whose tail
        // starts later ends the listing here, with no members.
        const auto held = bytes.at(directory, bytes.size() - directory);
        if (!held) {
            listing.error = "the directory is longer than what was read of the file";
            return listing;
        }
        directory_bytes = *held;
    }
    const trailing::TrailingListing entries =
        trailing::list_trailing_directory(directory, bytes.size(), directory_bytes);
    const trailing::TrailingBid bid = trailing::bid_trailing_archive(entries);
    listing.data_begin = bid.data_begin;
    listing.data_end = bid.data_end;
    listing.bytes_after_directory = bid.bytes_after_last_entry;
    for (const trailing::TrailingEntry& e : entries.entries) {
        // The listing stops at the first entry without a name, as the cutter's walk does.
        if (!e.name_terminated) {
            // Entries read before this one stay in the listing, and its end stays unread, so a
            // caller can still use those members and report the error after them.
            listing.error = "entry " + std::to_string(e.index) +
                            (e.length < trailing::ENTRY_SIZE
                                 ? ": directory entry cut short by the end of the file"
                                 : ": member name without a terminating NUL");
            return listing;
        }
        ArchiveMember member;
        member.index = e.index;
        member.name = e.name;
        // The size and offset may be dereferenced only once both are in range. Otherwise the
        // member keeps offset and length 0 and does not count as lying in the data area.
        if (!e.size_in_range || !e.offset_in_range) {
            member.problem = MemberProblem::bad_fields;
        } else {
            member.stored_size = *e.member_size;
            member.length = *e.member_size;
            member.offset = *e.data_offset;
            if (!slot::is_safe_member_name(member.name)) {
                member.problem = MemberProblem::unsafe_name;
            } else if (!e.lies_in_archive) {
                member.problem = MemberProblem::past_end;
            }
            member.in_data_area = bid.in_data_area(member.offset, member.length);
        }
        listing.members.push_back(std::move(member));
    }
    // Reached only when every entry had a terminated name; the early returns above leave the end
    // as unread.
    listing.end = DirectoryEnd::file_end;
    return listing;
}

// The longest result is "0x", 16 digits and the NUL, 19 bytes in a buffer of 24.
std::string hex(std::uint64_t v) {
    std::array<char, 24> buf{};
    std::snprintf(buf.data(), buf.size(), "0x%" PRIX64, v);
    return buf.data();
}

} // namespace

std::string_view format_key(Format format) {
    for (const FormatName& f : FORMAT_NAMES) {
        if (f.format == format) {
            return f.key;
        }
    }
    return {};
}

// The match is exact and also finds "midi" and "png", so a caller that takes fewer formats must
// check the result itself, as parse_format_option does.
std::optional<Format> format_from_key(std::string_view key) {
    for (const FormatName& f : FORMAT_NAMES) {
        if (f.key == key) {
            return f.format;
        }
    }
    return std::nullopt;
}

std::string_view format_title(Format format) {
    for (const FormatName& f : FORMAT_NAMES) {
        if (f.format == format) {
            return f.title;
        }
    }
    return {};
}

// MLO and LZSS are spoken letter by letter and start with a vowel sound. A new title that needs
// "an" has to be added to this test.
std::string format_with_article(Format format) {
    const std::string_view title = format_title(format);
    const bool vowel = title.starts_with("MLO") || title.starts_with("LZSS");
    return (vowel ? "an " : "a ") + std::string(title);
}

bool is_archive(Format format) {
    return format == Format::slot26 || format == Format::slot28 || format == Format::trailing;
}

std::string describe_end(const ArchiveListing& listing) {
    switch (listing.end) {
    case DirectoryEnd::unread:
        return "no end";
    case DirectoryEnd::end_mark:
        return "an end mark";
    case DirectoryEnd::name_check: {
        std::array<char, 64> buf{};
        std::snprintf(buf.data(), buf.size(), "a first byte 0x%02X outside \"A\" to \"z\"",
                      listing.end_byte);
        return buf.data();
    }
    case DirectoryEnd::short_entry:
        return "the end of the file inside the directory";
    case DirectoryEnd::last_slot:
        return "the last slot";
    case DirectoryEnd::file_end:
        return "the end of the file";
    }
    return "no end";
}

// Cuts the request at the end of the input, then serves it from the head or the tail alone; a
// range that crosses from one to the other gives nullopt. With size 1000, a 100-byte head and a
// 100-byte tail at 900, at(950, 200) gives the last 50 bytes, while at(90, 20) gives nullopt.
std::optional<std::span<const std::uint8_t>> Sample::at(std::uint64_t position,
                                                        std::size_t n) const {
    // Must come before the subtraction below, which is unsigned and would wrap for a position past
    // the end.
    if (position > size_) {
        return std::nullopt;
    }
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - position));
    if (position + wanted <= head_.size()) {
        return head_.subspan(static_cast<std::size_t>(position), wanted);
    }
    if (position >= tail_offset_ && position + wanted <= tail_offset_ + tail_.size()) {
        return tail_.subspan(static_cast<std::size_t>(position - tail_offset_), wanted);
    }
    return std::nullopt;
}

std::span<const std::uint8_t> Sample::end_bytes() const {
    if (whole()) {
        return head_;
    }
    // A tail that stops short of the end, such as a stretch from the middle, does not count as end
    // bytes.
    return tail_offset_ + tail_.size() == size_ ? tail_ : std::span<const std::uint8_t>();
}

ArchiveListing read_archive(Format format, const Sample& bytes) {
    switch (format) {
    case Format::slot26:
        return read_slots(slot::LAYOUT_26, bytes);
    case Format::slot28:
        return read_slots(slot::LAYOUT_28, bytes);
    case Format::trailing:
        return read_trailing(bytes);
    // Formats without a member directory get a listing that holds only an error, so callers need
    // no check of their own before the call.
    default:
        break;
    }
    ArchiveListing none;
    none.error = "not an archive format";
    return none;
}

// The caller passes the file size because a member does not know its archive; only the past_end
// sentence uses it.
std::string describe_problem(const ArchiveMember& m, std::uint64_t file_size) {
    switch (m.problem) {
    case MemberProblem::none:
        return {};
    case MemberProblem::zero_size:
        return "stored size 0, no length follows from it (written as an empty file)";
    case MemberProblem::past_end:
        return "member runs past the end of the archive (offset " + hex(m.offset) + ", length " +
               std::to_string(m.length) + ", file " + std::to_string(file_size) + " bytes)";
    case MemberProblem::unsafe_name:
        return "unsafe member name, not used as a file name";
    case MemberProblem::bad_fields:
        return "member size or data offset out of range (2 GiB or more)";
    }
    return {};
}

std::string member_place(Format format, const ArchiveMember& member) {
    return (format == Format::trailing ? "entry " : "slot ") + std::to_string(member.index);
}

// Needs only the length table, so the first bytes of a score are enough. The score_length it
// returns is not compared with the number of bytes given; that is left to the caller.
std::optional<PartTable> read_part_table(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < score::LENGTH_TABLE_SIZE) {
        return std::nullopt;
    }
    PartTable table;
    for (std::size_t n = 0; n < score::PART_COUNT; ++n) {
        // first with a constant count yields a span of fixed size, one length field; the size
        // check above keeps each field inside the input.
        table.lengths[n] = score::part_length(
            bytes.subspan(n * score::LENGTH_FIELD_SIZE).first<score::LENGTH_FIELD_SIZE>());
    }
    table.score_length = score::score_length(bytes.first<score::LENGTH_TABLE_SIZE>());
    return table;
}

} // namespace ogt::cli
