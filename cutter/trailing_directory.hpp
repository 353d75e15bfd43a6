#pragma once
// The trailing-directory archive: a 4-byte directory offset at the head, member bytes wherever
// the directory says, and a run of 27-byte directory entries from that offset to the end of
// the file. Every decoder here works on a byte record the caller has read; a field that is
// out of range, or that lies beyond the bytes the record holds, throws FormatError.
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ogt::cutter {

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

// The member size and the data offset, decoded for selected members only, in this order.
std::uint32_t decode_member_size(std::span<const std::uint8_t> entry);
std::uint32_t decode_data_offset(std::span<const std::uint8_t> entry);

} // namespace ogt::cutter
