#include "common/byte_stream.hpp"

#include <algorithm>
#include <cstring>

namespace ogt {

std::size_t MemorySource::read(std::uint8_t* dst, std::size_t n) {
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

std::size_t StdioSource::read(std::uint8_t* dst, std::size_t n) {
    return std::fread(dst, 1, n, file_);
}

bool StdioSource::failed() const {
    return std::ferror(file_) != 0;
}

bool StdioSink::write(const std::uint8_t* src, std::size_t n) {
    return n == 0 || std::fwrite(src, 1, n, file_) == n;
}

} // namespace ogt
