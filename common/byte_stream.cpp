/*
 * Reads from a block of memory in successive pieces and appends written bytes to a vector.
 */
#include "common/byte_stream.hpp"

#include <algorithm>
#include <cstring>

namespace ogt {

std::size_t MemorySource::read(std::uint8_t* dst, std::size_t n) {
    // Capped at what is left, so pos_ never passes the end.
    const std::size_t count = std::min(n, data_.size() - pos_);
    if (count != 0) {
        std::memcpy(dst, data_.data() + pos_, count);
    }
    pos_ += count;
    return count;
}

bool VectorSink::write(const std::uint8_t* src, std::size_t n) {
    out_.insert(out_.end(), src, src + n);
    return true;
}

} // namespace ogt
