/*
 * Passes gathered bytes to the sink and takes them off the buffer only once the sink accepts them,
 * so a failed write leaves size_ and produced_ unchanged.
 */
#include "lzss/lzss_writer.hpp"

#include "lzss/lzss.hpp"

#include <algorithm>

namespace ogt::lzss {

GroupWriter::GroupWriter(ByteSink& output) : output_(output), out_(OUTPUT_BLOCK + GROUP_ROOM) {}

void GroupWriter::grow() {
    out_.resize(2 * out_.size());
}

bool GroupWriter::flush_all() {
    if (!write(size_)) {
        return false;
    }
    size_ = 0;
    items_ = 8;
    return true;
}

bool GroupWriter::flush_groups() {
    // With a group open, stops before its flag byte, which item() still has to update.
    const std::size_t upto = items_ == 8 ? size_ : flag_at_;
    if (!write(upto)) {
        return false;
    }
    std::copy(out_.begin() + static_cast<std::ptrdiff_t>(upto),
              out_.begin() + static_cast<std::ptrdiff_t>(size_), out_.begin());
    size_ -= upto;
    // The kept group now starts the buffer, flag byte first.
    flag_at_ = 0;
    return true;
}

bool GroupWriter::write(std::size_t n) {
    if (n != 0 && !output_.write(out_.data(), n)) {
        return false;
    }
    produced_ += n;
    return true;
}

} // namespace ogt::lzss
