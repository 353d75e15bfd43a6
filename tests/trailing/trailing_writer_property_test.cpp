// Generated archives through the trailing writer: replacing every member with its own bytes gives
// the archive back, and a random edit reads back as exactly the new members with every other
// byte where the layout rule keeps it.
#include "common/little_endian.hpp"
#include "tests/trailing/trailing_edit_check.hpp"
#include "tests/trailing/trailing_fixture.hpp"
#include "trailing/trailing_writer.hpp"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace ogt::trailing;
using ogt::MemberAction;
using ogt::test::Bytes;

struct Generated {
    Bytes archive;
    std::string shape; // for the failure message
};

// One archive: 1 to 8 entries, the directory at 0, behind the members, or behind a large gap;
// members back to back, overlapping, sharing bytes, empty, or lying in the directory; names in
// any case, with bytes after the NUL, and now and then a name field without NUL in an entry the
// cutter does not select; 0 to 26 bytes after the last whole entry.
Generated generate(std::mt19937& rng) {
    const auto pick = [&](std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng);
    };
    const auto random_bytes = [&](std::size_t n) {
        Bytes b(n);
        for (std::size_t k = 0; k < n; k += 4) {
            const std::uint32_t word = static_cast<std::uint32_t>(rng());
            for (std::size_t j = 0; j < 4 && k + j < n; ++j) {
                b[k + j] = static_cast<std::uint8_t>(word >> (8 * j));
            }
        }
        return b;
    };
    const std::size_t entries = 1 + pick(8);
    const std::size_t remainder = pick(27);
    const std::uint32_t style = pick(3);
    const std::size_t data_length = style == 0 ? 0 : 4 + pick(200) + (style == 2 ? 70000 : 0);
    const std::size_t directory = style == 0 ? 0 : data_length;
    const std::size_t length = directory + 27 * entries + remainder;

    Generated g;
    g.archive = random_bytes(length);
    ogt::write_le32(g.archive, 0, static_cast<std::uint32_t>(directory));
    g.shape = "directory " + std::to_string(directory) + ", " + std::to_string(entries) +
              " entries, remainder " + std::to_string(remainder);

    static const char* const NAMES[] = {"SONG.MLO", "song.mlo", "XMLO",  "MLO",   "A.DAT",
                                        "SONG.MLO", "",         "B.TXT", "Q.mLo", "LONGNAME.MLO"};
    std::vector<std::pair<std::uint32_t, std::uint32_t>> placed; // earlier members, for overlaps
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = directory + 27 * i;
        Bytes entry = random_bytes(27);
        if (at == 0) {
            // The first entry overlaps the header, so its first four bytes are the offset 0.
            std::fill(entry.begin(), entry.begin() + 4, 0);
        }
        std::string name = NAMES[pick(10)];
        const bool nameless = pick(12) == 0;
        for (std::size_t k = 0; k < 13; ++k) {
            if (nameless) {
                entry[9 + k] = static_cast<std::uint8_t>('A' + k); // no NUL, no MLO at the end
            } else if (k == name.size()) {
                entry[9 + k] = 0;
            } else if (k < name.size()) {
                entry[9 + k] = static_cast<std::uint8_t>(name[k]);
            } // bytes after the NUL stay random
        }
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
        const std::uint32_t how = pick(8);
        if (how == 0 && !placed.empty()) { // the same bytes as an earlier member
            std::tie(offset, size) = placed[pick(static_cast<std::uint32_t>(placed.size()))];
        } else if (how == 1) { // empty
            offset = pick(static_cast<std::uint32_t>(length));
        } else if (how == 2) { // somewhere in the whole archive, the directory included
            offset = pick(static_cast<std::uint32_t>(length));
            size = pick(static_cast<std::uint32_t>(length - offset) + 1);
        } else if (how == 3 && pick(2) == 0) { // fields out of range or beyond the end
            offset = pick(2) ? 0xFFFFFFFFU : 4;
            size = pick(2) ? 0x80000000U : static_cast<std::uint32_t>(length);
        } else if (directory > 4) { // in the member region, maybe overlapping others
            offset = 4 + pick(static_cast<std::uint32_t>(directory - 4));
            size = pick(static_cast<std::uint32_t>(directory - offset) + 1);
        }
        placed.emplace_back(offset, size);
        ogt::write_le32(entry, 5, size);
        ogt::write_le32(entry, 23, offset);
        const std::size_t in_file = std::min<std::size_t>(27, length - at);
        std::copy(entry.begin(), entry.begin() + static_cast<long>(in_file),
                  g.archive.begin() + static_cast<long>(at));
    }
    return g;
}

