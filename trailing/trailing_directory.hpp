#pragma once
// The trailing-directory archive: a 4-byte directory offset at the head, member bytes wherever
// the directory says, and a run of 27-byte directory entries from that offset to the end of
// the file. Every decoder here works on a byte record the caller has read; a field that is
// out of range, or that lies beyond the bytes the record holds, throws FormatError.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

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

class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What keeps an archive's header from giving a directory offset.
enum class HeaderFault {
    none,
    short_header,        // the archive holds fewer than 4 bytes
    offset_out_of_range, // the offset has its top bit set
};

// "directory offset lies beyond the end of the archive", "directory offset out of range".
std::string describe(HeaderFault fault);

// The directory offset from the archive's first four bytes, or why there is none.
HeaderFault read_directory_offset(std::span<const std::uint8_t> header, std::uint32_t& offset);

// The directory offset from the archive's first four bytes.
std::uint32_t decode_directory_offset(std::span<const std::uint8_t> header);

// The number of directory entries: (archive_length - directory_offset) / 27 rounded to the
// nearest whole number, so a remainder of 14 to 26 bytes counts as one more, short entry.
// Zero when fewer than 14 bytes follow the directory offset.
std::int64_t entry_count(std::int64_t archive_length, std::uint32_t directory_offset);

// Where entry `index` starts in the archive.
inline std::int64_t entry_position(std::uint32_t directory_offset, std::int64_t index) {
    return static_cast<std::int64_t>(directory_offset) +
           static_cast<std::int64_t>(ENTRY_SIZE) * index;
}

// The member name: the name field's bytes before its first NUL, unchanged. A name field
// without NUL, or one cut short by the end of the file, is malformed.
std::string decode_member_name(std::span<const std::uint8_t> entry);

// True when the last three characters of the name (all of it when shorter) are "MLO" in any
// ASCII case.
bool selects_member(std::string_view member_name);

// The name field's bytes before its first NUL, or nothing when the field holds no NUL or is
// cut short by the end of the file; what decode_member_name returns or refuses.
std::optional<std::string> terminated_name(std::span<const std::uint8_t> entry);

// A 4-byte field at `pos` as stored, or nothing when the record ends before it.
std::optional<std::uint32_t> stored_field(std::span<const std::uint8_t> entry, std::size_t pos);
inline bool member_size_in_range(std::uint32_t size) {
    return size <= MEMBER_SIZE_MAX;
}
inline bool data_offset_in_range(std::uint32_t offset) {
    return offset <= DATA_OFFSET_MAX;
}

// The member size and the data offset, decoded for selected members only, in this order.
std::uint32_t decode_member_size(std::span<const std::uint8_t> entry);
std::uint32_t decode_data_offset(std::span<const std::uint8_t> entry);

// A selected member as the directory gives it; its content is the member_size bytes of the
// archive from data_offset on.
struct MloMember {
    std::int64_t index = 0; // the entry's position in the directory, from 0
    std::string member_name;
    std::uint32_t member_size = 0;
    std::uint32_t data_offset = 0;
};

// Fills `dst` with the archive's bytes from `position` on and returns how many it filled:
// dst.size(), or fewer only where the archive ends. A read that fails throws.
using ArchiveReader =
    std::function<std::size_t(std::int64_t position, std::span<std::uint8_t> dst)>;
// Handles one selected member; false stops the walk.
using MloHandler = std::function<bool(const MloMember& member)>;
// Passes a selected member over by its name alone, before its fields are decoded.
using NameSkip = std::function<bool(std::string_view member_name)>;

// Walks the directory of an archive of `archive_length` bytes: the directory offset, the
// entry count, then each entry in order (its name, the selection, whether `skip` passes it
// over, and for a member that is left its size and data offset), handing every such member to
// `on_member`. The fields of a member passed over are never decoded, so they cannot fail the
// walk. A format fault throws FormatError at the entry where it lies, after the members before
// it were handled. True when every entry was walked, false when `on_member` stopped the walk.
bool walk_directory(std::int64_t archive_length, const ArchiveReader& read,
                    const MloHandler& on_member, const NameSkip& skip = {});

} // namespace ogt::trailing
