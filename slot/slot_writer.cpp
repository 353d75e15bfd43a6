#include "slot/slot_writer.hpp"

#include "common/little_endian.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

namespace ogt::slot {

namespace {

struct Range {
    std::uint64_t begin;
    std::uint64_t end;
    // Empty ranges overlap nothing.
    bool overlaps(std::uint64_t b, std::uint64_t e) const {
        return b < e && begin < end && b < end && begin < e;
    }
};

Range split_range(const ListedMember& m) {
    return {m.member.member_offset, std::uint64_t{m.member.member_offset} + m.split_length};
}

std::string hex(std::uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%04llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string who(const ListedMember& m) {
    return m.member.member_name + " (slot " + std::to_string(m.slot_number) + ")";
}

std::string byte_count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

SlotPlanError refuse(const ListedMember& m, const std::string& why) {
    return {m.slot_number, m.member.member_name, who(m) + ": " + why};
}

// A refusal of one replacement: the member, the replacement's size, the reason.
SlotPlanError refuse(const ListedMember& m, std::size_t size, const std::string& why) {
    return {m.slot_number, m.member.member_name, who(m) + ", " + byte_count(size) + ": " + why};
}

} // namespace

namespace {

using MaybeError = std::optional<SlotPlanError>;

// One plan in the making: the template's listing, and the plan the replacements change.
class SlotPlanner {
public:
    SlotPlanner(const SlotLayout& layout, std::span<const std::uint8_t> archive)
        : layout_(layout), archive_(archive), listing_(list_slot_members(layout, archive)) {
        for (std::size_t i = 0; i < listing_.members.size(); ++i) {
            by_slot_[listing_.members[i].slot_number] = i;
        }
        plan_.archive = archive;
        for (const ListedMember& lm : listing_.members) {
            PlannedMember pm;
            pm.index = lm.slot_number;
            pm.name = lm.member.member_name;
            pm.old_offset = pm.new_offset = lm.member.member_offset;
            pm.old_length = pm.new_length = lm.member.member_length;
            plan_.members.push_back(std::move(pm));
        }
        end_ = archive.size();
        growth_blocker_ = growth_blocker();
    }

    // Every check of the replacements that needs no placement, in slot order: each names a
    // member, once, within the format's limits, and one that lies in the archive.
    MaybeError check(std::vector<SlotReplacement>& replacements) const {
        std::sort(replacements.begin(), replacements.end(),
                  [](const SlotReplacement& a, const SlotReplacement& b) {
                      return a.slot_number < b.slot_number;
                  });
        for (std::size_t i = 0; i < replacements.size(); ++i) {
            const std::size_t n = replacements[i].slot_number;
            const auto found = by_slot_.find(n);
            if (found == by_slot_.end()) {
                return SlotPlanError{n, "", "slot " + std::to_string(n) + " holds no member"};
            }
            if (i > 0 && replacements[i - 1].slot_number == n) {
                return refuse(listing_.members[found->second], "given more than once");
            }
        }
        // The format's limits first, for every replacement.
        for (const SlotReplacement& r : replacements) {
            if (r.bytes.size() > MAX_MEMBER_LENGTH) {
                return refuse(listed(r), r.bytes.size(),
                              "more than the largest member size of " +
                                  byte_count(MAX_MEMBER_LENGTH));
            }
        }
        for (const SlotReplacement& r : replacements) {
            const ListedMember& lm = listed(r);
            if (!lm.within_archive) {
                return refuse(lm, r.bytes.size(),
                              "the member runs past the end of the archive (to " +
                                  hex(std::uint64_t{lm.member.member_offset} + lm.split_length) +
                                  "; the archive holds " + byte_count(archive_.size()) +
                                  ") and cannot be replaced");
            }
        }
        return std::nullopt;
    }

    // Places one replacement: the same bytes change nothing; a member that fits its old place
    // is written there; any other goes after the current end. Then its slot fields follow.
    MaybeError place(SlotReplacement& r) {
        const std::size_t at = by_slot_.at(r.slot_number);
        const ListedMember& lm = listing_.members[at];
        PlannedMember& pm = plan_.members[at];
        const std::size_t len = r.bytes.size();
        const std::uint64_t offset = lm.member.member_offset;
        if (len == lm.split_length &&
            (len == 0 || std::equal(r.bytes.begin(), r.bytes.end(), archive_.begin() + offset))) {
            pm.action = MemberAction::same;
            return std::nullopt;
        }
        pm.new_length = len;
        if (len <= lm.split_length && !lies_on_other(lm, offset, offset + len)) {
            pm.action = MemberAction::replaced_in_place;
        } else {
            if (!growth_blocker_.empty()) {
                return refuse(lm, len,
                              "no room in its old place, and the archive cannot grow: " +
                                  growth_blocker_);
            }
            if (end_ > MAX_MEMBER_OFFSET) {
                return refuse(lm, len,
                              "no room in its old place, and its new place at offset " + hex(end_) +
                                  " lies past the largest offset " + hex(MAX_MEMBER_OFFSET));
            }
            pm.action = MemberAction::moved;
            pm.new_offset = end_;
            end_ += len;
        }
        if (MaybeError e =
                set_field(lm, len, layout_.size_pos, static_cast<std::uint32_t>(len + 1))) {
            return e;
        }
        if (pm.action == MemberAction::moved) {
            if (MaybeError e = set_field(lm, len, layout_.offset_pos,
                                         static_cast<std::uint32_t>(pm.new_offset))) {
                return e;
            }
            plan_.appended.insert(plan_.appended.end(), r.bytes.begin(), r.bytes.end());
        } else if (len > 0) {
            plan_.patches.push_back({static_cast<std::size_t>(offset), std::move(r.bytes)});
        }
        return std::nullopt;
    }

