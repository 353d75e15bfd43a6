#pragma once
// The slot directory at the head of a slot archive: 255 fixed-size entries, each a member, a
// skipped slot or the end of the directory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace ogt::slot {

inline constexpr std::size_t SLOT_COUNT = 255;
inline constexpr std::uint8_t SKIP_MARK = 0xFF;
inline constexpr std::uint8_t END_MARK = 0x00;
inline constexpr std::size_t NAME_FIELD_SIZE = 12;

struct SlotLayout {
    std::size_t slot_size;
    std::size_t size_pos;
    std::size_t offset_pos;
    bool name_check; // first byte outside "A".."z" ends the directory
};

inline constexpr SlotLayout LAYOUT_26{26, 18, 22, true};
inline constexpr SlotLayout LAYOUT_28{28, 20, 24, false};

enum class SlotKind { skip, end, member };

struct SlotMember {
    std::string member_name;     // up to 12 bytes, unchanged
    std::uint16_t member_size;   // the stored size field, one more than the member's length
    std::uint32_t member_offset; // absolute archive offset of the first byte
    std::uint32_t member_length; // member_size - 1, wrapping modulo 2^32
    std::uint32_t end_offset;    // member_offset + member_length, wrapping modulo 2^32
};

struct SlotOutcome {
    SlotKind kind;
    SlotMember member; // meaningful for SlotKind::member only
};

// Classifies one slot entry; `entry` holds exactly layout.slot_size bytes.
SlotOutcome decode_slot(const SlotLayout& layout, std::span<const std::uint8_t> entry);

// Fills `entry` with slot entry `index`; false when it cannot be filled whole: the archive ends
// inside that entry, or a read failed (which the reader's owner tells apart and reports).
using SlotReader = std::function<bool(std::size_t index, std::span<std::uint8_t> entry)>;
// Handles one member, given its slot number (index + 1); false stops the walk.
using MemberHandler = std::function<bool(std::size_t slot_number, const SlotMember& member)>;

enum class WalkEnd { end_mark, short_entry, all_slots, stopped };

// Walks the directory in index order: skips pass, an end mark or an entry the archive cannot
// fill ends the walk, and after the last slot it stops by itself.
WalkEnd walk_slots(const SlotLayout& layout, const SlotReader& read_entry,
                   const MemberHandler& on_member);

// True when the member name may serve as a bare file name: not empty, "." or "..", and without
// a directory or drive part, read as code page 932 characters: "/" and ":" are refused
// wherever they stand, "\" only as a character of its own, never as the second byte of a
// double-byte character (ソ is 83 5C).
bool is_safe_member_name(const std::string& name);

} // namespace ogt::slot
