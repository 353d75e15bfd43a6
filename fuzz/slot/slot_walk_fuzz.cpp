// Walks the slot directory of arbitrary bytes in both layouts and checks what every member
// the walk yields must satisfy.
#include "common/little_endian.hpp"
#include "slot/slot.hpp"

#include <cstdlib>
#include <cstring>

using namespace ogt::slot;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

void walk(const SlotLayout& layout, const std::uint8_t* data, std::size_t size) {
    // Slot numbers count from 1, so starting at 0 lets the first member pass the
    // strictly-increasing test in on_member.
    std::size_t last_number = 0;
    const auto read_entry = [&](std::size_t index, std::span<std::uint8_t> entry) {
        const std::size_t at = index * entry.size();
        // The order matters: once at <= size is known, size - at cannot wrap. With 40 bytes and
        // 32-byte entries, index 1 leaves 8 bytes, so the partial entry is refused.
        if (at > size || size - at < entry.size()) {
            return false;
        }
        std::memcpy(entry.data(), data + at, entry.size());
        return true;
    };
    const auto on_member = [&](std::size_t number, const SlotMember& m) {
        check(number > last_number && number <= SLOT_COUNT);
        last_number = number;
        // Slot n starts at (n - 1) * slot_size; the checks below compare the decoded fields with
        // these raw bytes.
        const std::uint8_t* entry = data + (number - 1) * layout.slot_size;
        check(!m.member_name.empty() && m.member_name.size() <= NAME_FIELD_SIZE);
        check(m.member_name.find('\0') == std::string::npos);
        check(std::memcmp(m.member_name.data(), entry, m.member_name.size()) == 0);
        check(entry[0] != SKIP_MARK && entry[0] != END_MARK);
        check(!layout.name_check || (entry[0] >= 0x41 && entry[0] <= 0x7A));
        const std::span<const std::uint8_t> rec(entry, layout.slot_size);
        check(m.member_offset == ogt::read_le16(rec, layout.offset_pos));
        // The subtraction is done in 32 bits: a stored size of 1 gives length 0, and a stored size
        // of 0 wraps to 4294967295.
        check(m.member_length == static_cast<std::uint32_t>(m.member_size) - 1U);
        check(m.end_offset == m.member_offset + m.member_length);
        return true;
    };
    walk_slots(layout, read_entry, on_member);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    walk(LAYOUT_26, data, size);
    walk(LAYOUT_28, data, size);
    return 0;
}
