// The modding round trip through the real executables: a score text is edited, turned back into a
// score and put into both kinds of archive; taken apart again, the archives give exactly the
// edit and every other member and byte as before. Without an edit the round trip gives back the
// same archives.
#include "common/little_endian.hpp"
#include "lzss/lzss_encoder.hpp"
#include "samples/sample_data.hpp"
#include "slot/slot_writer.hpp"
#include "tests/support/test_support.hpp"
#include "trailing/trailing_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

namespace {

using namespace ogt::test;
namespace samples = ogt::samples;
namespace fs = std::filesystem;

fs::path bin(const std::string& name) {
    return fs::path(OGT_BIN_DIR) / name;
}

// `text` with the one place of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from << " is not unique";
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The edit of the demo: the tempo of every part that sets one, and the first note.
std::string edit(const std::string& text) {
    std::string t = text;
    for (const char* part : {"(t1) t132", "(t2) t132", "(t3) t132"}) {
        t = replaced(t, part, std::string(part, 5) + "t100");
    }
    return replaced(t, "l8 c8d8", "l8 e8d8");
}

// A score text holds no blanks at the ends of a part.
samples::ScoreParts trimmed(samples::ScoreParts parts) {
    for (std::string& p : parts) {
        p.erase(0, p.find_first_not_of(' '));
        p.erase(p.find_last_not_of(' ') + 1);
    }
    return parts;
}

// The score that the edited text stands for.
Bytes edited_march() {
    samples::ScoreParts parts = trimmed(samples::first_tune());
    for (std::size_t n = 0; n < 3; ++n) {
        parts[n] = replaced(parts[n], "t132", "t100");
    }
    parts[0] = replaced(parts[0], "l8 c8d8", "l8 e8d8");
    return samples::mlo_score(parts);
}

class ModdingRoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* d : {"samples", "game", "split", "again"}) {
            fs::create_directory(dir / d);
        }
        ASSERT_TRUE(ok("make_samples", {(dir / "samples").string()}));
        for (const char* f : {"sample26.dat", "sample28.dat", "sample.dol"}) {
            fs::copy_file(dir / "samples" / f, dir / "game" / f);
        }
    }

    // Runs a tool in `cwd` (the scratch directory by default); false, with its output in the
    // test's log, when it fails.
    bool ok(const std::string& tool, const std::vector<std::string>& args,
            const std::string& cwd = "") {
        last = run_tool(bin(tool), args, in_dir(cwd.empty() ? dir.path() : dir / cwd));
        EXPECT_EQ(last.exit_code, 0) << tool << ":\n" << last.out << last.err;
        return last.exit_code == 0;
    }

    TempDir dir;
    RunResult last;
};

TEST_F(ModdingRoundTrip, EditedScoreGoesBackIntoTheTrailingArchive) {
    const Bytes original = read_file(dir / "game" / "sample.dol");
    ASSERT_TRUE(ok("Quenby_Dol_RuvSlicer", {"game/sample.dol"}));
    ASSERT_TRUE(ok("PELTRANS", {"game/MARCH.MLO", "march.txt"}));
    const std::string text = edit(read_text(dir / "march.txt"));
    write_file(dir / "march-mod.txt", text);
    ASSERT_TRUE(ok("ogt", {"mlo", "-q", "-f", "-o", "game/MARCH.MLO", "march-mod.txt"}));
    const Bytes score = edited_march();
    ASSERT_EQ(read_file(dir / "game" / "MARCH.MLO"), score);

    // The cutter's files go back where they came from: the edited score into its old place
    // (it is shorter), with its entry's size; waltz.mlo is the same; nothing else changes.
    ASSERT_TRUE(ok("ogt", {"replace", "-q", "game/sample.dol"}));
    const ogt::trailing::TrailingListing listing = ogt::trailing::list_trailing_archive(original);
    const ogt::trailing::TrailingEntry& march = listing.entries.at(1);
    ASSERT_EQ(march.name, "MARCH.MLO");
    ASSERT_LE(score.size(), *march.member_size);
    Bytes expected = original;
    std::copy(score.begin(), score.end(), expected.begin() + *march.data_offset);
    ogt::write_le32(expected, march.position + 5, static_cast<std::uint32_t>(score.size()));
    EXPECT_EQ(read_file(dir / "game" / "sample.dol"), expected);

    // Cut again: the edited score and the other one as it was; converted, the edited text.
    fs::copy_file(dir / "game" / "sample.dol", dir / "again" / "sample.dol");
    ASSERT_TRUE(ok("Quenby_Dol_RuvSlicer", {"again/sample.dol"}));
    EXPECT_EQ(list_dir(dir / "again"),
              (std::vector<std::string>{"MARCH.MLO", "sample.dol", "waltz.mlo"}));
    EXPECT_EQ(read_file(dir / "again" / "MARCH.MLO"), score);
    EXPECT_EQ(read_file(dir / "again" / "waltz.mlo"), samples::mlo_score(samples::second_tune()));
    ASSERT_TRUE(ok("PELTRANS", {"again/MARCH.MLO", "march-new.txt"}));
    EXPECT_EQ(read_text(dir / "march-new.txt"), text);
}

