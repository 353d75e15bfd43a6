#pragma once
// Trailing-directory archives built byte by byte for the cutter tests.
#include "cutter/trailing_directory.hpp"
#include "tests/support/test_support.hpp"

#include <cstdint>
#include <string>

namespace ogt::test {

inline void put_le32(Bytes& b, std::size_t pos, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
        b[pos + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    }
}

// One 27-byte directory entry. `name` fills the 13-byte name field from its start and the rest
// is NUL; a name of 13 bytes leaves the field without NUL. Bytes that are not read hold
// `filler`.
inline Bytes make_entry(const std::string& name, std::uint32_t member_size,
                        std::uint32_t data_offset, std::uint8_t filler = 0) {
    Bytes e(cutter::ENTRY_SIZE, filler);
    for (std::size_t i = 0; i < cutter::NAME_FIELD_SIZE; ++i) {
        e[cutter::NAME_POS + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0;
    }
    put_le32(e, cutter::MEMBER_SIZE_POS, member_size);
    put_le32(e, cutter::DATA_OFFSET_POS, data_offset);
    return e;
}

// Member bytes follow the 4-byte header back to back; the directory comes after them.
class TrailingArchive {
public:
    TrailingArchive() : data_(cutter::HEADER_SIZE, 0) {}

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
        put_le32(out, 0, directory_offset);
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
