#pragma once
// Memory for the bytes of one whole score: uninitialised, since the read fills it at once,
// and on systems that offer it backed by large pages, since a score may hold 128 MiB.
#include "platform/platform.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace ogt::converter {

class ScoreBuffer {
public:
    explicit ScoreBuffer(std::size_t size) // throws std::bad_alloc
        : block_(platform::allocate_block(size)), size_(size) {}

    std::uint8_t* data() { return block_.get(); }
    std::span<const std::uint8_t> bytes() const { return {block_.get(), size_}; }

private:
    platform::ByteBlock block_;
    std::size_t size_ = 0;
};

} // namespace ogt::converter