TEST_F(ModdingRoundTrip, EditedScoreGoesBackIntoTheSlotArchives) {
    for (const auto& [splitter, archive, layout] :
         {std::tuple{"TLVSPLIT", "sample26.dat", ogt::slot::LAYOUT_26},
          std::tuple{"ORMSPLIT", "sample28.dat", ogt::slot::LAYOUT_28}}) {
        SCOPED_TRACE(splitter);
        const std::string split = std::string("split/") + splitter;
        const std::string again = std::string("again/") + splitter;
        fs::create_directory(dir / split);
        fs::create_directory(dir / again);
        const Bytes original = read_file(dir / "game" / archive);

        // Split, unpack the score, convert it, edit it, convert it back and pack it.
        ASSERT_TRUE(ok(splitter, {"../../game/" + std::string(archive)}, split));
        ASSERT_TRUE(ok("ORMUNPAK", {"MARCH.ORM"}, split));
        ASSERT_TRUE(ok("PELTRANS", {"MARCH.ORM", "../march.txt"}, split));
        write_file(dir / split / "../march-mod.txt", edit(read_text(dir / split / "../march.txt")));
        ASSERT_TRUE(ok("ogt", {"mlo", "-q", "-f", "-o", "MARCH.ORM", "../march-mod.txt"}, split));
        ASSERT_TRUE(ok("ORMPAK", {"MARCH.ORM"}, split));
        const Bytes packed = read_file(dir / split / "MARCH.ORM");
        fs::remove(dir / split / "../march.txt");
        fs::remove(dir / split / "../march-mod.txt");

        // Every file of the split goes back: only the packed score differs, and it is not
        // longer, so it takes its old place and only its slot's size field changes.
        ASSERT_TRUE(ok("ogt", {"replace", "-q", "game/" + std::string(archive), "--from", split}));
        const auto listing = ogt::slot::list_slot_members(layout, original);
        const auto slot = ogt::slot::slot_for_file(listing, "MARCH.ORM");
        ASSERT_TRUE(slot.has_value());
        const auto listed = std::find_if(listing.members.begin(), listing.members.end(),
                                         [&](const auto& m) { return m.slot_number == *slot; });
        ASSERT_NE(listed, listing.members.end());
        const ogt::slot::SlotMember& march = listed->member;
        ASSERT_EQ(march.member_name, "MARCH.ORM");
        ASSERT_LE(packed.size(), march.member_length);
        Bytes expected = original;
        std::copy(packed.begin(), packed.end(), expected.begin() + march.member_offset);
        ogt::write_le16(expected, (*slot - 1) * layout.slot_size + layout.size_pos,
                        static_cast<std::uint16_t>(packed.size() + 1));
        EXPECT_EQ(read_file(dir / "game" / archive), expected);

        // Split again: the packed score as packed here, which unpacks to the edited score, and
        // every other member as it was.
        ASSERT_TRUE(ok(splitter, {"../../game/" + std::string(archive)}, again));
        for (const samples::Member& m : samples::slot_members(packed)) {
            EXPECT_EQ(read_file(dir / again / m.name), m.data) << m.name;
        }
        EXPECT_EQ(list_dir(dir / again).size(), samples::slot_members(packed).size());
        ASSERT_TRUE(ok("ORMUNPAK", {"MARCH.ORM"}, again));
        EXPECT_EQ(read_file(dir / again / "MARCH.ORM"), edited_march());
    }
}

