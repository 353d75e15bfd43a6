#pragma once
// Collects literals and references into flag groups and hands complete groups to the sink in
// blocks of about 64 KiB.
#include "common/byte_stream.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ogt::lzss {

class GroupWriter {
public:
    explicit GroupWriter(ByteSink& output);

    void literal(std::uint8_t byte) {
        start_item();
        out_[flag_at_] = static_cast<std::uint8_t>(out_[flag_at_] | (1U << items_));
        out_.push_back(byte);
        ++items_;
    }

    // A reference to the absolute ring index `position`, copying `length` bytes.
    void reference(std::uint32_t position, std::size_t length);

    // Writes the complete groups once a block has gathered, keeping an unfinished one.
    bool flush_if_full() { return out_.size() < OUTPUT_BLOCK || flush_groups(); }

    // The last group may hold fewer than eight items; its unused flag bits stay clear.
    bool flush_all();

    std::uint64_t produced() const { return produced_; }

private:
    static constexpr std::size_t OUTPUT_BLOCK = 64 * 1024;
    static constexpr std::size_t NONE_INDEX = ~std::size_t{0};

    void start_item() {
        if (flag_at_ == NONE_INDEX || items_ == 8) {
            flag_at_ = out_.size();
            out_.push_back(0);
            items_ = 0;
        }
    }

    bool flush_groups();
    bool write(std::size_t n);

    ByteSink& output_;
    std::vector<std::uint8_t> out_;
    std::size_t flag_at_ = NONE_INDEX; // index in out_ of the open group's flag byte
    unsigned items_ = 0;               // items in the open group
    std::uint64_t produced_ = 0;
};

} // namespace ogt::lzss
