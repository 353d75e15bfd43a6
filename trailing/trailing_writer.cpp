#include "trailing/trailing_writer.hpp"

#include "common/little_endian.hpp"
#include "trailing/trailing_directory.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace ogt::trailing {

namespace {

using Error = TrailingPlanError;

// Half-open byte ranges [begin, end); an empty range holds no bytes and meets nothing.
struct Range {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// Ranges that only touch do not meet: for [0, 4) and [4, 8) the test 4 < 4 fails. The first two
// tests are needed because an empty range such as [5, 5) inside [0, 10) would pass the other two.
bool meet(Range a, Range b) {
    return a.begin < a.end && b.begin < b.end && a.begin < b.end && b.begin < a.end;
}

// An entry without a place gives the empty range, which meets nothing, so callers need no test of
// their own. The end is summed in 64 bits because two 32-bit fields can exceed 32 bits.
Range place_of(const TrailingEntry& e) {
    if (!e.has_place()) {
        return {};
    }
    return {*e.data_offset, std::uint64_t{*e.data_offset} + *e.member_size};
}

// Answers "does any member other than entry `self` hold bytes in this range?" for all the
// template's members at once, in O(log n) per question.
class PlaceIndex {
public:
    // Every member's place, or only those of the entries not marked in `leave_out`.
    explicit PlaceIndex(const std::vector<TrailingEntry>& entries,
                        const std::vector<bool>* leave_out = nullptr) {
        for (const TrailingEntry& e : entries) {
            const Range r = place_of(e);
            // Empty places are dropped because they hold no bytes to protect. Each entry adds at
            // most one place, which is why two ends in Best always belong to different entries.
            if (r.begin < r.end && !(leave_out && (*leave_out)[e.index])) {
                places_.push_back({r, e.index});
            }
        }
        std::sort(places_.begin(), places_.end(),
                  [](const Place& a, const Place& b) { return a.range.begin < b.range.begin; });
        // The two largest ends among the first k places, from two different entries.
        best_.resize(places_.size());
        // Example: A [0, 10), B [2, 6), C [3, 12). After A the ends are 10 and 0, after B 10 and
        // 6, after C 12 and 10 with C as owner of the larger. The former largest end must slide
        // into second place before it is overwritten.
        Best running;
        for (std::size_t k = 0; k < places_.size(); ++k) {
            const Place& p = places_[k];
            if (p.range.end > running.end1) {
                running.end2 = running.end1;
                running.end1 = p.range.end;
                running.owner1 = p.owner;
            } else if (p.range.end > running.end2) {
                running.end2 = p.range.end;
            }
            best_[k] = running;
        }
    }

