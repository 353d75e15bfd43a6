#pragma once
// Trailing-directory archives built byte by byte for the trailing format and cutter tests.
#include "common/little_endian.hpp"
#include "tests/support/test_support.hpp"

#include <cstdint>
#include <string>

namespace ogt::test {

// One 27-byte directory entry: bytes 0-4 not read, the member size at 5-8, the 13-byte name
// field at 9-21, byte 22 not read, the data offset at 23-26. The positions are written out
// here rather than taken from the reader, so a field moved there fails the tests. `name`
// fills the name field from its start and the rest is NUL; a name of 13 bytes leaves the
// field without NUL. Bytes that are not read hold `filler`.
inline Bytes make_entry(const std::string& name, std::uint32_t member_size,
                        std::uint32_t data_offset, std::uint8_t filler = 0) {
    Bytes e(27, filler);
    for (std::size_t i = 0; i < 13; ++i) {
        e[9 + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
    }
    write_le32(e, 5, member_size);
    write_le32(e, 23, data_offset);
    return e;
}

// Member bytes follow the 4-byte header back to back; the directory comes after them.
class TrailingArchive {
public:
    TrailingArchive() : data_(4, 0) {}

    // Stores `content` and adds its entry; returns the data offset.
    std::uint32_t member(const std::string& name, const Bytes& content) {
        const auto at = static_cast<std::uint32_t>(data_.size());
        data_.insert(data_.end(), content.begin(), content.end());
        entry(make_entry(name, static_cast<std::uint32_t>(content.size()), at));
        return at;
    }
    void entry(const Bytes& e) { directory_.insert(directory_.end(), e.begin(), e.end()); }
    // Bytes after the last whole entry (a short entry, or a remainder that is ignored).
    void tail(const Bytes& t) { tail_ = t; }

    std::uint32_t directory_offset() const { return static_cast<std::uint32_t>(data_.size()); }

    Bytes bytes() const { return bytes_with_offset(directory_offset()); }
    Bytes bytes_with_offset(std::uint32_t directory_offset) const {
        Bytes out = data_;
        write_le32(out, 0, directory_offset);
        out.insert(out.end(), directory_.begin(), directory_.end());
        out.insert(out.end(), tail_.begin(), tail_.end());
        return out;
    }

private:
    Bytes data_;
    Bytes directory_;
    Bytes tail_;
};

} // namespace ogt::test
