#pragma once
// Sample data of our own for the demo and the end-to-end tests: slot archives, a
// trailing-directory archive and MLO scores of a short tune written for this project.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ogt::samples {

using Bytes = std::vector<std::uint8_t>;

struct Member {
    std::string name;
    Bytes data;
};

Bytes to_bytes(const std::string& s);

// Slot archive of 26- or 28-byte slot entries (`slot_size`): the 255-slot directory, then the
// members back to back. The second slot is left empty (skip mark) and the slot after the last
// member holds the end mark.
Bytes slot_archive(std::size_t slot_size, const std::vector<Member>& members);

// Trailing-directory archive: the directory offset, the members, then one 27-byte entry per
// member up to the end of the file.
Bytes trailing_archive(const std::vector<Member>& members);

using ScoreParts = std::array<std::string, 8>;

// An MLO score: eight 4-byte length fields (byte 0 unused, then 24 bits big-endian), then the
// parts back to back.
Bytes mlo_score(const ScoreParts& parts);

// The two sample tunes. Several parts are long enough to be broken into lines; the second part
// of the first one holds a Shift-JIS comment whose second bytes are break letters.
ScoreParts first_tune();
ScoreParts second_tune();

// The members of the sample archives.
std::vector<Member> slot_members(const Bytes& packed_music);
std::vector<Member> trailing_members();

} // namespace ogt::samples
