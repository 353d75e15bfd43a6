#pragma once
// Collects literals and references into flag groups and hands complete groups to the sink in
// blocks of about 64 KiB.
#include "common/byte_stream.hpp"
#include "lzss/lzss.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ogt::lzss {

class GroupWriter {
public:
    explicit GroupWriter(ByteSink& output);

    void literal(std::uint8_t byte) { item(byte, 0, 1); }

    // A reference to the absolute ring index `position`, copying `length` bytes.
    void reference(std::uint32_t position, std::size_t length) { item(0, position, length); }

    // A literal `byte` when `length` is 1, else the reference: both are laid out by the same
    // steps, so a mix of the two steers no branch.
    void item(std::uint8_t byte, std::uint32_t position, std::size_t length) {
        if (items_ == 8) {
            if (size_ + GROUP_ROOM > out_.size()) {
                grow(); // only when items come faster than flush_if_full() is asked
            }
            flag_at_ = size_;
            out_[size_++] = 0;
            items_ = 0;
        }
        const auto literal = static_cast<unsigned>(length == 1);
        // A literal's second byte lands past its end and is written over by the next item.
        out_[size_] = literal != 0 ? byte : static_cast<std::uint8_t>(position & 0xFF);
        out_[size_ + 1] =
            static_cast<std::uint8_t>(((position >> 4) & 0xF0) | ((length - MIN_MATCH) & 0x0F));
        size_ += 2 - literal;
        out_[flag_at_] = static_cast<std::uint8_t>(out_[flag_at_] | (literal << items_));
        ++items_;
    }

    // Writes the complete groups once a block has gathered, keeping an unfinished one.
    bool flush_if_full() { return size_ < OUTPUT_BLOCK || flush_groups(); }

    // The last group may hold fewer than eight items; its unused flag bits stay clear.
    bool flush_all();

    std::uint64_t produced() const { return produced_; }

private:
    static constexpr std::size_t OUTPUT_BLOCK = 64 * 1024;
    // A flag byte, eight references, and a literal's second byte.
    static constexpr std::size_t GROUP_ROOM = 1 + 8 * 2 + 1;

    void grow();
    bool flush_groups();
    bool write(std::size_t n);

    ByteSink& output_;
    std::vector<std::uint8_t> out_; // a block and a group, and a byte for a literal's second
    std::size_t size_ = 0;          // bytes of out_ in use
    std::size_t flag_at_ = 0;       // index in out_ of the open group's flag byte
    unsigned items_ = 8;            // items in the open group; 8 when none is open
    std::uint64_t produced_ = 0;
};

} // namespace ogt::lzss
