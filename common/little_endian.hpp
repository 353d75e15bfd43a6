#pragma once
// Little-endian fields of fixed byte records (slot entries, directory entries, headers): the
// readers and the writers, least significant byte first.
#include <array>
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

// The two bytes of `value`, least significant first.
inline std::array<std::uint8_t, 2> le16_bytes(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

// The four bytes of `value`, least significant first.
inline std::array<std::uint8_t, 4> le32_bytes(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Stores `value` least significant byte first at `pos` of `record`.
// The caller guarantees pos + 2 <= record.size().
inline void write_le16(std::span<std::uint8_t> record, std::size_t pos, std::uint16_t value) {
    const auto bytes = le16_bytes(value);
    record[pos] = bytes[0];
    record[pos + 1] = bytes[1];
}

// Stores `value` least significant byte first at `pos` of `record`.
// The caller guarantees pos + 4 <= record.size().
inline void write_le32(std::span<std::uint8_t> record, std::size_t pos, std::uint32_t value) {
    const auto bytes = le32_bytes(value);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        record[pos + k] = bytes[k];
    }
}

} // namespace ogt
