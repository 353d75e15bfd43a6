#pragma once
// Byte streams handed to the format code. The format code reads and writes through these
// and never opens or closes anything: the command that owns the file wraps it (a stdio stream
// in platform/stdio_file.hpp).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ogt {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads up to `n` bytes into `dst` and returns how many were read. A count below `n`
    // means the end of the data was reached or a read failed (see failed()).
    virtual std::size_t read(std::uint8_t* dst, std::size_t n) = 0;
    virtual bool failed() const { return false; }
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all `n` bytes or reports false.
    virtual bool write(const std::uint8_t* src, std::size_t n) = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    std::size_t read(std::uint8_t* dst, std::size_t n) override;
    std::size_t position() const { return pos_; }

private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
};

class VectorSink final : public ByteSink {
public:
    explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
    bool write(const std::uint8_t* src, std::size_t n) override;

private:
    std::vector<std::uint8_t>& out_;
};

} // namespace ogt
