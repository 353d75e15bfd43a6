// The gate the part writer infers: what the player plays from a part written with gates is
// the notes it was given, tick for tick, and the text is never longer than without them, over
// a table of parts and random ones; a MIDI file played detached and a MusicXML staccato
// passage come in with their gate and play back as they were.
#include "mml/importer.hpp"
#include "mml/macro_reader.hpp"
#include "mml/macro_writer.hpp"
#include "mml/midi_reader.hpp"
#include "mml/midi_writer.hpp"
#include "mml/musicxml_reader.hpp"
#include "mml/musicxml_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <variant>

namespace {

using namespace ogt::mml;

// start, end, key (a stroke's drum key), velocity, stroke; in ticks.
using Heard = std::tuple<std::int64_t, std::int64_t, int, int, bool>;

// Sorting makes the result independent of the order the player emits notes in, such as the strokes
// of one chord. The part number is not kept, so comparing two results does not tell which part a
// note came from; tests that care about that compare the part texts as well.
std::vector<Heard> heard(const std::vector<NoteEvent>& notes) {
    std::vector<Heard> out;
    for (const NoteEvent& n : notes) {
        out.emplace_back(n.start, n.start + n.duration, n.pitch, n.velocity, n.stroke);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Plays one part's text through the reader and collects what it sounds. A remark by the reader
// fails the test but does not stop it.
std::vector<Heard> heard(const std::string& part) {
    struct Collect final : NoteSink {
        std::vector<NoteEvent> notes;
        void note(const NoteEvent& e) override { notes.push_back(e); }
    } c;
    const PartReading r = read_part(part, 1, c);
    // The streamed message is evaluated when the check fails, which means there is at least one
    // remark, so remarks[0] is not touched on an empty list.
    EXPECT_TRUE(r.remarks.empty()) << part << ": " << remark_text(r.remarks[0]);
    return heard(c.notes);
}

// What the grid notes are to sound as: each step a whole number of ticks.
std::vector<Heard> expected(const GridTune& tune, const std::vector<GridNote>& notes) {
    // Integer division: exact when the grid divides a whole note, as 192 does at 10 ticks a step.
    // On other grids the result would be cut off, so check_part tests for this before it calls
    // here.
    const std::int64_t ticks = TICKS_PER_WHOLE / tune.grid;
    std::vector<Heard> out;
    for (const GridNote& n : notes) {
        // The volume of 0 to 15 scaled to 127 and rounded to nearest: v8 gives (1016 + 7) / 15 =
        // 68, v12 gives 102. It has to agree with the player's own rounding, since velocities are
        // compared exactly.
        const int velocity = (127 * n.volume + 7) / 15;
        if (n.strokes == 0) {
            out.emplace_back(n.start * ticks, n.end * ticks, n.pitch, velocity, false);
        }
        // Bit i of the mask stands for STROKES[i]. A mask of 5 gives two notes, from entries 0 and
        // 2, with the same start, end and velocity; the grid note's pitch plays no role then.
        for (std::size_t i = 0; i < STROKES.size(); ++i) {
            if (n.strokes & (1U << i)) {
                out.emplace_back(n.start * ticks, n.end * ticks, STROKES[i].key, velocity, true);
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The part with and without gates: both play the notes; the one with gates is never longer.
std::string check_part(const GridTune& tune, const std::vector<GridNote>& notes,
                       const std::string& name) {
    // The limit of 1 << 20 bytes is far beyond what these parts need, so an empty result counts as
    // a failure here and not as a part that is too long.
    const std::optional<std::string> plain = write_part(tune, notes, 1 << 20, Gates::none);
    const std::optional<std::string> gated = write_part(tune, notes, 1 << 20);
    if (!plain || !gated) {
        ADD_FAILURE() << name;
        return {};
    }
    EXPECT_EQ(plain->find('q'), std::string::npos) << name;
    EXPECT_LE(gated->size(), plain->size()) << name << "\n" << *gated << "\n" << *plain;
    const std::vector<Heard> heard_plain = heard(*plain);
    // On a grid of 7 a step is 1920 / 7 ticks, not a whole number, so there are no exact times to
    // expect. Such a part is still held to the comparison below, gated text against plain text.
    if (TICKS_PER_WHOLE % tune.grid == 0) {
        EXPECT_EQ(heard_plain, expected(tune, notes)) << name << "\n" << *plain;
    }
    // Measured against the plain text's notes and not against expected(), so that it holds on
    // every grid.
    EXPECT_EQ(heard(*gated), heard_plain) << name << "\n" << *gated;
    return *gated;
}

// A grid note by its fields' names, whatever their order.
GridNote grid_note(std::int64_t start, std::int64_t end, int pitch, int volume = 8,
                   int strokes = 0) {
    GridNote n;
    n.start = start;
    n.end = end;
    n.pitch = static_cast<std::uint8_t>(pitch);
    n.volume = static_cast<std::uint8_t>(volume);
    n.strokes = static_cast<std::uint8_t>(strokes);
    return n;
}

// `count` notes of `value` steps from `from`, each sounding `sound` of them.
std::vector<GridNote> run(std::int64_t from, int count, std::int64_t value, std::int64_t sound,
                          std::uint8_t pitch = 60, std::uint8_t strokes = 0) {
    std::vector<GridNote> notes;
    // Pitches climb by semitones and start over after five notes, from 60 as c c+ d d+ e. With
    // sound less than value a silence is left before the next start: value 24 and sound 21 give 0
    // to 21, 24 to 45, and so on.
    for (int k = 0; k < count; ++k) {
        const std::int64_t start = from + k * value;
        notes.push_back(grid_note(start, start + sound, pitch + k % 5, 8, strokes));
    }
    return notes;
}

// Puts the runs one after another without sorting, so callers list them in order of time.
std::vector<GridNote> joined(std::initializer_list<std::vector<GridNote>> runs) {
    std::vector<GridNote> notes;
    for (const auto& r : runs) {
        notes.insert(notes.end(), r.begin(), r.end());
    }
    return notes;
}

// A tune with one meter from step 0 whose bar is a whole note, that is grid steps: 192 on the
// default grid. The end may lie past the last note, which leaves a closing silence to be written
// as well.
GridTune tune_of(std::int64_t end, int grid = DEFAULT_GRID,
                 std::vector<GridTempo> tempos = {{0, 120}}) {
    GridTune tune;
    tune.grid = grid;
    tune.tempos = std::move(tempos);
    tune.meters = {{0, grid, 1}};
    tune.end = end;
    return tune;
}

TEST(WritePartGates, PlaysTheNotesGivenInLessText) {
    const std::uint8_t snare = 2;        // bit of `s`
    const std::uint8_t kick_hihat = 5;   // `k` and `h` at once
    const char* const no_gate = nullptr; // played the same, and no `q` in the text
    // Gates count eighths of the written length. Eighths of 24 steps sounding 21 fit q7 exactly,
    // while dotted quarters of 36 would need 31.5. A tied note has its last term alone shortened:
    // 168 to 210 is written as 24 steps up to the bar line at 192 and 24 more, of which q6 sounds
    // 18. A tempo change at step 40 splits a quarter from 0 there, so the last term would begin
    // after the sound has ended at 24.
    const struct {
        const char* name;
        GridTune tune;
        std::vector<GridNote> notes;
        const char* text;
    } cases[] = {
        {"eighths sounding 7/8: one q7 at the head", tune_of(192), run(0, 8, 24, 21),
         "t120 v8 o4 l8 q7 cc+dd+ecc+d"},
        {"quarters sounding half", tune_of(192), run(0, 4, 48, 24), "t120 v8 o4 l4 q4 cc+dd+"},
        {"the last note written to its value, to the bar line", tune_of(384), run(0, 4, 48, 24),
         "t120 v8 o4 l4 q4 cc+dd+ r1"},
        {"two halves of quarters: shorter without the gate", tune_of(192), run(0, 2, 48, 24),
         no_gate},
        {"7/8, then legato: the gate changes back once", tune_of(384),
         joined({run(0, 8, 24, 21), run(192, 8, 24, 24)}),
         "t120 v8 o4 l8 q7 cc+dd+ecc+d q8cc+dd+ecc+d"},
        {"legato with rests: nothing to gain", tune_of(192),
         joined({run(0, 2, 24, 24), run(96, 2, 24, 24)}), no_gate},
        {"dotted quarters at 7/8 fall off the grid: as they sound", tune_of(144), run(0, 4, 36, 31),
         no_gate},
        {"detached across a bar line: the gate cuts the last term alone",
         tune_of(384),
         {grid_note(168, 210, 60), grid_note(216, 240, 62)},
         "t120 v8 o4 l8 q6 r2..c& cq8dr2."},
        {"a tempo change in the silence: the note's last term cannot cross it",
         tune_of(192, DEFAULT_GRID, {{0, 120}, {40, 90}}), run(0, 2, 48, 24), no_gate},
        {"strokes and chords of strokes at half", tune_of(192),
         joined({run(0, 2, 48, 24, 0, snare), run(96, 2, 48, 24, 0, kick_hihat)}),
         "t120 v8 l4 q4 ss[kh][kh]"},
        {"a rest before the first note", tune_of(192), run(48, 3, 48, 24),
         "t120 v8 o4 l4 q4 rcc+d"},
        {"triplet eighths at half", tune_of(192), run(0, 12, 16, 8),
         "t120 v8 o4 l12 q4 cc+dd+ecc+dd+ecc+"},
        {"sixteenths at 3/4 on a grid of 16ths", tune_of(64, 64), run(0, 16, 4, 3),
         "t120 v8 o4 l16 q6 cc+dd+ecc+dd+ecc+dd+ec"},
        // A tick each on the finest grid: under q4 a note of one tick still sounds its tick.
        {"staccato quarters around notes of a tick", tune_of(3840, MAX_GRID),
         joined({run(0, 4, 480, 240), run(1920, 4, 1, 1), run(1924, 3, 480, 240)}),
         "t120 v8 o4 l1920 q4 c4c+4d4d+4 cc+dd+c4c+4q6d6r5.r32"},
        {"a grid whose step is no whole number of ticks", tune_of(7 * 4, 7), run(0, 4, 7, 3),
         no_gate},
    };
    for (const auto& c : cases) {
        const std::string text = check_part(c.tune, c.notes, c.name);
        // Compares pointers, not text: a null entry asks for a part without any gate, the others
        // for the exact text. check_part has already compared the sound in both cases.
        if (c.text == no_gate) {
            EXPECT_EQ(text.find('q'), std::string::npos) << c.name << ": " << text;
        } else {
            EXPECT_EQ(text, c.text) << c.name;
        }
    }
}

TEST(WritePartGates, RandomPartsPlayAsGivenAndNeverGrow) {
    std::mt19937 random(40); // fixed: the same parts on every run and every platform
    // A plain remainder in place of a standard distribution, because the standard fixes the
    // numbers mt19937 yields but not how a distribution turns them into a range. The result is 0
    // to n - 1, and n must not be 0. Two draws as arguments of one function call could be made in
    // either order, so keep them in separate statements.
    const auto below = [&](std::uint32_t n) { return static_cast<std::int64_t>(random() % n); };
    // Each of these grids divides a whole note of 1920 ticks, so every random part is also checked
    // against expected(). Repeated entries here and in the gates are drawn more often.
    const int grids[] = {192, 192, 96, 48, 480, 160, 64, 16};
    const int gates[] = {8, 7, 7, 6, 4, 4, 2, 1};
    for (int t = 0; t < 300; ++t) {
        const int grid = grids[below(std::size(grids))];
        GridTune tune;
        tune.grid = grid;
        tune.tempos = {{0, 120}};
        // Bars of two to five quarters: 96, 144, 192 or 240 steps on a grid of 192.
        const std::int64_t bar = grid * (2 + below(4)) / 4;
        tune.meters = {{0, bar, 1}};
        if (below(3) == 0) {
            // The change comes up to an eighth after the second bar line, so it may cut a bar
            // short.
            tune.meters.push_back({bar * 2 + below(grid / 8 + 1), grid * 3 / 8, 1});
        }
        std::vector<GridNote> notes;
        std::int64_t at = below(2) * grid / 4;
        const int part_gate = gates[below(std::size(gates))];
        const int count = 1 + static_cast<int>(below(40));
        for (int k = 0; k < count; ++k) {
            // A note value of the grid, sounding the part's gate of it where that is a whole
            // number of steps, now and then some other share, sometimes all of it.
            const int divisors[] = {1, 2, 4, 8, 16, 3, 6, 12, 24};
            const int d = divisors[below(std::size(divisors))];
            // Division may leave a length that is no plain note value, as 160 / 3 = 53, and 16 /
            // 24 would be 0, hence the minimum of one step.
            std::int64_t value = std::max<std::int64_t>(1, grid / d);
            if (below(4) == 0) {
                value += value / 2; // dotted
            }
            // Rounds down: 24 steps at 7/8 give 21, 36 give 31, and a single step gives 0, which
            // the next branch replaces. Whatever branch is taken, sound ends up between 1 and
            // value, so no note is empty and none runs into the next.
            std::int64_t sound = value * part_gate / 8;
            const std::int64_t roll = below(10);
            if (roll == 0 || sound == 0) {
                sound = 1 + below(static_cast<std::uint32_t>(value));
            } else if (roll == 1) {
                sound = value;
            }
            const int pitch = static_cast<int>(below(128));
            const int volume = 1 + static_cast<int>(below(15));
            // One note in eight is a stroke or a chord of strokes, a mask of 1 to 7; 0 would mean
            // a pitched note.
            const int strokes = below(8) == 0 ? 1 + static_cast<int>(below(7)) : 0;
            notes.push_back(grid_note(at, at + sound, pitch, volume, strokes));
            // Moves on by the full value and not by the sound, and one time in six adds a gap of
            // less than two whole notes.
            at += value + (below(6) == 0 ? below(static_cast<std::uint32_t>(2 * grid)) : 0);
        }
        // The position is already at or past the last note's end, so the tune cannot end inside a
        // note.
        tune.end = at + below(static_cast<std::uint32_t>(grid));
        if (below(2) == 0) {
            // Falls from step 1 to the end, so it does not collide with the tempo at 0. It may
            // land inside a note, in the silence a gate leaves, or in a rest.
            tune.tempos.push_back({1 + below(static_cast<std::uint32_t>(tune.end)), 90});
        }
        check_part(tune, notes, "random part " + std::to_string(t));
    }
}

Imported import_ok(const MidiReading& m) {
    auto r = import_midi(m, ImportOptions{});
    if (const auto* e = std::get_if<ImportError>(&r)) {
        // ADD_FAILURE records the error and lets the test run on, so an empty result goes back;
        // callers check the number of parts before they index them.
        ADD_FAILURE() << e->message;
        return {};
    }
    return std::get<Imported>(std::move(r));
}

// Plays all parts together. The views point into the strings of the import, which must outlive the
// call, and parts that are not filled stay empty.
std::vector<Heard> heard(const Imported& imported) {
    std::array<std::string_view, PART_COUNT> parts{};
    std::copy(imported.parts.begin(), imported.parts.end(), parts.begin());
    return heard(perform(parts).notes);
}

TEST(ImportGates, AFileOfDetachedNotesComesInWithItsGate) {
    // Our own file: part 1 eighths sounding 7/8 of theirs, part 2 quarters sounding half.
    Performance p;
    p.tempos = {{0, 120}};
    // 210 of 240 ticks is 7/8, and 240 of 480 below is a half. Velocity 102 is exactly what v12
    // plays, so nothing is lost to rounding on the way back. Both parts fill two whole notes, 3840
    // ticks, counting the silence after their last note.
    for (std::int64_t k = 0; k < 16; ++k) {
        p.notes.push_back({k * 240, 210, 1, static_cast<std::uint8_t>(60 + k % 7), 102, false});
    }
    for (std::int64_t k = 0; k < 8; ++k) {
        p.notes.push_back({k * 480, 240, 2, static_cast<std::uint8_t>(48 + k % 5), 102, false});
    }
    p.end_tick = 3840;
    const std::vector<std::uint8_t> file = write_midi(p);
    const auto reading = read_midi(file);
    // Must stop the test on failure, since std::get would throw on the other alternative.
    ASSERT_TRUE(std::holds_alternative<MidiReading>(reading));
    const Imported imported = import_ok(std::get<MidiReading>(reading));
    ASSERT_GE(imported.parts.size(), 2U);
    EXPECT_EQ(imported.parts[0], "t120 v12 o4 l8 q7 cc+dd+eff+c c+dd+eff+cc+");
    EXPECT_EQ(imported.parts[1], "t120 v12 o3 l4 q4 cc+dd+ ecc+d");
    EXPECT_EQ(heard(imported), heard(p.notes));
}

TEST(ImportGates, StaccatoInMusicXmlComesInAsTheGateAndGoesOutAsStaccato) {
    // A bar of staccato quarters, then one of plain ones.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<score-partwise version=\"3.1\"><part-list><score-part id=\"P1\">"
                      "<part-name>Flute</part-name></score-part></part-list><part id=\"P1\">";
    for (int bar = 0; bar < 2; ++bar) {
        xml += "<measure number=\"" + std::to_string(bar + 1) + "\">";
        // Divisions of 1 make a duration of 1 a quarter. MusicXML attributes stay in force until
        // changed, so the second measure need not repeat them.
        if (bar == 0) {
            xml += "<attributes><divisions>1</divisions><time><beats>4</beats><beat-type>4"
                   "</beat-type></time></attributes>";
        }
        for (const char step : {'C', 'D', 'E', 'F'}) {
            xml += std::string("<note><pitch><step>") + step +
                   "</step><octave>5</octave></pitch><duration>1</duration>" +
                   (bar == 0 ? "<notations><articulations><staccato/></articulations>"
                               "</notations>"
                             : "") +
                   "</note>";
        }
        xml += "</measure>";
    }
    xml += "</part></score-partwise>";
    const auto reading =
        read_musicxml(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    ASSERT_TRUE(std::holds_alternative<MusicXmlReading>(reading));
    // Refers into the variant, which has to stay alive and unchanged while score is used.
    const MusicXmlReading& score = std::get<MusicXmlReading>(reading);
    const Imported imported = import_ok(score.midi);
    ASSERT_FALSE(imported.parts.empty());
    // q8 at the second bar puts the full length back; without it the plain quarters would sound
    // half as well.
    EXPECT_EQ(imported.parts[0], "t120 v9 o5 l4 q4 cdef q8cdef");
    // Brings the score's ticks to the player's. This relies on ticks_per_quarter being a whole
    // multiple of TICKS_PER_QUARTER, as a smaller value would make the scale 0 and the divisor
    // below with it.
    const std::int64_t scale = score.midi.ticks_per_quarter / TICKS_PER_QUARTER;
    std::vector<NoteEvent> read;
    for (const MidiNote& n : score.midi.notes) {
        // Velocities pass through the 15 volumes of the text, so the expected ones take the same
        // way: 80 becomes volume 9, which plays as 76. The minimum of 1 keeps the softest notes
        // from rounding to 0.
        const int volume = std::max(1, (n.velocity * 15 + 63) / 127);
        read.push_back({n.start / scale, (n.end - n.start) / scale, 1, n.pitch,
                        static_cast<std::uint8_t>((127 * volume + 7) / 15), false});
    }
    EXPECT_EQ(heard(imported), heard(read));

    // Written out again, the staccato bar is staccato, the other plain.
    std::array<std::string_view, PART_COUNT> parts{};
    parts[0] = imported.parts[0];
    const std::string out = write_musicxml(perform(parts));
    std::size_t staccato = 0;
    for (std::size_t at = out.find("<staccato/>"); at != std::string::npos;
         at = out.find("<staccato/>", at + 1)) {
        ++staccato;
    }
    // One mark for each note of the first bar; a mark on any plain quarter would raise the count.
    EXPECT_EQ(staccato, 4U);
}

} // namespace
