/*
 * Turns raw directory bytes into slot outcomes and drives the loop over them. walk_slots has the
 * caller's reader fill one reused buffer, decodes it and hands members on until something ends the
 * walk. Names pass through unjudged, so a handler that creates files has to call
 * is_safe_member_name itself.
 */
#include "slot/slot.hpp"

#include "common/little_endian.hpp"
#include "common/shift_jis.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace ogt::slot {

SlotOutcome decode_slot(const SlotLayout& layout, std::span<const std::uint8_t> entry) {
    if (entry.size() != layout.slot_size) {
        throw std::invalid_argument("slot entry of the wrong size");
    }
    const std::uint8_t status = entry[0];
    if (status == SKIP_MARK) {
        return {SlotKind::skip, {}};
    }
    if (status == END_MARK) {
        return {SlotKind::end, {}};
    }

    SlotMember m;
    m.member_offset = read_le16(entry, layout.offset_pos);
    m.member_size = read_le16(entry, layout.size_pos);
    // A stored size of 0 wraps: with offset 0x200, the length becomes 0xFFFFFFFF and end_offset
    // 0x1FF.
    m.member_length = static_cast<std::uint32_t>(m.member_size) - 1U;
    m.end_offset = m.member_offset + m.member_length;

    const auto name_field = entry.first(NAME_FIELD_SIZE);
    // A name that fills all 12 bytes has no zero, and is then kept whole.
    const auto name_end = std::find(name_field.begin(), name_field.end(), std::uint8_t{0});
    m.member_name.assign(name_field.begin(), name_end);

    // Under this check a name starting with "1" (0x31) ends the walk, just as an end mark does.
    if (layout.name_check && (status < 0x41 || status > 0x7A)) {
        return {SlotKind::end, {}};
    }
    return {SlotKind::member, std::move(m)};
}

WalkEnd walk_slots(const SlotLayout& layout, const SlotReader& read_entry,
                   const MemberHandler& on_member) {
    std::vector<std::uint8_t> entry(layout.slot_size, 0);
    for (std::size_t i = 0; i < SLOT_COUNT; ++i) {
        // A short entry is never decoded: the buffer would still hold the previous slot.
        if (!read_entry(i, entry)) {
            return WalkEnd::short_entry;
        }
        const SlotOutcome outcome = decode_slot(layout, entry);
        if (outcome.kind == SlotKind::skip) {
            continue;
        }
        if (outcome.kind == SlotKind::end) {
            return WalkEnd::end_mark;
        }
        if (!on_member(i + 1, outcome.member)) {
            return WalkEnd::stopped;
        }
    }
    return WalkEnd::all_slots;
}

bool is_safe_member_name(const std::string& name) {
    // "/" and ":" lie below 0x40, the lowest Shift-JIS trail byte, so a plain byte search cannot
    // hit half a character; "\" needs the stepping below.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/:") != std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); i += shift_jis_char_length(name, i)) {
        if (name[i] == '\\') {
            return false;
        }
    }
    return true;
}

} // namespace ogt::slot