    bool other_member_meets(Range r, std::size_t self) const {
        if (r.begin >= r.end) {
            return false;
        }
        // Places that begin before r ends; one of them meets r when it ends after r begins.
        const auto first_after =
            std::lower_bound(places_.begin(), places_.end(), r.end,
                             [](const Place& p, std::uint64_t at) { return p.range.begin < at; });
        // The first k places begin before r ends; the rest start too late to meet it, so best_[k -
        // 1] sums up all the candidates.
        const auto k = static_cast<std::size_t>(first_after - places_.begin());
        if (k == 0) {
            return false;
        }
        const Best& b = best_[k - 1];
        // When the largest end is the asking entry's own, the second one decides. With A [0, 10),
        // B [2, 6) and C [3, 12), C asking about [10, 11) gets 10 > 10, so nobody else holds those
        // bytes; A asking gets 12 > 10 and finds C.
        return (b.owner1 != self ? b.end1 : b.end2) > r.begin;
    }

private:
    struct Place {
        Range range;
        std::size_t owner;
    };
    // An end of 0 stands for no place, and it can never be greater than a range's begin, so the
    // comparison needs no special case.
    struct Best {
        std::uint64_t end1 = 0;
        std::size_t owner1 = TrailingPlanError::NO_ENTRY;
        std::uint64_t end2 = 0;
    };
    std::vector<Place> places_;
    std::vector<Best> best_;
};

// The name is added only when the index exists and the name had its NUL, so raw bytes of a
// malformed field never reach a message.
Error entry_error(const TrailingListing& listing, std::size_t index, std::string message) {
    Error e;
    e.entry_index = index;
    if (index < listing.entries.size() && listing.entries[index].name_terminated) {
        e.name = listing.entries[index].name;
    }
    e.message = std::move(message);
    return e;
}

// Refuses an index outside the directory, a repeated one and a short last entry. It also marks
// `seen`, which check_changes uses as its record of changed entries. The range test must come
// first because it guards the accesses to `seen` and to the entries.
std::optional<Error> check_index(const TrailingListing& listing, std::size_t index,
                                 std::vector<bool>& seen) {
    if (index >= listing.entries.size()) {
        return entry_error(listing, index, "no directory entry " + std::to_string(index));
    }
    if (seen[index]) {
        return entry_error(listing, index, "the entry is given more than once");
    }
    seen[index] = true;
    // A short entry lacks the complete data offset field, so a new offset could not be written
    // into it.
    if (listing.entries[index].length < ENTRY_SIZE) {
        return entry_error(listing, index, "the entry is cut short by the end of the archive");
    }
    return std::nullopt;
}

std::string archive_too_long(std::uint64_t length) {
    return "the archive would be " + std::to_string(length) +
           " bytes long; it must stay under 2 GiB (at most " + std::to_string(ARCHIVE_LENGTH_MAX) +
           " bytes)";
}

// Returns an error value rather than throwing. Planning and layout both call it, since the layout
// can also be asked for on its own.
std::optional<Error> check_archive_length(const TrailingListing& listing) {
    if (listing.archive_length > ARCHIVE_LENGTH_MAX) {
        Error e;
        e.message = "the archive is " + std::to_string(listing.archive_length) +
                    " bytes long; it must stay under 2 GiB (at most " +
                    std::to_string(ARCHIVE_LENGTH_MAX) + " bytes)";
        return e;
    }
    return std::nullopt;
}

} // namespace

std::string describe(const TrailingPlanError& error) {
    if (error.entry_index == TrailingPlanError::NO_ENTRY) {
        return error.message;
    }
    std::string text = "entry " + std::to_string(error.entry_index);
    if (!error.name.empty()) {
        text += " (" + error.name + ")";
    }
    return text + ": " + error.message;
}

namespace {

using MaybeError = std::optional<Error>;

// The changes in directory order, each naming a whole entry once with a size in range; the
// entries they change are marked in `changed`.
MaybeError check_changes(const TrailingListing& listing, std::vector<TrailingChange>& sorted,
                         std::vector<bool>& changed) {
    // Sorting puts the moved members in directory order later on and makes the reported error that
    // of the lowest entry at fault. It also places repeated indices side by side, though
    // check_index finds those through its marks.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.entry_index < b.entry_index; });
    changed.assign(listing.entries.size(), false);
    for (const TrailingChange& c : sorted) {
        if (auto e = check_index(listing, c.entry_index, changed)) {
            return e;
        }
        // Sizes arrive wider than the 32-bit field they are written to; this limit is what makes
        // the later narrowing lossless.
        if (c.new_size > MEMBER_SIZE_MAX) {
            return entry_error(listing, c.entry_index,
                               "member size " + std::to_string(c.new_size) +
                                   " is out of range (at most " + std::to_string(MEMBER_SIZE_MAX) +
                                   ")");
        }
    }
    return std::nullopt;
}

// Every entry as it stands: kept, at its old place.
std::vector<PlannedMember> kept_members(const TrailingListing& listing) {
    std::vector<PlannedMember> members;
    members.reserve(listing.entries.size());
    for (const TrailingEntry& e : listing.entries) {
        PlannedMember m;
        m.index = e.index;
        m.name = e.name;
        // A field that a short entry lacks is shown as 0. Such an entry can never be changed, so
        // the 0 is not written anywhere.
        m.old_offset = e.data_offset.value_or(0);
        m.old_length = e.member_size.value_or(0);
        m.new_offset = m.old_offset;
        m.new_length = m.old_length;
        members.push_back(std::move(m));
    }
    return members;
}

// Marks each changed member replaced in place or moved (see lay_out_trailing_archive); true
// when the directory has to move: a member moves, or a size field written where it stands
// would touch a member that keeps its bytes.
bool choose_places(const TrailingListing& listing, const std::vector<TrailingChange>& sorted,
                   const std::vector<bool>& changed, TrailingLayout& layout) {
    const std::vector<TrailingEntry>& entries = listing.entries;
    const Range header{0, HEADER_SIZE};
    const Range directory_region{
        listing.directory_offset,
        std::max<std::uint64_t>(listing.directory_offset, listing.archive_length)};
    // Two indexes are needed. Replaced bytes must avoid every other member's old place, even one
    // that changes too, while a size field need only avoid members that keep their bytes.
    const PlaceIndex places(entries);
    const PlaceIndex kept_places(entries, &changed);
    bool directory_moves = false;
    for (const TrailingChange& c : sorted) {
        const TrailingEntry& e = entries[c.entry_index];
        PlannedMember& m = layout.members[c.entry_index];
        m.new_length = c.new_size;
        const Range old_place = place_of(e);
        const Range written{old_place.begin, old_place.begin + c.new_size};
        // has_place comes first because it guards the dereference. A replacement may shrink but
        // not grow in place: 80 bytes for a 100-byte member at 50 cover [50, 130), and the last 20
        // old bytes stay as they were. An empty replacement covers nothing, so it meets nothing.
        const bool in_place = e.has_place() && c.new_size <= *e.member_size &&
                              !meet(written, header) && !meet(written, directory_region) &&
                              !places.other_member_meets(written, e.index);
        if (!in_place) {
            m.action = MemberAction::moved;
            directory_moves = true;
            continue;
        }
        m.action = MemberAction::replaced_in_place;
        // Its entry's size field changes where it stands: that must not touch a member that
        // keeps its bytes.
        if (c.new_size != *e.member_size) {
            const Range field{e.position + MEMBER_SIZE_POS, e.position + MEMBER_SIZE_POS + 4};
            // NO_ENTRY as `self` excludes nobody, so every kept member counts. If one overlaps the
            // field, the directory is moved and the new size goes into the copy instead.
            directory_moves = directory_moves ||
                              kept_places.other_member_meets(field, TrailingPlanError::NO_ENTRY);
        }
    }
    return directory_moves;
}

// Where the moved members go: the old directory offset, or behind the bytes that members that
// stay hold in the old directory region, and never over the header.
std::uint64_t moved_members_start(const TrailingListing& listing,
                                  const std::vector<bool>& changed) {
    const std::uint64_t directory = listing.directory_offset;
    const Range directory_region{directory, std::max(directory, listing.archive_length)};
    // A directory offset may be as low as 0, and the four header bytes must survive, so the start
    // is never below 4.
    std::uint64_t from = std::max<std::uint64_t>(directory, HEADER_SIZE);
    for (const TrailingEntry& e : listing.entries) {
        const Range r = place_of(e);
        // Changed members need no room here: moved ones give up their old bytes, and those
        // replaced in place were already found clear of this region. With the directory at 1000,
        // the end at 1100 and a kept member at [1020, 1050), the start becomes 1050.
        if (!changed[e.index] && meet(r, directory_region)) {
            from = std::max(from, r.end);
        }
    }
    return from;
}

// The moved members back to back from layout.moved_from, in directory order, then the
// directory with whatever follows its last whole entry.
MaybeError place_moved(const TrailingListing& listing, const std::vector<TrailingChange>& sorted,
                       TrailingLayout& layout) {
    const std::uint64_t length = listing.archive_length;
    // Counts everything from the directory offset to the end, so odd bytes behind the last whole
    // entry travel along. The min gives 0 instead of wrapping when the offset lies past the end.
    const std::uint64_t directory_bytes =
        length - std::min<std::uint64_t>(length, listing.directory_offset);
    // The new archive's length bounds every position in it: while it stays at most 2^31 - 1,
    // with at least 14 directory bytes behind the members, every data offset stays at most
    // 2^31 - 15 and the directory offset below 2^31. So this one limit is checked, member by
    // member, and the refusal names the member that does not fit.
    std::uint64_t at = layout.moved_from;
    for (const TrailingChange& c : sorted) {
        PlannedMember& m = layout.members[c.entry_index];
        if (m.action != MemberAction::moved) {
            continue;
        }
        // The directory is included for each member, so the error names the first one that leaves
        // too little room for it.
        if (at + c.new_size + directory_bytes > ARCHIVE_LENGTH_MAX) {
            return entry_error(listing, c.entry_index,
                               archive_too_long(at + c.new_size + directory_bytes));
        }
        m.new_offset = at;
        at += c.new_size;
    }
    // Needed even after the loop: the directory can move solely because of a size field, and then
    // no moved member was there to be checked.
    if (at + directory_bytes > ARCHIVE_LENGTH_MAX) {
        Error e;
        e.message = archive_too_long(at + directory_bytes);
        return e;
    }
    // The limit just checked keeps `at` below 2^31, so the cast loses nothing. With members from
    // 1000, 200 moved bytes and a 100-byte directory, the offset is 1200 and the length 1300.
    layout.directory_offset = static_cast<std::uint32_t>(at);
    layout.archive_length = at + directory_bytes;
    return std::nullopt;
}

} // namespace

// Works on sizes alone and never reads member bytes. It takes the listing as the starting layout,
// lets choose_places settle each change, and assigns new positions only if the directory has to
// move; otherwise length and directory offset stay as they were.
std::variant<TrailingLayout, TrailingPlanError>
lay_out_trailing_archive(const TrailingListing& listing, std::span<const TrailingChange> changes) {
    if (auto e = check_archive_length(listing)) {
        return *e;
    }
    std::vector<TrailingChange> sorted(changes.begin(), changes.end());
    std::vector<bool> changed;
    if (MaybeError e = check_changes(listing, sorted, changed)) {
        return *e;
    }
    TrailingLayout layout;
    layout.members = kept_members(listing);
    layout.directory_offset = listing.directory_offset;
    layout.archive_length = listing.archive_length;
    layout.moved_from = listing.directory_offset;
    layout.directory_moves = choose_places(listing, sorted, changed, layout);
    if (!layout.directory_moves) {
        return layout;
    }
    // This must follow choose_places, whose decisions guarantee that members replaced in place do
    // not reach into the region used here.
    layout.moved_from = moved_members_start(listing, changed);
    if (MaybeError e = place_moved(listing, sorted, layout)) {
        return *e;
    }
    return layout;
}

namespace {

// The replacements split by what they do: those equal to their member's bytes change nothing;
// the others are the changes the layout places. Every index is checked on the way.
struct SortedReplacements {
    std::vector<TrailingChange> changes;
    std::vector<std::size_t> same;
    std::vector<std::size_t> replacement_of; // entry -> position in the replacements
};

// Returns the first error by position in the caller's list, whereas check_changes reports by
// directory order.
std::variant<SortedReplacements, Error>
sort_replacements(const TrailingListing& listing, std::span<const std::uint8_t> archive,
                  const std::vector<TrailingReplacement>& replacements) {
    SortedReplacements sorted;
    sorted.replacement_of.assign(listing.entries.size(), TrailingPlanError::NO_ENTRY);
    // Sameness needs a valid index; the layout repeats the checks for callers that come alone.
    std::vector<bool> seen(listing.entries.size(), false);
    for (std::size_t r = 0; r < replacements.size(); ++r) {
        const TrailingReplacement& rep = replacements[r];
        if (auto e = check_index(listing, rep.entry_index, seen)) {
            return *e;
        }
        const TrailingEntry& entry = listing.entries[rep.entry_index];
        sorted.replacement_of[rep.entry_index] = r;
        // The place and the equal size are tested before the bytes, so the comparison stays inside
        // the archive. A member without a place is never the same and always goes to the layout.
        if (entry.has_place() && *entry.member_size == rep.bytes.size() &&
            std::equal(rep.bytes.begin(), rep.bytes.end(),
                       archive.begin() + static_cast<std::ptrdiff_t>(*entry.data_offset))) {
            sorted.same.push_back(rep.entry_index);
        } else {
            sorted.changes.push_back({rep.entry_index, rep.bytes.size()});
        }
    }
    return sorted;
}

} // namespace

std::variant<TrailingPlan, TrailingPlanError>
plan_trailing_archive(std::span<const std::uint8_t> archive,
                      std::vector<TrailingReplacement> replacements) {
    const TrailingListing listing = list_trailing_archive(archive);
    if (listing.fault != HeaderFault::none) {
        Error error;
        error.message = "not a trailing-directory archive: " + describe(listing.fault);
        return error;
    }
    if (auto e = check_archive_length(listing)) {
        return *e;
    }
    auto sorted = sort_replacements(listing, archive, replacements);
    if (auto* e = std::get_if<Error>(&sorted)) {
        return *e;
    }
    const SortedReplacements& split = std::get<SortedReplacements>(sorted);
    auto laid_out = lay_out_trailing_archive(listing, split.changes);
    if (auto* e = std::get_if<TrailingPlanError>(&laid_out)) {
        return *e;
    }
    TrailingPlan plan;
    plan.template_length_ = archive.size();
    plan.layout_ = std::move(std::get<TrailingLayout>(laid_out));
    for (const std::size_t i : split.same) {
        plan.layout_.members[i].action = MemberAction::same;
    }
    plan.replacements_ = std::move(replacements);
    plan.lay_pieces(listing, split.replacement_of);
    return plan;
}

// Builds pieces_ in output order, each piece naming its source instead of copying member bytes.
// Overlay positions are those of the template, even for directory fields that end up elsewhere in
// the new archive.
void TrailingPlan::lay_pieces(const TrailingListing& listing,
                              const std::vector<std::size_t>& replacement_of) {
    struct Overlay {
        std::uint64_t at;
        Piece piece;
    };
    const auto template_piece = [](std::uint64_t begin, std::uint64_t end) {
        Piece p;
        p.kind = Piece::Kind::from_template;
        p.offset = begin;
        p.length = end - begin;
        return p;
    };
    const auto replacement_piece = [&](std::size_t entry) {
        Piece p;
        p.kind = Piece::Kind::from_replacement;
        p.replacement = replacement_of[entry];
        p.length = replacements_[p.replacement].bytes.size();
        return p;
    };
    const auto field_piece = [](std::uint64_t value) {
        Piece p;
        p.kind = Piece::Kind::literal;
        p.length = 4;
        p.literal = le32_bytes(static_cast<std::uint32_t>(value));
        return p;
    };
    // Template bytes [begin, end) with the overlays laid over them; overlays never overlap.
    const auto emit = [&](std::uint64_t begin, std::uint64_t end, std::vector<Overlay> overlays) {
        std::sort(overlays.begin(), overlays.end(),
                  [](const Overlay& a, const Overlay& b) { return a.at < b.at; });
        // Example: [0, 100) with a 30-byte overlay at 20 and a 4-byte one at 60 becomes template
        // [0, 20), overlay, template [50, 60), overlay, template [64, 100). The cursor skips the
        // template bytes an overlay covers, so the total length is unchanged.
        std::uint64_t cursor = begin;
        for (const Overlay& o : overlays) {
            // An empty member written in place may stand anywhere, even past `end`.
            if (o.piece.length == 0) {
                continue;
            }
            if (o.at > cursor) {
                pieces_.push_back(template_piece(cursor, o.at));
            }
            pieces_.push_back(o.piece);
            cursor = o.at + o.piece.length;
        }
        if (cursor < end) {
            pieces_.push_back(template_piece(cursor, end));
        }
    };

    std::vector<Overlay> front;
    std::vector<Overlay> fields;
    for (const PlannedMember& m : layout_.members) {
        if (m.action != MemberAction::replaced_in_place && m.action != MemberAction::moved) {
            continue;
        }
        const std::uint64_t entry_at = listing.entries[m.index].position;
        if (m.action == MemberAction::replaced_in_place) {
            front.push_back({m.old_offset, replacement_piece(m.index)});
        }
        // Both fields are written even if one keeps its value. check_index has refused short
        // entries, so the two four-byte fields lie wholly inside the entry.
        fields.push_back({entry_at + MEMBER_SIZE_POS, field_piece(m.new_length)});
        fields.push_back({entry_at + DATA_OFFSET_POS, field_piece(m.new_offset)});
    }
    // When nothing moves, member bytes and directory fields are laid over one pass of the
    // template, and the header is copied unchanged.
    if (!layout_.directory_moves) {
        front.insert(front.end(), fields.begin(), fields.end());
        emit(0, listing.archive_length, std::move(front));
        return;
    }
    front.push_back({0, field_piece(layout_.directory_offset)});
    // The front runs to moved_from, which can lie behind the old directory offset; kept members
    // inside the old directory region thus stay at their offsets. Old bytes of moved members
    // remain in the front as well.
    emit(0, layout_.moved_from, std::move(front));
    for (const PlannedMember& m : layout_.members) {
        // Same order as in place_moved, so each member lands at the offset its entry states. An
        // empty one adds no piece but still has a valid offset.
        if (m.action == MemberAction::moved && m.new_length > 0) {
            pieces_.push_back(replacement_piece(m.index));
        }
    }
    // The old directory region is copied last with its new fields laid over it. Kept member bytes
    // inside it appear here a second time, while their entries still point to the first copy.
    emit(listing.directory_offset, listing.archive_length, std::move(fields));
}

bool TrailingPlan::write(std::span<const std::uint8_t> archive, ByteSink& sink) const {
    // Pieces hold positions in the template, so an archive of another length could send a copy
    // past its end.
    if (archive.size() != template_length_) {
        throw std::invalid_argument("not the archive the plan was made from");
    }
    for (const Piece& p : pieces_) {
        const std::uint8_t* src = nullptr;
        switch (p.kind) {
        case Piece::Kind::from_template:
            src = archive.data() + p.offset;
            break;
        case Piece::Kind::from_replacement:
            src = replacements_[p.replacement].bytes.data();
            break;
        case Piece::Kind::literal:
            // The literal lives inside the piece itself, so the pointer stays valid for the write.
            src = p.literal.data();
            break;
        }
        // The first refusal ends the run, leaving the sink with just the pieces accepted before
        // it.
        if (!sink.write(src, static_cast<std::size_t>(p.length))) {
            return false;
        }
    }
    return true;
}

// Collects the new archive in memory, reserving the planned length so the vector need not grow
// piece by piece. It throws as write does when the archive's length differs from the template's.
std::vector<std::uint8_t> TrailingPlan::bytes(std::span<const std::uint8_t> archive) const {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(layout_.archive_length));
    VectorSink sink(out);
    write(archive, sink);
    return out;
}

} // namespace ogt::trailing
