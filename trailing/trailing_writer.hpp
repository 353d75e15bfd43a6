#pragma once
// The trailing archive writer: takes an existing trailing-directory archive as its template and
// replacement bytes for some of its members, and makes the new archive. It keeps every byte it
// does not need to change; the layout rule is described in docs/trailing-writer.md and
// above lay_out_trailing_archive. Like the decoding beside it, it takes bytes and returns bytes:
// the command that calls it owns every file.
#include "common/byte_stream.hpp"
#include "common/member_plan.hpp"
#include "trailing/trailing_directory.hpp"
#include "trailing/trailing_listing.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ogt::trailing {

struct TrailingReplacement {
    std::size_t entry_index = 0;
    std::vector<std::uint8_t> bytes;
};

// Why a plan was refused. `entry_index` and `name` say which member; an error of the whole
// archive (its header, its length) carries NO_ENTRY and an empty name.
struct TrailingPlanError {
    static constexpr std::size_t NO_ENTRY = std::numeric_limits<std::size_t>::max();
    std::size_t entry_index = NO_ENTRY;
    std::string name;
    std::string message;
};

// "entry 3 (SONG.MLO): member size ..." for one entry, the message alone for the archive.
std::string describe(const TrailingPlanError& error);

// The placement a plan makes, computed from lengths alone.
struct TrailingChange {
    std::size_t entry_index = 0;
    std::uint64_t new_size = 0;
};

struct TrailingLayout {
    std::vector<PlannedMember> members; // one per entry, in directory order
    std::uint32_t directory_offset = 0; // the new archive's
    std::uint64_t archive_length = 0;   // the new archive's
    // Where the first moved member goes: the old directory offset, or further on when the old
    // directory region holds bytes of members that stay (or the header, for an offset below 4).
    std::uint64_t moved_from = 0;
    bool directory_moves = false;
};

// The layout rule on lengths alone, so its limits can be checked without the bytes:
// - a member without a change keeps its place and its entry;
// - a changed member is written over its old place when it is not longer than the old member,
//   the old member lies in the archive, and no bytes of any other member, of the directory or
//   of the header lie where it would be written;
// - every other changed member is placed, in directory order and back to back, where the
//   directory began, and the directory, with whatever follows its last whole entry, moves
//   behind them; the first four bytes then give the new directory offset. When the old
//   directory region holds bytes of members that stay, the moved members go behind those.
// Only the changed entries' member size and data offset change. `changes` name entries whose
// bytes really change, each at most once.
std::variant<TrailingLayout, TrailingPlanError>
lay_out_trailing_archive(const TrailingListing& listing, std::span<const TrailingChange> changes);

class TrailingPlan {
public:
    const std::vector<PlannedMember>& members() const { return layout_.members; }
    const TrailingLayout& layout() const { return layout_; }
    bool changes_nothing() const { return ogt::changes_nothing(layout_.members); }

    // Writes the whole new archive to `sink`; false when the sink refuses bytes. `archive` is the
    // template the plan was made from (the plan keeps the replacements, not the template); one
    // of another length is refused with std::invalid_argument.
    bool write(std::span<const std::uint8_t> archive, ByteSink& sink) const;
    std::vector<std::uint8_t> bytes(std::span<const std::uint8_t> archive) const;

private:
    friend std::variant<TrailingPlan, TrailingPlanError>
        plan_trailing_archive(std::span<const std::uint8_t>, std::vector<TrailingReplacement>);

    // One stretch of the new archive: template bytes, a replacement's bytes, or a patched field.
    struct Piece {
        enum class Kind { from_template, from_replacement, literal } kind = Kind::from_template;
        std::uint64_t offset = 0; // into the template or the replacement
        std::uint64_t length = 0;
        std::size_t replacement = 0;
        std::array<std::uint8_t, 4> literal{};
    };

    // The pieces of the new archive, from the layout and the replacements already in the plan.
    void lay_pieces(const TrailingListing& listing, const std::vector<std::size_t>& replacement_of);

    std::uint64_t template_length_ = 0;
    std::vector<TrailingReplacement> replacements_;
    TrailingLayout layout_;
    std::vector<Piece> pieces_;
};

// Plans the new archive from `archive` (the template) and `replacements` (entries by index).
// A replacement equal to the member's bytes changes nothing; a plan whose members all keep their
// bytes writes the template back unchanged. Refused, before any byte is written: a template of
// 2 GiB or more or without a decodable header, an index without an entry or given twice, a
// short last entry, and any replacement whose size, data offset, new directory offset or new
// archive length would leave the format's ranges.
std::variant<TrailingPlan, TrailingPlanError>
plan_trailing_archive(std::span<const std::uint8_t> archive,
                      std::vector<TrailingReplacement> replacements);

} // namespace ogt::trailing
