// Plans and writes a slot archive from an arbitrary template and arbitrary replacements, then
// reads the result back with the slot directory walk: the same members in the same slots,
// each replaced one holding exactly its new bytes at the place the plan gives, every other
// one reading as before, and every template byte the plan does not claim left alone.
//
// Input: byte 0 picks the layout (bit 0); bytes 1-2 give the template's length (little-endian),
// then the template; then replacement records of a slot number byte, a little-endian 16-bit
// length and a mode byte (0: bytes from the input, zero-padded; 1: the member's own bytes;
// 2: those with the first byte changed).
#include "common/little_endian.hpp"
#include "slot/slot.hpp"
#include "slot/slot_writer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

using namespace ogt::slot;
using Bytes = std::vector<std::uint8_t>;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Read {
    std::size_t slot_number;
    SlotMember member;
};

struct Walk {
    std::vector<Read> members;
    WalkEnd end;
};

Walk walk(const SlotLayout& layout, const Bytes& archive) {
    Walk w;
    const auto read_entry = [&](std::size_t index, std::span<std::uint8_t> entry) {
        const std::size_t at = index * entry.size();
        if (at > archive.size() || archive.size() - at < entry.size()) {
            return false;
        }
        std::memcpy(entry.data(), archive.data() + at, entry.size());
        return true;
    };
    w.end = walk_slots(layout, read_entry, [&](std::size_t n, const SlotMember& m) {
        w.members.push_back({n, m});
        return true;
    });
    return w;
}

// The bytes the splitter copies for a member: none for a stored size of 0, and no more than
// the archive holds.
Bytes member_bytes(const Bytes& archive, const SlotMember& m) {
    const std::uint64_t length = m.member_size == 0 ? 0 : m.member_length;
    if (m.member_offset >= archive.size()) {
        return {};
    }
    const std::uint64_t end = std::min<std::uint64_t>(archive.size(), m.member_offset + length);
    return Bytes(archive.begin() + m.member_offset, archive.begin() + static_cast<long>(end));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const SlotLayout& layout = (data[0] & 1) != 0 ? LAYOUT_28 : LAYOUT_26;
    const std::size_t template_size = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
    const Bytes archive(data + 3, data + 3 + template_size);
    const Walk before = walk(layout, archive);

    std::vector<SlotReplacement> replacements;
    std::size_t pos = 3 + template_size;
    // More records than slots only repeat a refusal; the cap keeps memory bounded.
    while (size - pos >= 4 && replacements.size() < 2 * SLOT_COUNT) {
        SlotReplacement r;
        r.slot_number = data[pos];
        const std::size_t length = data[pos + 1] | (data[pos + 2] << 8);
        const std::uint8_t mode = data[pos + 3];
        pos += 4;
        const auto own =
            std::find_if(before.members.begin(), before.members.end(),
                         [&](const Read& m) { return m.slot_number == r.slot_number; });
        if (mode % 3 != 0 && own != before.members.end()) {
            r.bytes = member_bytes(archive, own->member);
            if (mode % 3 == 2 && !r.bytes.empty()) {
                r.bytes[0] ^= 0x5A;
            }
        } else {
            const std::size_t take = std::min(length, size - pos);
            r.bytes.assign(data + pos, data + pos + take);
            r.bytes.resize(length, 0);
            pos += take;
        }
        replacements.push_back(std::move(r));
    }
    std::map<std::size_t, Bytes> wanted;
    for (const SlotReplacement& r : replacements) {
        wanted[r.slot_number] = r.bytes;
    }

    const auto planned = plan_slot_archive(layout, archive, replacements);
    if (const auto* e = std::get_if<SlotPlanError>(&planned)) {
        check(!e->message.empty());
        check(wanted.count(e->slot_number) == 1);
        return 0;
    }
    const SlotPlan& plan = std::get<SlotPlan>(planned);
    const Bytes written = slot_archive_bytes(plan);
    check(written.size() == plan.new_size && written.size() >= archive.size());

    const Walk after = walk(layout, written);
    check(after.end == before.end);
    check(after.members.size() == before.members.size());
    check(plan.members.size() == before.members.size());
    std::vector<bool> may_change(archive.size(), false);
    for (std::size_t i = 0; i < after.members.size(); ++i) {
        const Read& was = before.members[i];
        const Read& now = after.members[i];
        const ogt::PlannedMember& pm = plan.members[i];
        check(now.slot_number == was.slot_number && pm.index == was.slot_number);
        check(now.member.member_name == was.member.member_name &&
              pm.name == was.member.member_name);
        check(now.member.member_offset == pm.new_offset);
        check(now.member.member_length == pm.new_length);
        const auto w = wanted.find(was.slot_number);
        if (w == wanted.end()) {
            check(pm.action == ogt::MemberAction::kept);
            check(now.member.member_size == was.member.member_size);
            check(now.member.member_offset == was.member.member_offset);
            check(member_bytes(written, now.member) == member_bytes(archive, was.member));
            continue;
        }
        check(member_bytes(written, now.member) == w->second);
        if (pm.action == ogt::MemberAction::same) {
            check(now.member.member_size == was.member.member_size);
            check(now.member.member_offset == was.member.member_offset);
            continue;
        }
        check(now.member.member_size == w->second.size() + 1);
        const std::size_t entry = (was.slot_number - 1) * layout.slot_size;
        for (std::size_t k : {layout.size_pos, layout.offset_pos}) {
            may_change[entry + k] = true;
            may_change[entry + k + 1] = true;
        }
        if (pm.action == ogt::MemberAction::replaced_in_place) {
            check(now.member.member_offset == was.member.member_offset);
            for (std::size_t p = 0; p < w->second.size(); ++p) {
                may_change[now.member.member_offset + p] = true;
            }
        } else {
            check(pm.action == ogt::MemberAction::moved);
            check(now.member.member_offset >= archive.size());
        }
    }
    for (std::size_t p = 0; p < archive.size(); ++p) {
        check(may_change[p] || written[p] == archive[p]);
    }
    return 0;
}
