#pragma once
// Slot archives built byte by byte for the splitter tests.
#include "splitter/slot.hpp"
#include "tests/support/test_support.hpp"

#include <algorithm>
#include <string>

namespace ogt::test {

// One slot entry: the name bytes (cut or zero-padded to 12), then the size and offset fields
// at the layout's positions; every byte that is not read holds `filler`.
inline Bytes make_slot(const splitter::SlotLayout& layout, const std::string& name,
                       std::uint16_t member_size, std::uint16_t member_offset,
                       std::uint8_t filler = 0) {
    Bytes e(layout.slot_size, filler);
    for (std::size_t i = 0; i < splitter::NAME_FIELD_SIZE; ++i) {
        e[i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
    }
    e[layout.size_pos] = static_cast<std::uint8_t>(member_size & 0xFF);
    e[layout.size_pos + 1] = static_cast<std::uint8_t>(member_size >> 8);
    e[layout.offset_pos] = static_cast<std::uint8_t>(member_offset & 0xFF);
    e[layout.offset_pos + 1] = static_cast<std::uint8_t>(member_offset >> 8);
    return e;
}

class SlotArchive {
public:
    explicit SlotArchive(const splitter::SlotLayout& layout) : layout_(layout) {}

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
    std::size_t directory_end() const { return splitter::SLOT_COUNT * layout_.slot_size; }

private:
    splitter::SlotLayout layout_;
    Bytes bytes_;
};

} // namespace ogt::test
