#pragma once
// Little-endian readers for fixed byte records (slot entries, directory entries, headers).
#include <cstddef>
#include <cstdint>
#include <span>

namespace ogt {

// Reads the unsigned 16-bit value stored least significant byte first at `pos` of `record`.
// The caller guarantees pos + 2 <= record.size().
inline std::uint16_t read_le16(std::span<const std::uint8_t> record, std::size_t pos) {
    return static_cast<std::uint16_t>(record[pos] | (record[pos + 1] << 8));
}

// Reads the unsigned 32-bit value stored least significant byte first at `pos` of `record`.
// The caller guarantees pos + 4 <= record.size().
inline std::uint32_t read_le32(std::span<const std::uint8_t> record, std::size_t pos) {
    return static_cast<std::uint32_t>(record[pos]) |
           (static_cast<std::uint32_t>(record[pos + 1]) << 8) |
           (static_cast<std::uint32_t>(record[pos + 2]) << 16) |
           (static_cast<std::uint32_t>(record[pos + 3]) << 24);
}

} // namespace ogt
