#pragma once
// The trailing-directory archive: a 4-byte directory offset at the head, member bytes wherever
// the directory says, and a run of 27-byte directory entries from that offset to the end of
// the file. Every reader here works on a byte record the caller has read and returns what it
// found: a field that is out of range, or that lies beyond the bytes the record holds, is
// returned as nothing (or as a fault), never thrown.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace ogt::trailing {

inline constexpr std::size_t HEADER_SIZE = 4;
inline constexpr std::size_t ENTRY_SIZE = 27;
inline constexpr std::size_t MEMBER_SIZE_POS = 5;
inline constexpr std::size_t NAME_POS = 9;
inline constexpr std::size_t NAME_FIELD_SIZE = 13;
inline constexpr std::size_t DATA_OFFSET_POS = 23;

// Lengths, positions and sizes are signed 32-bit quantities: a stored value with its top bit
// set is out of range, and the data offset must stay one below that.
inline constexpr std::uint32_t DIRECTORY_OFFSET_MAX = 0x7FFFFFFFU;
inline constexpr std::uint32_t MEMBER_SIZE_MAX = 0x7FFFFFFFU;
inline constexpr std::uint32_t DATA_OFFSET_MAX = 0x7FFFFFFEU;

// What keeps an archive's header from giving a directory offset.
enum class HeaderFault {
    none,
    short_header,        // the archive holds fewer than 4 bytes
    offset_out_of_range, // the offset has its top bit set
};

// "directory offset lies beyond the end of the archive", "directory offset out of range".
std::string describe(HeaderFault fault);

// The directory offset from the archive's first four bytes, or why there is none.
std::variant<std::uint32_t, HeaderFault>
read_directory_offset(std::span<const std::uint8_t> header);

// The number of directory entries: (archive_length - directory_offset) / 27 rounded to the
// nearest whole number, so a remainder of 14 to 26 bytes counts as one more, short entry.
// Zero when fewer than 14 bytes follow the directory offset.
std::int64_t entry_count(std::int64_t archive_length, std::uint32_t directory_offset);

// Where entry `index` starts in the archive.
inline std::int64_t entry_position(std::uint32_t directory_offset, std::int64_t index) {
    return static_cast<std::int64_t>(directory_offset) +
           static_cast<std::int64_t>(ENTRY_SIZE) * index;
}

// The member name: the name field's bytes before its first NUL, unchanged; nothing when the
// field holds no NUL or is cut short by the end of the file, which is malformed.
std::optional<std::string> terminated_name(std::span<const std::uint8_t> entry);

// True when the last three characters of the name (all of it when shorter) are "MLO" in any
// ASCII case.
bool selects_member(std::string_view member_name);

// A 4-byte field at `pos` as stored, or nothing when the record ends before it.
std::optional<std::uint32_t> stored_field(std::span<const std::uint8_t> entry, std::size_t pos);
inline bool member_size_in_range(std::uint32_t size) {
    return size <= MEMBER_SIZE_MAX;
}
inline bool data_offset_in_range(std::uint32_t offset) {
    return offset <= DATA_OFFSET_MAX;
}

// The member size and the data offset when the record holds them and they are in range.
std::optional<std::uint32_t> member_size_of(std::span<const std::uint8_t> entry);
std::optional<std::uint32_t> data_offset_of(std::span<const std::uint8_t> entry);

// A selected member as the directory gives it; its content is the member_size bytes of the
// archive from data_offset on.
struct MloMember {
    std::int64_t index = 0; // the entry's position in the directory, from 0
    std::string member_name;
    std::uint32_t member_size = 0;
    std::uint32_t data_offset = 0;
};

// Passes a selected member over by its name alone, before its fields are decoded.
using NameSkip = std::function<bool(std::string_view member_name)>;

// What the walk makes of one entry: passed over (not selected, or `skip` passes it over), a
// member with its fields, or a fault that ends the walk (a name without NUL; a member whose
// size or data offset is out of range or not in the record). The fields of an entry passed
// over are never decoded, so they cannot fault.
enum class EntryStep { pass_over, member, fault };
struct EntryReading {
    EntryStep step = EntryStep::pass_over;
    MloMember member; // for EntryStep::member
};
EntryReading read_entry(std::span<const std::uint8_t> entry, std::int64_t index,
                        const NameSkip& skip = {});

// Fills `dst` with the archive's bytes from `position` on and returns how many it filled:
// dst.size(), or fewer only where the archive ends. A read that fails is the reader's owner's
// to report (it may throw past the walk).
using ArchiveReader =
    std::function<std::size_t(std::int64_t position, std::span<std::uint8_t> dst)>;
// Handles one selected member; false stops the walk.
using MloHandler = std::function<bool(const MloMember& member)>;

enum class WalkEnd {
    all_entries, // every entry was walked
    stopped,     // `on_member` stopped the walk
    fault,       // a format fault: the header, or the entry where the walk stopped
};

// Walks the directory of an archive of `archive_length` bytes: the directory offset, the
// entry count, then each entry in order as read_entry reads it, handing every member to
// `on_member`. A fault ends the walk at the entry where it lies, after the members before it
// were handled.
WalkEnd walk_directory(std::int64_t archive_length, const ArchiveReader& read,
                       const MloHandler& on_member, const NameSkip& skip = {});

} // namespace ogt::trailing