using ogt::test::lies_in;
using ogt::test::stored_fields;

TEST(TrailingWriterProperty, SameBytesGiveTheArchiveBackAndEditsReadBackExactly) {
    std::mt19937 rng(20261222);
    for (int round = 0; round < 3000; ++round) {
        const Generated g = generate(rng);
        const Bytes& archive = g.archive;
        SCOPED_TRACE("round " + std::to_string(round) + ": " + g.shape);
        const TrailingListing listing = list_trailing_archive(archive);
        const std::uint64_t directory = listing.directory_offset;
        const std::size_t count = listing.entries.size();
        ASSERT_EQ(count, (archive.size() - directory + 13) / 27);

        // Every member that lies in the archive, replaced by its own bytes.
        std::vector<TrailingReplacement> same;
        for (const TrailingEntry& e : listing.entries) {
            const std::size_t at = directory + 27 * e.index;
            if (e.length == 27 && lies_in(stored_fields(archive, at), archive.size())) {
                const auto f = stored_fields(archive, at);
                same.push_back(
                    {e.index, Bytes(archive.begin() + static_cast<long>(f.offset),
                                    archive.begin() + static_cast<long>(f.offset + f.size))});
            }
        }
        {
            auto plan = plan_trailing_archive(archive, same);
            ASSERT_TRUE(std::holds_alternative<TrailingPlan>(plan));
            EXPECT_TRUE(std::get<TrailingPlan>(plan).changes_nothing());
            ASSERT_EQ(std::get<TrailingPlan>(plan).bytes(archive), archive);
        }

        // A random edit of some whole entries: longer, shorter (a prefix), empty, equal.
        std::vector<TrailingReplacement> edit;
        for (const TrailingEntry& e : listing.entries) {
            if (e.length != 27 || rng() % 2 == 0) {
                continue;
            }
            const auto f = stored_fields(archive, directory + 27 * e.index);
            const bool has_bytes = lies_in(f, archive.size());
            Bytes bytes;
            switch (rng() % 4) {
            case 0: // equal, where there is something to be equal to
                if (has_bytes) {
                    bytes.assign(archive.begin() + static_cast<long>(f.offset),
                                 archive.begin() + static_cast<long>(f.offset + f.size));
                }
                break;
            case 1: // a prefix: shorter
                if (has_bytes && f.size > 0) {
                    bytes.assign(archive.begin() + static_cast<long>(f.offset),
                                 archive.begin() + static_cast<long>(f.offset + rng() % f.size));
                    bytes.push_back(0xA5);
                }
                break;
            case 2:
                break; // empty
            default:
                bytes = ogt::test::pattern(1 + rng() % 300, static_cast<std::uint8_t>(rng()));
            }
            edit.push_back({e.index, std::move(bytes)});
        }
        auto planned = plan_trailing_archive(archive, edit);
        ASSERT_TRUE(std::holds_alternative<TrailingPlan>(planned))
            << describe(std::get<TrailingPlanError>(planned));
        const TrailingPlan& plan = std::get<TrailingPlan>(planned);
        const Bytes out = plan.bytes(archive);

        EXPECT_EQ(ogt::test::check_trailing_edit(archive, edit, plan, out), "");
        // An archive the cutter gets through stays one, and it cuts the same entries.
        if (listing.walk_completes) {
            const TrailingListing after = list_trailing_archive(out);
            EXPECT_TRUE(after.walk_completes);
            for (std::size_t i = 0; i < count; ++i) {
                EXPECT_EQ(after.entries[i].cut, listing.entries[i].cut) << "entry " << i;
            }
        }
    }
}

} // namespace
