// Generated slot archives (gaps, overlapping members, members over the directory, skipped
// slots, end marks with bytes behind them, full directories, stored sizes of 0, duplicate and
// unsafe names, noise in every ignored byte) in both layouts: a split put back unchanged gives
// the archive byte for byte, and an edit changes exactly what the plan says.
#include "slot/slot_writer.hpp"
#include "tests/slot/slot_writer_support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace ogt::slot;
using namespace ogt::test;
using ogt::MemberAction;

using Rng = std::mt19937;

std::size_t pick(Rng& rng, std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
}

bool chance(Rng& rng, int percent) {
    return static_cast<int>(pick(rng, 0, 99)) < percent;
}

Bytes noise(Rng& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(pick(rng, 0, 255));
    }
    return b;
}

std::string member_name(Rng& rng, const LiteralLayout& l) {
    static const char* const pool[] = {"TITLE.PIC", "A.DAT", "MUSIC.ORM", "LONGNAME.EXT"};
    static const char* const unsafe[] = {"B/C", "X\\Y", "D:E"};
    if (chance(rng, 20)) {
        return pool[pick(rng, 0, 3)]; // duplicates
    }
    if (chance(rng, 4)) {
        return unsafe[pick(rng, 0, 2)];
    }
    static const std::string chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.";
    std::string name;
    const std::size_t n = pick(rng, 1, 12);
    for (std::size_t i = 0; i < n; ++i) {
        name += chars[pick(rng, 0, i == 0 ? 51 : chars.size() - 1)];
    }
    if (l.slot_size == 28 && chance(rng, 10)) {
        name[0] = static_cast<char>(pick(rng, 0x80, 0xFE)); // no first-byte test here
    }
    return name;
}

// An archive that the splitter splits to "complete.": every member lies inside it.
Bytes generate(Rng& rng, const LiteralLayout& l) {
    const std::size_t dir = 255 * l.slot_size;
    Bytes a = noise(rng, dir);
    const bool full = chance(rng, 15);
    const std::size_t used = full ? 255 : pick(rng, 0, 40);
    const bool over_directory = chance(rng, 50); // members whose bytes cover slot entries
    std::size_t data_end = dir + (chance(rng, 50) ? 0 : pick(rng, 1, 300));
    put_bytes(a, dir, noise(rng, data_end - dir));
    struct Placed {
        std::size_t offset, length;
    };
    std::vector<Placed> placed;
    for (std::size_t i = 0; i < used; ++i) {
        if (!full && chance(rng, 12)) {
            a[i * l.slot_size] = 0xFF; // skipped; its other bytes stay noise
            continue;
        }
        std::size_t length = full ? pick(rng, 0, 40) : pick(rng, 0, chance(rng, 10) ? 3000 : 200);
        std::size_t offset = 0;
        std::uint32_t size_field = static_cast<std::uint32_t>(length + 1);
        if (!placed.empty() && chance(rng, 10)) { // inside an earlier member
            const Placed& p = placed[pick(rng, 0, placed.size() - 1)];
            offset = p.offset + pick(rng, 0, p.length);
            length = pick(rng, 0, p.offset + p.length - offset);
            size_field = static_cast<std::uint32_t>(length + 1);
        } else if (over_directory && chance(rng, 4)) {
            offset = pick(rng, 0, dir - 100);
            length = pick(rng, 0, 99);
            size_field = static_cast<std::uint32_t>(length + 1);
        } else if (chance(rng, 4)) { // stored size 0: an empty member
            offset = pick(rng, 0, 0xFFFF);
            length = 0;
            size_field = 0;
        } else {
            offset = data_end + (chance(rng, 30) ? pick(rng, 1, 50) : 0);
            if (offset + length > 0xFFFF) {
                offset = pick(rng, dir, data_end);
                length = 0;
                size_field = 1;
            }
            a.resize(std::max(a.size(), offset + length), 0);
            put_bytes(a, data_end, noise(rng, offset - data_end)); // gap
            put_bytes(a, offset, noise(rng, length));
            data_end = std::max(data_end, offset + length);
        }
        if (size_field != 0) {
            placed.push_back({offset, length});
        }
        // The ignored bytes of the entry keep their noise.
        put_slot(a, l, i, member_name(rng, l), size_field, static_cast<std::uint32_t>(offset));
    }
    if (!full) {
        a[used * l.slot_size] = l.slot_size == 26 && chance(rng, 30) ? '0' : 0x00;
    }
    if (chance(rng, 60)) {
        const Bytes tail = noise(rng, pick(rng, 1, 100));
        a.insert(a.end(), tail.begin(), tail.end());
    }
    return a;
}

class SlotWriterProperty : public ::testing::TestWithParam<LiteralLayout> {};

TEST_P(SlotWriterProperty, SplitPutBackGivesTheArchiveByteForByte) {
    const LiteralLayout& l = GetParam();
    Rng rng(l.slot_size * 1000 + 1);
    for (int round = 0; round < 120; ++round) {
        const Bytes archive = generate(rng, l);
        const SplitResult s = split(l, archive);
        ASSERT_EQ(s.status, 0) << s.out;
        // Every file the split wrote is claimed by exactly the slot whose bytes it holds.
        const SlotListing listing = list_slot_members(l.layout(), archive);
        std::size_t with_file = 0;
        for (const ListedMember& m : listing.members) {
            if (m.file_name.empty()) {
                continue;
            }
            ++with_file;
            ASSERT_EQ(s.files.count(m.file_name), 1U) << m.file_name;
            const auto from = archive.begin() + m.member.member_offset;
            EXPECT_EQ(s.files.at(m.file_name), Bytes(from, from + m.split_length))
                << round << " " << m.file_name;
        }
        EXPECT_EQ(with_file, s.files.size()) << round;

        const SlotPlan& plan =
            plan_of(plan_slot_archive(l.layout(), archive, replacements_from(l, archive, s.files)));
        EXPECT_TRUE(ogt::changes_nothing(plan.members)) << round;
        ASSERT_EQ(slot_archive_bytes(plan), archive) << round;
    }
}