// The README's round trip with ogt alone: every member out, the march as text under its default
// name, the tempo and a note changed, the text back into the score of the member's own name and
// the score back into the archive; then the same score packed into the slot archive. The
// archives differ from the samples by the edited member and its size field alone, and the
// member taken out again converts to the edited text.
TEST_F(ModdingRoundTrip, TheRoundTripWithOgtAloneGoesThereAndBack) {
    const Bytes dol = read_file(dir / "game" / "sample.dol");
    ASSERT_TRUE(ok("ogt", {"extract", "-q", "game/sample.dol"}));
    ASSERT_TRUE(ok("ogt", {"score", "-q", "sample/MARCH.MLO"}));
    ASSERT_TRUE(ok("ogt", {"tempo", "-q", "--set", "100", "--in-place", "sample/MARCH.MLO.txt"}));
    // The tempo is in already; the note, as sed or an editor changes it.
    const std::string text =
        replaced(read_text(dir / "sample" / "MARCH.MLO.txt"), "l8 c8d8", "l8 e8d8");
    write_file(dir / "sample" / "MARCH.MLO.txt", text);
    ASSERT_TRUE(ok("ogt", {"midi", "-q", "sample/MARCH.MLO.txt"}));
    ASSERT_TRUE(ok("ogt", {"mlo", "-q", "-f", "sample/MARCH.MLO.txt"}));
    ASSERT_TRUE(ok("ogt", {"replace", "game/sample.dol", "--from", "sample"}));
    EXPECT_EQ(last.err, "");
    const Bytes score = edited_march();
    const ogt::trailing::TrailingListing listing = ogt::trailing::list_trailing_archive(dol);
    const ogt::trailing::TrailingEntry& march = listing.entries.at(1);
    Bytes expected = dol;
    std::copy(score.begin(), score.end(), expected.begin() + *march.data_offset);
    ogt::write_le32(expected, march.position + 5, static_cast<std::uint32_t>(score.size()));
    EXPECT_EQ(read_file(dir / "game" / "sample.dol"), expected);
    ASSERT_TRUE(ok("ogt", {"extract", "-c", "game/sample.dol", "MARCH.MLO"}));
    write_file(dir / "taken.mlo", last.out);
    ASSERT_TRUE(ok("ogt", {"score", "-c", "taken.mlo"}));
    EXPECT_EQ(last.out, text);

    const Bytes dat = read_file(dir / "game" / "sample28.dat");
    ASSERT_TRUE(ok("ogt", {"extract", "-q", "game/sample28.dat"}));
    ASSERT_TRUE(ok("ogt", {"unpack", "-q", "sample28/MARCH.ORM"}));
    fs::copy_file(dir / "sample" / "MARCH.MLO", dir / "sample28" / "MARCH.ORM.unpacked",
                  fs::copy_options::overwrite_existing);
    ASSERT_TRUE(ok("ogt", {"pack", "-q", "-f", "sample28/MARCH.ORM.unpacked"}));
    const Bytes packed = read_file(dir / "sample28" / "MARCH.ORM");
    EXPECT_EQ(packed, ogt::lzss::lzss_encode(score, ogt::lzss::packer_options()));
    ASSERT_TRUE(ok("ogt", {"replace", "game/sample28.dat", "--from", "sample28"}));
    EXPECT_EQ(last.err, "");
    const auto slots = ogt::slot::list_slot_members(ogt::slot::LAYOUT_28, dat);
    const auto listed = std::find_if(slots.members.begin(), slots.members.end(), [](const auto& m) {
        return m.member.member_name == "MARCH.ORM";
    });
    ASSERT_NE(listed, slots.members.end());
    ASSERT_LE(packed.size(), listed->member.member_length);
    Bytes expected28 = dat;
    std::copy(packed.begin(), packed.end(), expected28.begin() + listed->member.member_offset);
    ogt::write_le16(expected28,
                    (listed->slot_number - 1) * ogt::slot::LAYOUT_28.slot_size +
                        ogt::slot::LAYOUT_28.size_pos,
                    static_cast<std::uint16_t>(packed.size() + 1));
    EXPECT_EQ(read_file(dir / "game" / "sample28.dat"), expected28);
    ASSERT_TRUE(ok("ogt", {"extract", "-q", "-o", "sample28-new", "game/sample28.dat"}));
    for (const samples::Member& m : samples::slot_members(packed)) {
        EXPECT_EQ(read_file(dir / "sample28-new" / m.name), read_file(dir / "sample28" / m.name))
            << m.name;
    }
}

