#pragma once
// Memory for the bytes of one whole score: uninitialised, since the read fills it at once,
// and on systems that offer it backed by large pages, since a score may hold 128 MiB.
#include <cstddef>
#include <cstdint>
#include <span>

namespace ogt::converter {

class ScoreBuffer {
public:
    explicit ScoreBuffer(std::size_t size); // throws std::bad_alloc
    ~ScoreBuffer();
    ScoreBuffer(ScoreBuffer&& other) noexcept;
    ScoreBuffer& operator=(ScoreBuffer&&) = delete;
    ScoreBuffer(const ScoreBuffer&) = delete;
    ScoreBuffer& operator=(const ScoreBuffer&) = delete;

    std::uint8_t* data() { return data_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace ogt::converter
