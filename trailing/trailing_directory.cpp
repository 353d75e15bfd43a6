#include "trailing/trailing_directory.hpp"

#include "common/little_endian.hpp"

#include <algorithm>
#include <array>

namespace ogt::trailing {

namespace {

// The short last entry holds only the bytes that lie in the file; a field beyond them is never
// made up.
void require_bytes(std::span<const std::uint8_t> record, std::size_t end, const char* what) {
    if (record.size() < end) {
        throw FormatError(std::string(what) + " lies beyond the end of the archive");
    }
}

} // namespace

std::string describe(HeaderFault fault) {
    switch (fault) {
    case HeaderFault::none:
        break;
    case HeaderFault::short_header:
        return "directory offset lies beyond the end of the archive";
    case HeaderFault::offset_out_of_range:
        return "directory offset out of range";
    }
    return {};
}

HeaderFault read_directory_offset(std::span<const std::uint8_t> header, std::uint32_t& offset) {
    const std::optional<std::uint32_t> stored = stored_field(header, 0);
    if (!stored) {
        return HeaderFault::short_header;
    }
    if (*stored > DIRECTORY_OFFSET_MAX) {
        return HeaderFault::offset_out_of_range;
    }
    offset = *stored;
    return HeaderFault::none;
}

std::uint32_t decode_directory_offset(std::span<const std::uint8_t> header) {
    std::uint32_t directory_offset = 0;
    if (const HeaderFault fault = read_directory_offset(header, directory_offset);
        fault != HeaderFault::none) {
        throw FormatError(describe(fault));
    }
    return directory_offset;
}

std::int64_t entry_count(std::int64_t archive_length, std::uint32_t directory_offset) {
    const std::int64_t span = archive_length - static_cast<std::int64_t>(directory_offset);
    if (span < 0) {
        return 0;
    }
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

std::optional<std::uint32_t> stored_field(std::span<const std::uint8_t> entry, std::size_t pos) {
    if (entry.size() < pos + 4) {
        return std::nullopt;
    }
    return read_le32(entry, pos);
}

std::string decode_member_name(std::span<const std::uint8_t> entry) {
    require_bytes(entry, NAME_POS + NAME_FIELD_SIZE, "name field");
    std::optional<std::string> name = terminated_name(entry);
    if (!name) {
        throw FormatError("name field without NUL");
    }
    return std::move(*name);
}

bool selects_member(std::string_view member_name) {
    constexpr std::string_view MARK = "MLO";
    const std::string_view tail =
        member_name.substr(member_name.size() - std::min(member_name.size(), MARK.size()));
    if (tail.size() != MARK.size()) {
        return false;
    }
    for (std::size_t i = 0; i < MARK.size(); ++i) {
        char c = tail[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != MARK[i]) {
            return false;
        }
    }
    return true;
}

std::uint32_t decode_member_size(std::span<const std::uint8_t> entry) {
    require_bytes(entry, MEMBER_SIZE_POS + 4, "member size");
    const std::uint32_t member_size = read_le32(entry, MEMBER_SIZE_POS);
    if (!member_size_in_range(member_size)) {
        throw FormatError("member size out of range");
    }
    return member_size;
}

std::uint32_t decode_data_offset(std::span<const std::uint8_t> entry) {
    require_bytes(entry, DATA_OFFSET_POS + 4, "data offset");
    const std::uint32_t data_offset = read_le32(entry, DATA_OFFSET_POS);
    if (!data_offset_in_range(data_offset)) {
        throw FormatError("data offset out of range");
    }
    return data_offset;
}

bool walk_directory(std::int64_t archive_length, const ArchiveReader& read,
                    const MloHandler& on_member, const NameSkip& skip) {
    std::array<std::uint8_t, HEADER_SIZE> header{};
    const std::size_t header_got = read(0, header);
    const std::uint32_t directory_offset =
        decode_directory_offset(std::span<const std::uint8_t>(header).first(header_got));
    const std::int64_t count = entry_count(archive_length, directory_offset);

    std::array<std::uint8_t, ENTRY_SIZE> entry_bytes{};
    for (std::int64_t i = 0; i < count; ++i) {
        const std::size_t got = read(entry_position(directory_offset, i), entry_bytes);
        // Only the bytes that lie in the file are decoded: the short last entry keeps no stale
        // bytes of the entry before it.
        const auto entry = std::span<const std::uint8_t>(entry_bytes).first(got);
        MloMember member;
        member.member_name = decode_member_name(entry);
        if (!selects_member(member.member_name) || (skip && skip(member.member_name))) {
            continue;
        }
        member.index = i;
        member.member_size = decode_member_size(entry);
        member.data_offset = decode_data_offset(entry);
        if (!on_member(member)) {
            return false;
        }
    }
    return true;
}

} // namespace ogt::trailing