    SlotPlan finish() {
        std::sort(plan_.patches.begin(), plan_.patches.end(),
                  [](const SlotPatch& a, const SlotPatch& b) { return a.offset < b.offset; });
        plan_.new_size = archive_.size() + plan_.appended.size();
        return std::move(plan_);
    }

private:
    const ListedMember& listed(const SlotReplacement& r) const {
        return listing_.members[by_slot_.at(r.slot_number)];
    }

    // Why the archive may not grow, or nothing: bytes after the end become part of a member
    // that runs past it, or of the slot entry the archive cuts short.
    std::string growth_blocker() const {
        if (listing_.walk_end == WalkEnd::short_entry) {
            return "it ends inside its slot directory, and the new bytes would be read as slot "
                   "entries";
        }
        for (const ListedMember& lm : listing_.members) {
            if (!lm.within_archive) {
                return who(lm) + " runs past its end and would take in the new bytes";
            }
        }
        return {};
    }

    // True when [b, e) holds slot entries the walk reads or bytes of a member other than
    // `self`.
    bool lies_on_other(const ListedMember& self, std::uint64_t b, std::uint64_t e) const {
        if (b < listing_.directory_extent && b < e) {
            return true;
        }
        for (const ListedMember& other : listing_.members) {
            if (&other != &self && split_range(other).overlaps(b, e)) {
                return true;
            }
        }
        return false;
    }

    // Writes one 16-bit field of the member's slot entry; a changed byte that lies inside
    // another member's bytes would change that member too.
    MaybeError set_field(const ListedMember& lm, std::size_t len, std::size_t pos,
                         std::uint32_t value) {
        SlotPatch patch;
        patch.offset = (lm.slot_number - 1) * layout_.slot_size + pos;
        const auto field = le16_bytes(static_cast<std::uint16_t>(value));
        patch.bytes.assign(field.begin(), field.end());
        bool changed = false;
        for (std::size_t k = 0; k < field.size(); ++k) {
            const std::size_t at = patch.offset + k;
            if (archive_[at] == patch.bytes[k]) {
                continue;
            }
            changed = true;
            // Its own old bytes stop being the member once it is replaced.
            for (const ListedMember& other : listing_.members) {
                if (&other != &lm && split_range(other).overlaps(at, at + 1)) {
                    return refuse(lm, len,
                                  "its slot entry lies inside the bytes of " + who(other) +
                                      ", which a new size or offset would change");
                }
            }
        }
        if (changed) {
            plan_.patches.push_back(std::move(patch));
        }
        return std::nullopt;
    }

    const SlotLayout& layout_;
    std::span<const std::uint8_t> archive_;
    const SlotListing listing_;
    std::map<std::size_t, std::size_t> by_slot_; // slot number -> position in the listing
    SlotPlan plan_;
    std::uint64_t end_ = 0;      // where the next moved member goes
    std::string growth_blocker_; // see growth_blocker()
};

} // namespace

std::variant<SlotPlan, SlotPlanError> plan_slot_archive(const SlotLayout& layout,
                                                        std::span<const std::uint8_t> archive,
                                                        std::vector<SlotReplacement> replacements) {
    SlotPlanner planner(layout, archive);
    if (MaybeError e = planner.check(replacements)) {
        return *e;
    }
    for (SlotReplacement& r : replacements) {
        if (MaybeError e = planner.place(r)) {
            return *e;
        }
    }
    return planner.finish();
}

bool write_slot_archive(const SlotPlan& plan, ByteSink& sink) {
    std::size_t pos = 0;
    for (const SlotPatch& p : plan.patches) {
        if (!sink.write(plan.archive.data() + pos, p.offset - pos) ||
            !sink.write(p.bytes.data(), p.bytes.size())) {
            return false;
        }
        pos = p.offset + p.bytes.size();
    }
    return sink.write(plan.archive.data() + pos, plan.archive.size() - pos) &&
           sink.write(plan.appended.data(), plan.appended.size());
}

std::vector<std::uint8_t> slot_archive_bytes(const SlotPlan& plan) {
    std::vector<std::uint8_t> out;
    out.reserve(plan.new_size);
    VectorSink sink(out);
    write_slot_archive(plan, sink);
    return out;
}

} // namespace ogt::slot