TEST_P(SlotWriterProperty, EditChangesExactlyWhatThePlanSays) {
    const LiteralLayout& l = GetParam();
    Rng rng(l.slot_size * 1000 + 2);
    int accepted = 0;
    const int rounds = 150;
    for (int round = 0; round < rounds; ++round) {
        const Bytes archive = generate(rng, l);
        const SlotListing listing = list_slot_members(l.layout(), archive);
        std::vector<SlotReplacement> replacements;
        std::map<std::size_t, Bytes> new_bytes;
        for (const ListedMember& m : listing.members) {
            if (!chance(rng, 30)) {
                continue;
            }
            const std::size_t old = m.split_length;
            std::size_t len = old;
            switch (pick(rng, 0, 3)) {
            case 0:
                len = pick(rng, 0, old);
                break;
            case 1:
                len = old + pick(rng, 1, 500);
                break;
            case 2:
                break; // same length, other bytes
            default:
                len = pick(rng, 0, 3);
                break;
            }
            Bytes b = noise(rng, len);
            if (chance(rng, 10)) {
                const auto from = archive.begin() + m.member.member_offset;
                b.assign(from, from + old); // the same bytes
            }
            new_bytes[m.slot_number] = b;
            replacements.push_back({m.slot_number, b});
        }
        const auto planned = plan_slot_archive(l.layout(), archive, replacements);
        if (const auto* e = std::get_if<SlotPlanError>(&planned)) {
            // These archives leave two reasons: a slot entry under a member placed over the
            // directory, and no room left below offset 0x10000.
            EXPECT_TRUE(new_bytes.count(e->slot_number)) << e->message;
            EXPECT_TRUE(e->message.find("slot entry lies inside") != std::string::npos ||
                        e->message.find("past the largest offset 0xFFFF") != std::string::npos)
                << e->message;
            continue;
        }
        ++accepted;
        const SlotPlan& plan = std::get<SlotPlan>(planned);
        const Bytes written = slot_archive_bytes(plan);
        ASSERT_EQ(written.size(), plan.new_size);

        // Bytes the plan may change: the size and offset fields of replaced slots and the
        // places of members written in place. Everything else of the template is kept.
        std::vector<bool> may_change(archive.size(), false);
        std::size_t grown = 0;
        for (const ogt::PlannedMember& pm : plan.members) {
            if (pm.action == MemberAction::kept || pm.action == MemberAction::same) {
                continue;
            }
            const std::size_t at = (pm.index - 1) * l.slot_size;
            for (std::size_t k : {l.size_at, l.size_at + 1, l.offset_at, l.offset_at + 1}) {
                may_change[at + k] = true;
            }
            if (pm.action == MemberAction::replaced_in_place) {
                for (std::size_t p = pm.new_offset; p < pm.new_offset + pm.new_length; ++p) {
                    may_change[p] = true;
                }
            } else {
                EXPECT_EQ(pm.new_offset, archive.size() + grown);
                grown += pm.new_length;
            }
        }
        EXPECT_EQ(plan.new_size, archive.size() + grown);
        for (std::size_t p = 0; p < archive.size(); ++p) {
            if (!may_change[p] && written[p] != archive[p]) {
                ADD_FAILURE() << "round " << round << ": byte " << p << " changed";
                break;
            }
        }

        // Read back: the same members in the same slots, each with its planned place and its
        // new or old bytes.
        const SlotListing back = list_slot_members(l.layout(), written);
        ASSERT_EQ(back.members.size(), listing.members.size()) << round;
        EXPECT_EQ(back.walk_end, listing.walk_end);
        for (std::size_t i = 0; i < back.members.size(); ++i) {
            const ListedMember& was = listing.members[i];
            const ListedMember& now = back.members[i];
            const ogt::PlannedMember& pm = plan.members[i];
            ASSERT_EQ(now.slot_number, was.slot_number);
            EXPECT_EQ(now.member.member_name, was.member.member_name);
            EXPECT_EQ(now.member.member_offset, pm.new_offset);
            EXPECT_EQ(now.member.member_length, pm.new_length);
            const auto from = written.begin() + now.member.member_offset;
            const Bytes got(from, from + now.split_length);
            const auto old_from = archive.begin() + was.member.member_offset;
            const Bytes want = new_bytes.count(was.slot_number)
                                   ? new_bytes[was.slot_number]
                                   : Bytes(old_from, old_from + was.split_length);
            EXPECT_EQ(got, want) << "round " << round << " slot " << was.slot_number;
        }

        // And the real splitter writes the new members, every other one unchanged.
        if (round % 5 == 0) {
            const SplitResult s = split(l, written);
            ASSERT_EQ(s.status, 0) << s.out;
            for (std::size_t i = 0; i < listing.members.size(); ++i) {
                const std::string& file = listing.members[i].file_name;
                if (!file.empty()) {
                    const auto from = written.begin() + back.members[i].member.member_offset;
                    EXPECT_EQ(s.files.at(file), Bytes(from, from + back.members[i].split_length))
                        << file;
                }
            }
        }
    }
    EXPECT_GT(accepted, rounds / 2);
}

INSTANTIATE_TEST_SUITE_P(Layouts, SlotWriterProperty, ::testing::Values(SLOTS_26, SLOTS_28),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
