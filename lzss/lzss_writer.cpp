#include "lzss/lzss_writer.hpp"

#include "lzss/lzss.hpp"

namespace ogt::lzss {

namespace {
constexpr std::size_t GROUP_MAX = 1 + 8 * 2;
} // namespace

GroupWriter::GroupWriter(ByteSink& output) : output_(output) {
    out_.reserve(OUTPUT_BLOCK + GROUP_MAX);
}

void GroupWriter::reference(std::uint32_t position, std::size_t length) {
    start_item();
    out_.push_back(static_cast<std::uint8_t>(position & 0xFF));
    out_.push_back(static_cast<std::uint8_t>(((position >> 4) & 0xF0) | (length - MIN_MATCH)));
    ++items_;
}

bool GroupWriter::flush_all() {
    if (!write(out_.size())) {
        return false;
    }
    out_.clear();
    return true;
}

bool GroupWriter::flush_groups() {
    const std::size_t upto = items_ == 8 ? out_.size() : flag_at_;
    if (!write(upto)) {
        return false;
    }
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(upto));
    flag_at_ = items_ == 8 ? NONE_INDEX : 0;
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
