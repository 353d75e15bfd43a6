// MusicXML as a real notation program writes it (tests/mml/musicxml/, from scores of our
// own): imported, each score plays what the program's own MIDI file of it plays, note for
// note at the same steps and volumes, with the repeats, endings and jumps played out, the voices
// kept to parts of their own, the ties joined; only where a note carries staccato or its kin
// does ours sound shorter (the program's MIDI file plays every note full).
#include "mml/importer.hpp"
#include "mml/macro_reader.hpp"
#include "mml/musicxml_reader.hpp"

#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>
#include <variant>

namespace {

using namespace ogt::mml;
namespace fs = std::filesystem;

const fs::path FIXTURES = fs::path(OGT_SOURCE_DIR) / "tests" / "mml" / "musicxml";

struct Collect final : NoteSink {
    std::vector<NoteEvent> notes;
    std::set<std::pair<std::int64_t, int>> tempos; // where each part sets a tempo, and to what
    void note(const NoteEvent& n) override { notes.push_back(n); }
};

// Every note the imported parts play, by start and pitch.
Collect played(const Imported& imported) {
    Collect c;
    for (std::size_t p = 0; p < PART_COUNT; ++p) {
        if (!imported.parts[p].empty()) {
            const PartReading r = read_part(imported.parts[p], p + 1, c);
            EXPECT_TRUE(r.remarks.empty()) << "part " << p + 1;
            for (const TempoSetting& t : r.tempos) {
                c.tempos.emplace(t.tick, t.quarters_per_minute);
            }
        }
    }
    std::sort(c.notes.begin(), c.notes.end(), [](const NoteEvent& a, const NoteEvent& b) {
        return std::tie(a.start, a.pitch, a.duration) < std::tie(b.start, b.pitch, b.duration);
    });
    return c;
}

Imported imported(const MidiReading& reading) {
    auto r = import_midi(reading, ImportOptions{});
    EXPECT_TRUE(std::holds_alternative<Imported>(r));
    return std::get<Imported>(std::move(r));
}

TEST(MusicXmlClient, ScoresPlayAsTheProgramsOwnMidiFiles) {
    const struct {
        const char* score;
        const char* midi;
        std::size_t parts; // voices and chord notes, each a part
        std::size_t played_measures;
    } cases[] = {
        {"pickup_voices.musicxml", "pickup_voices.mid", 2, 5},
        {"endings_parts.musicxml", "endings_parts.mid", 3, 7},
        {"endings_parts.mxl", "endings_parts.mid", 3, 7},
        {"grand_staff.musicxml", "grand_staff.mid", 4, 2},
        {"dc_al_fine.musicxml", "dc_al_fine.mid", 2, 6},
        {"ds_al_coda.musicxml", "ds_al_coda.mid", 2, 8},
        {"repeat_jump.musicxml", "repeat_jump.mid", 1, 13},
        {"two_voices.musicxml", "two_voices.mid", 3, 8},
        {"words_only.musicxml", "words_only.mid", 1, 9},
        {"other_writers.musicxml", "other_writers.mid", 3, 5},
    };
    for (const auto& c : cases) {
        const auto xml = read_musicxml(ogt::test::read_file(FIXTURES / c.score));
        ASSERT_TRUE(std::holds_alternative<MusicXmlReading>(xml)) << c.score;
        const MusicXmlReading& score = std::get<MusicXmlReading>(xml);
        EXPECT_EQ(score.played_measures, c.played_measures) << c.score;
        const auto midi = read_midi(ogt::test::read_file(FIXTURES / c.midi));
        ASSERT_TRUE(std::holds_alternative<MidiReading>(midi)) << c.midi;

        const Imported ours = imported(score.midi);
        const Imported theirs = imported(std::get<MidiReading>(midi));
        EXPECT_EQ(ours.report.parts.size(), c.parts) << c.score;
        EXPECT_TRUE(ours.report.left_out.empty()) << c.score;
        const Collect our_play = played(ours);
        const Collect their_play = played(theirs);
        EXPECT_EQ(our_play.tempos, their_play.tempos) << c.score;
        const std::vector<NoteEvent>& a = our_play.notes;
        const std::vector<NoteEvent>& b = their_play.notes;
        ASSERT_EQ(a.size(), b.size()) << c.score;
        std::size_t shorter = 0;
        for (std::size_t k = 0; k < a.size(); ++k) {
            EXPECT_EQ(a[k].start, b[k].start) << c.score << " note " << k;
            EXPECT_EQ(a[k].pitch, b[k].pitch) << c.score << " note " << k;
            EXPECT_EQ(a[k].velocity, b[k].velocity) << c.score << " note " << k;
            EXPECT_LE(a[k].duration, b[k].duration) << c.score << " note " << k;
            shorter += a[k].duration < b[k].duration ? 1 : 0;
        }
        // Only the notes with an articulation of the gate sound shorter, once each time
        // they are played.
        EXPECT_LE(shorter, 2 * score.articulated) << c.score;
        EXPECT_GE(shorter, score.articulated) << c.score;
    }
}

TEST(MusicXmlClient, TwoVoicesOfAStaffKeepTheirPartsThroughMidi) {
    // The program's MIDI file holds both voices on one channel: imported, each voice comes
    // back in the part the notation gives it, crossing and rests and all.
    const auto xml = read_musicxml(ogt::test::read_file(FIXTURES / "two_voices.musicxml"));
    ASSERT_TRUE(std::holds_alternative<MusicXmlReading>(xml));
    const auto midi = read_midi(ogt::test::read_file(FIXTURES / "two_voices.mid"));
    ASSERT_TRUE(std::holds_alternative<MidiReading>(midi));
    EXPECT_EQ(imported(std::get<MidiReading>(midi)).parts,
              imported(std::get<MusicXmlReading>(xml).midi).parts);
}

TEST(MusicXmlClient, WhatTheReadingReports) {
    const auto xml = read_musicxml(ogt::test::read_file(FIXTURES / "pickup_voices.musicxml"));
    ASSERT_TRUE(std::holds_alternative<MusicXmlReading>(xml));
    const MusicXmlReading& r = std::get<MusicXmlReading>(xml);
    EXPECT_EQ(r.meter, (MusicXmlMeter{3, 4}));
    EXPECT_EQ(r.pickup_ticks, r.midi.ticks_per_quarter);
    EXPECT_EQ(r.graces, 1U);
    EXPECT_EQ(r.articulated, 1U);
    ASSERT_EQ(r.parts.size(), 1U);
    EXPECT_EQ(r.parts[0].name, "Flute");
    EXPECT_EQ(r.parts[0].voices, (std::vector<std::string>{"1", "2"}));
}

} // namespace
