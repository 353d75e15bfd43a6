/*
 * Walks the directory at the end of an archive and hands each selected member to a callback. The
 * walk reads the directory's offset from the header at position 0, works out the number of entries
 * from the bytes between that offset and the archive's end, then reads and decodes the entries one
 * at a time. Decoding goes through bounds-checked field readers that return no value for bytes
 * that were not read, and the walk turns this into a fault. No state is kept between calls; all
 * file access goes through the caller's reader.
 */
#include "trailing/trailing_directory.hpp"

#include "common/little_endian.hpp"

#include <algorithm>
#include <array>

namespace ogt::trailing {

std::string describe(HeaderFault fault) {
    switch (fault) {
    case HeaderFault::none:
        break;
    case HeaderFault::short_header:
        return "directory offset lies beyond the end of the archive";
    case HeaderFault::offset_out_of_range:
        return "directory offset out of range";
    }
    // Reached for HeaderFault::none, which gives an empty text.
    return {};
}

std::variant<std::uint32_t, HeaderFault>
read_directory_offset(std::span<const std::uint8_t> header) {
    const std::optional<std::uint32_t> stored = stored_field(header, 0);
    if (!stored) {
        return HeaderFault::short_header;
    }
    if (*stored > DIRECTORY_OFFSET_MAX) {
        return HeaderFault::offset_out_of_range;
    }
    return *stored;
}

std::int64_t entry_count(std::int64_t archive_length, std::uint32_t directory_offset) {
    // Signed 64-bit arithmetic lets an offset past the end come out negative instead of wrapping:
    // length 100 and offset 300 give -200, hence no entries.
    const std::int64_t span = archive_length - static_cast<std::int64_t>(directory_offset);
    if (span < 0) {
        return 0;
    }
    // Rounds to the nearest whole entry: a remainder of at least half an entry counts as one more,
    // a smaller one is dropped. The last entry counted may therefore be cut short by the end of
    // the archive.
    const std::int64_t half_entry = static_cast<std::int64_t>(ENTRY_SIZE / 2);
    return (span + half_entry) / static_cast<std::int64_t>(ENTRY_SIZE);
}

std::optional<std::string> terminated_name(std::span<const std::uint8_t> entry) {
    if (entry.size() < NAME_POS + NAME_FIELD_SIZE) {
        return std::nullopt;
    }
    const auto field = entry.subspan(NAME_POS, NAME_FIELD_SIZE);
    const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
    if (nul == field.end()) {
        return std::nullopt;
    }
    return std::string(field.begin(), nul);
}

bool selects_member(std::string_view member_name) {
    constexpr std::string_view MARK = "MLO";
    // The min keeps substr's start within the name, so a name shorter than the mark yields a short
    // tail and is refused below.
    const std::string_view tail =
        member_name.substr(member_name.size() - std::min(member_name.size(), MARK.size()));
    if (tail.size() != MARK.size()) {
        return false;
    }
    for (std::size_t i = 0; i < MARK.size(); ++i) {
        char c = tail[i];
        // Folds ASCII letters only, independent of locale. No dot is required: "a.mlo" and "XMlo"
        // both match.
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != MARK[i]) {
            return false;
        }
    }
    return true;
}

std::optional<std::uint32_t> stored_field(std::span<const std::uint8_t> entry, std::size_t pos) {
    if (entry.size() < pos + 4) {
        return std::nullopt;
    }
    return read_le32(entry, pos);
}

std::optional<std::uint32_t> member_size_of(std::span<const std::uint8_t> entry) {
    const std::optional<std::uint32_t> size = stored_field(entry, MEMBER_SIZE_POS);
    return size && member_size_in_range(*size) ? size : std::nullopt;
}

std::optional<std::uint32_t> data_offset_of(std::span<const std::uint8_t> entry) {
    const std::optional<std::uint32_t> offset = stored_field(entry, DATA_OFFSET_POS);
    return offset && data_offset_in_range(*offset) ? offset : std::nullopt;
}

EntryReading read_entry(std::span<const std::uint8_t> entry, std::int64_t index,
                        const NameSkip& skip) {
    EntryReading reading;
    std::optional<std::string> name = terminated_name(entry);
    if (!name) {
        reading.step = EntryStep::fault;
        return reading;
    }
    // Entries passed over here return before their size and offset are looked at, so bad numbers
    // in them do not end the walk.
    if (!selects_member(*name) || (skip && skip(*name))) {
        return reading;
    }
    // The size first, then the offset: both must hold for a member.
    const std::optional<std::uint32_t> size = member_size_of(entry);
    const std::optional<std::uint32_t> offset = size ? data_offset_of(entry) : std::nullopt;
    // An empty offset also stands for a bad size, so both values can be dereferenced below.
    if (!offset) {
        reading.step = EntryStep::fault;
        return reading;
    }
    reading.step = EntryStep::member;
    reading.member.index = index;
    reading.member.member_name = std::move(*name);
    reading.member.member_size = *size;
    reading.member.data_offset = *offset;
    return reading;
}

WalkEnd walk_directory(std::int64_t archive_length, const ArchiveReader& read,
                       const MloHandler& on_member, const NameSkip& skip) {
    std::array<std::uint8_t, HEADER_SIZE> header{};
    const std::size_t header_got = read(0, header);
    // Passing only the bytes read makes a short archive a fault, not an offset built from the
    // buffer's zeros.
    const auto directory =
        read_directory_offset(std::span<const std::uint8_t>(header).first(header_got));
    if (!std::holds_alternative<std::uint32_t>(directory)) {
        return WalkEnd::fault;
    }
    const std::uint32_t directory_offset = std::get<std::uint32_t>(directory);
    const std::int64_t count = entry_count(archive_length, directory_offset);

    std::array<std::uint8_t, ENTRY_SIZE> entry_bytes{};
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t got = read(entry_position(directory_offset, i), entry_bytes);
        // Only the bytes that lie in the file are decoded: the short last entry keeps no stale
        // bytes of the entry before it.
        const EntryReading reading =
            read_entry(std::span<const std::uint8_t>(entry_bytes).first(got), i, skip);
        // Members already handed to on_member before a fault are not taken back.
        if (reading.step == EntryStep::fault) {
            return WalkEnd::fault;
        }
        if (reading.step == EntryStep::member && !on_member(reading.member)) {
            return WalkEnd::stopped;
        }
    }
    return WalkEnd::all_entries;
}

} // namespace ogt::trailing