// Put back unchanged, the files of a split or a cut give the same archive, and nothing is
// written. Through the score text too, for scores whose parts have no blanks at their ends
// (the one thing a score text does not hold) and that are packed as ORMPAK packs.
TEST_F(ModdingRoundTrip, UneditedRoundTripGivesTheArchivesBack) {
    for (const auto& [splitter, archive] :
         {std::pair{"TLVSPLIT", "sample26.dat"}, std::pair{"ORMSPLIT", "sample28.dat"}}) {
        const std::string split = std::string("split/") + splitter;
        fs::create_directory(dir / split);
        ASSERT_TRUE(ok(splitter, {"../../game/" + std::string(archive)}, split));
        ASSERT_TRUE(ok("ogt", {"replace", "game/" + std::string(archive), "--from", split}));
        EXPECT_TRUE(last.out.ends_with(": nothing changed, nothing written\n")) << last.out;
        EXPECT_EQ(read_file(dir / "game" / archive), read_file(dir / "samples" / archive));
    }
    ASSERT_TRUE(ok("Quenby_Dol_RuvSlicer", {"game/sample.dol"}));
    ASSERT_TRUE(ok("ogt", {"replace", "-q", "game/sample.dol"}));
    EXPECT_EQ(read_file(dir / "game" / "sample.dol"), read_file(dir / "samples" / "sample.dol"));

    const Bytes march = samples::mlo_score(trimmed(samples::first_tune()));
    const Bytes waltz = samples::mlo_score(trimmed(samples::second_tune()));
    ogt::lzss::LzssEncodeOptions tightest;
    tightest.optimal = true;
    std::vector<samples::Member> members =
        samples::slot_members(ogt::lzss::lzss_encode(march, tightest));
    const Bytes slot_game = samples::slot_archive(ogt::slot::LAYOUT_28.slot_size, members);
    const Bytes trailing_game =
        samples::trailing_archive({{"OPENING.TXT", samples::to_bytes("read back\r\n")},
                                   {"MARCH.MLO", march},
                                   {"waltz.mlo", waltz}});
    write_file(dir / "game" / "mod28.dat", slot_game);
    write_file(dir / "game" / "mod.dol", trailing_game);

    ASSERT_TRUE(ok("Quenby_Dol_RuvSlicer", {"game/mod.dol"}));
    for (const char* score : {"game/MARCH.MLO", "game/waltz.mlo"}) {
        ASSERT_TRUE(ok("PELTRANS", {score, "score.txt"}));
        ASSERT_TRUE(ok("ogt", {"mlo", "-q", "-f", "-o", score, "score.txt"}));
    }
    ASSERT_TRUE(ok("ogt", {"replace", "-q", "game/mod.dol"}));
    EXPECT_EQ(read_file(dir / "game" / "mod.dol"), trailing_game);

    fs::create_directory(dir / "split" / "mod");
    ASSERT_TRUE(ok("ORMSPLIT", {"../../game/mod28.dat"}, "split/mod"));
    ASSERT_TRUE(ok("ORMUNPAK", {"MARCH.ORM"}, "split/mod"));
    ASSERT_TRUE(ok("PELTRANS", {"MARCH.ORM", "../score.txt"}, "split/mod"));
    ASSERT_TRUE(ok("ogt", {"mlo", "-q", "-f", "-o", "MARCH.ORM", "../score.txt"}, "split/mod"));
    ASSERT_TRUE(ok("ORMPAK", {"MARCH.ORM"}, "split/mod"));
    ASSERT_TRUE(ok("ogt", {"replace", "game/mod28.dat", "--from", "split/mod"}));
    EXPECT_TRUE(last.out.ends_with(": nothing changed, nothing written\n")) << last.out;
    EXPECT_EQ(read_file(dir / "game" / "mod28.dat"), slot_game);
}

} // namespace
