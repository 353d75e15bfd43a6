#pragma once
// Slot archives built byte by byte for the splitter tests.
#include "common/little_endian.hpp"
#include "slot/slot.hpp"
#include "tests/support/test_support.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace ogt::test {

// Where the fields of a slot entry lie, written out here rather than taken from the layout
// record, so that a field moved there fails the tests: 26-byte entries hold the size at bytes
// 18-19 and the offset at 22-23, 28-byte entries at 20-21 and 24-25; the name is bytes 0-11.
struct SlotPositions {
    std::size_t size_pos;
    std::size_t offset_pos;
};

inline SlotPositions slot_positions(std::size_t slot_size) {
    if (slot_size == 26) {
        return {18, 22};
    }
    if (slot_size == 28) {
        return {20, 24};
    }
    throw std::logic_error("slot entries are 26 or 28 bytes long");
}

// One slot entry: the name bytes (cut or zero-padded to 12), then the 16-bit size and offset
// fields, least significant byte first; every byte that is not read holds `filler`.
inline Bytes make_slot(const slot::SlotLayout& layout, const std::string& name,
                       std::uint16_t member_size, std::uint16_t member_offset,
                       std::uint8_t filler = 0) {
    const SlotPositions at = slot_positions(layout.slot_size);
    Bytes e(layout.slot_size, filler);
    for (std::size_t i = 0; i < 12; ++i) {
        e[i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
    }
    write_le16(e, at.size_pos, member_size);
    write_le16(e, at.offset_pos, member_offset);
    return e;
}

class SlotArchive {
public:
    explicit SlotArchive(const slot::SlotLayout& layout) : layout_(layout) {}

    void set_slot(std::size_t index, const Bytes& entry) { put(index * layout_.slot_size, entry); }
    void member(std::size_t index, const std::string& name, std::uint16_t offset,
                const Bytes& data) {
        set_slot(index,
                 make_slot(layout_, name, static_cast<std::uint16_t>(data.size() + 1), offset));
        put(offset, data);
    }
    void put(std::size_t offset, const Bytes& data) {
        if (bytes_.size() < offset + data.size()) {
            bytes_.resize(offset + data.size(), 0);
        }
        std::copy(data.begin(), data.end(), bytes_.begin() + static_cast<long>(offset));
    }
    // Makes the archive at least `size` bytes long, zero-filled.
    void reserve(std::size_t size) {
        if (bytes_.size() < size) {
            bytes_.resize(size, 0);
        }
    }
    const Bytes& bytes() const { return bytes_; }
    // The directory is 255 slot entries long.
    std::size_t directory_end() const { return 255 * layout_.slot_size; }

private:
    slot::SlotLayout layout_;
    Bytes bytes_;
};

} // namespace ogt::test
