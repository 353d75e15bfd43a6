#pragma once
// A source that reports the bytes read to a progress bar, a block at a time.
#include "common/byte_stream.hpp"
#include "ogt/progress.hpp"

namespace ogt::cli {

class CountingSource final : public ByteSource {
public:
    CountingSource(ByteSource& inner, Progress& progress) : inner_(inner), progress_(progress) {}
    std::size_t read(std::uint8_t* dst, std::size_t n) override {
        const std::size_t got = inner_.read(dst, n);
        progress_.add(got);
        return got;
    }
    bool failed() const override { return inner_.failed(); }

private:
    ByteSource& inner_;
    Progress& progress_;
};

} // namespace ogt::cli
