// The music macro reader: snippets of part text and the exact note events and remarks they
// give, on the grid of 480 ticks per quarter note.
#include "mml/macro_reader.hpp"
#include "tests/mml/external.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

using ogt::mml::NoteEvent;
using ogt::mml::Performance;
using ogt::mml::TempoChange;

// Reads one snippet as the tune's only written part. The part number counts from 1 to 8 as in the
// music, so it is lowered by one for the array, and the other seven views stay empty.
Performance one_part(const std::string& text, std::size_t part = 1) {
    std::array<std::string_view, 8> parts{};
    // The array holds views into the caller's string, so text has to live until perform returns.
    parts[part - 1] = text;
    return ogt::mml::perform(parts);
}

// start, duration, pitch, velocity of part 1. v8, the volume in force from the start, is
// velocity 68; v15 is 127.
struct Ev {
    // Ticks from the start of the part. Rests and v0 notes leave no event but still push the next
    // start on: in "c r c" the second c starts at 960, not 480.
    std::int64_t start;
    // How long the note sounds after the gate, not the length it was written with. With q4 a c2
    // takes 960 ticks and has a duration of 480, so the next start can lie beyond start plus
    // duration.
    std::int64_t duration;
    int pitch; // a stroke's drum key
    // The steps of v spread over 0 to 127 by v * 127 / 15, rounded to nearest: v8 gives 67.7, so
    // 68, v12 gives 101.6, so 102, and v1 gives 8.5 less a little, so 8.
    int velocity = 68;
    // Kept last, with a default, so that rows of plain notes can leave it out. A row for a drum
    // stroke then has to spell out the velocity before it.
    bool stroke = false;
};

// Turns the remarks into their printed lines without sorting or merging them, so a comparison with
// the result checks wording, counts and order together.
std::vector<std::string> remark_lines(const Performance& p) {
    std::vector<std::string> lines;
    for (const auto& r : p.remarks) {
        lines.push_back(ogt::mml::remark_text(r));
    }
    return lines;
}

// One row of the table, filled by position. The name appears in the failure message, as the rows
// share one test and one pair of checks.
struct Snippet {
    const char* name;
    // Raw bytes of a part. Double-byte characters are written as hex escapes, so the test does not
    // depend on the encoding of the source file.
    std::string text;
    // In the order perform gives them: by start, and the notes of a chord from low to high in
    // these rows. The lists are compared element by element, so a row with the right notes in
    // another order fails.
    std::vector<Ev> events;
    // In the order in which each kind of remark first comes up in the text, with repeats added to
    // its count. An empty list is a check too: the snippet must give no remark.
    std::vector<std::string> remarks;
};

// Each row is a part read from scratch, so an l, q, v or o set in one row does not reach the next.
// A row that relies on a setting must make it in its own text.
TEST(MacroReader, SnippetTable) {
    // A length n takes 1920 / n ticks, and c in octave o is pitch 12 * (o + 1). Rounding is done
    // on the running position, not on each length: sevenths end at 274.29, 548.57 and 822.86, so
    // at 274, 549 and 823, which gives durations of 274, 275 and 274 and lands the seventh on
    // 1920. The gate takes q eighths of the last length of a tied note: q4 c4&c4 sounds 480 + 240
    // = 720. In q4 [ce]4&[eg]4 &g4 the c runs its full 480, e is held to 960, and g sounds 480 +
    // 240 = 720.
    const std::vector<Snippet> table{
        {"the seven notes of o4, quarter notes by default",
         "c d e f g a b",
         {{0, 480, 60},
          {480, 480, 62},
          {960, 480, 64},
          {1440, 480, 65},
          {1920, 480, 67},
          {2400, 480, 69},
          {2880, 480, 71}},
         {}},
        {"upper case reads the same", "CdE", {{0, 480, 60}, {480, 480, 62}, {960, 480, 64}}, {}},
        {"sharps with + and #, flats with -, several at once",
         "c+ d# e- C+ b-- f+-",
         {{0, 480, 61},
          {480, 480, 63},
          {960, 480, 63},
          {1440, 480, 61},
          {1920, 480, 69},
          {2400, 480, 65}},
         {}},
        {"lengths 1/n",
         "c1 c2 c8 c16 c32",
         {{0, 1920, 60}, {1920, 960, 60}, {2880, 240, 60}, {3120, 120, 60}, {3240, 60, 60}},
         {}},
        {"dots add half of what came before",
         "c4. c4.. c8. c2...",
         {{0, 720, 60}, {720, 840, 60}, {1560, 360, 60}, {1920, 1800, 60}},
         {}},
        {"triplets: 12 is a third of a half, 3 a third of a whole",
         "c12c12c12 c6 c3",
         {{0, 160, 60}, {160, 160, 60}, {320, 160, 60}, {480, 320, 60}, {800, 640, 60}},
         {}},
        {"sevenths round to the tick and add up to a whole without drifting",
         "c7c7c7c7c7c7c7 c",
         {{0, 274, 60},
          {274, 275, 60},
          {549, 274, 60},
          {823, 274, 60},
          {1097, 274, 60},
          {1371, 275, 60},
          {1646, 274, 60},
          {1920, 480, 60}},
         {}},
        {"l sets the default length, dots included; a length given wins",
         "l8 c d l4. e c16 l16 c",
         {{0, 240, 60}, {240, 240, 62}, {480, 720, 64}, {1200, 120, 60}, {1320, 120, 60}},
         {}},
        {"o4 a is MIDI 69 (440 Hz); o, > and < move the octave",
         "a o5 a o0 c > c < < c o9 g",
         {{0, 480, 69},
          {480, 480, 81},
          {960, 480, 12},
          {1440, 480, 24},
          {1920, 480, 0},
          {2400, 480, 127}},
         {}},
        {"rests take their length and sound nothing",
         "c r c r8. c",
         {{0, 480, 60}, {960, 480, 60}, {1800, 480, 60}},
         {}},
        {"a tie across lengths makes one note",
         "c4&c8 c8&c16&c16",
         {{0, 720, 60}, {720, 480, 60}},
         {}},
        {"a tie across an octave change joins the same pitch",
         "o4 b+4 & > c8 & < b+8",
         {{0, 960, 72}},
         {}},
        {"a tie to another pitch is legato: the first note sounds to its end",
         "q4 c4&d4 e4",
         {{0, 480, 60}, {480, 240, 62}, {960, 240, 64}},
         {}},
        {"the gate cuts only the last length of a tied note",
         "q4 c4&c4 c2",
         {{0, 720, 60}, {960, 480, 60}},
         {}},
        {"a rest after a tie ends the note as usual",
         "q6 c4&r4 c4",
         {{0, 360, 60}, {960, 360, 60}},
         {}},
        {"q is the sounding eighths of each note",
         "q1 c4 q4 c4 q7 c8 q8 c4",
         {{0, 60, 60}, {480, 240, 60}, {960, 210, 60}, {1200, 480, 60}},
         {}},
        {"a very short gated note still sounds a tick", "q1 c1920", {{0, 1, 60}}, {}},
        {"v sets the velocity; v0 notes take their time and make no event",
         "v15 c v0 c v1 c v12 c",
         {{0, 480, 60, 127}, {960, 480, 60, 8}, {1440, 480, 60, 102}},
         {}},
        {"a tied note keeps the velocity it began with", "v15 c4 & v3 c4", {{0, 960, 60, 127}}, {}},
        {"blanks, tabs and line ends carry nothing",
         " c\r\n\td  \n",
         {{0, 480, 60}, {480, 480, 62}},
         {}},
        {"comments carry nothing, double-byte text inside them included",
         "c /* d e \x83\x65\x83\x58\x83\x67 c8 */ d",
         {{0, 480, 60}, {480, 480, 62}},
         {}},
        {"unknown commands are skipped with their numbers and counted per letter",
         "@12 c x4 @3 y8. c @@ x",
         {{0, 480, 60}, {480, 480, 60}},
         {"@: 4 times, not understood", "x: 2 times, not understood", "y: 1 time, not understood"}},
        {"a chord sounds its notes at once for the length behind it",
         "[ceg]2 [f+ a- >c]8. c",
         {{0, 960, 60},
          {0, 960, 64},
          {0, 960, 67},
          {960, 360, 66},
          {960, 360, 68},
          {960, 360, 72},
          {1320, 480, 72}},
         {}},
        {"a chord takes the default length and gate; settings inside it hold for all of it and on",
         "l8 q4 [c v15 e] d",
         {{0, 120, 60, 127}, {0, 120, 64, 127}, {240, 120, 62, 127}},
         {}},
        {"behind a tie, the pitches a chord holds again sound on, the others end without a gap",
         "q4 [ce]4&[eg]4 &g4",
         {{0, 480, 60}, {0, 960, 64}, {480, 720, 67}},
         {}},
        {"a note tied into a chord, and a chord into a note",
         "c4&[ce]4&e4",
         {{0, 960, 60}, {480, 960, 64}},
         {}},
        {"what a chord cannot hold is reported, the chord still sounds",
         "[c4e] [r c] [cc+c] ]8 [] [d",
         {{0, 480, 60},
          {0, 480, 64},
          {480, 480, 60},
          {960, 480, 60},
          {960, 480, 61},
          {1920, 480, 62}},
         {"c: 1 time, length inside a chord, the chord's own length taken",
          "r: 1 time, not allowed in a chord, ignored",
          "c: 1 time, twice in one chord, sounded once", "]: 1 time, no chord open, ignored",
          "[: 1 time, chord without a note, taken as a rest",
          "[: 1 time, chord not closed, played with the default length"}},
        {"drum strokes: bass drum, snare and hi-hat, with lengths, dots, ties and gates",
         "v15 k8 s8. h16 q4 s4&s4 [kh]8 K",
         {{0, 240, 36, 127, true},
          {240, 360, 38, 127, true},
          {600, 120, 42, 127, true},
          {720, 720, 38, 127, true},
          {1680, 120, 36, 127, true},
          {1680, 120, 42, 127, true},
          {1920, 240, 36, 127, true}},
         {}},
        {"a double-byte character outside a comment is one unknown command",
         "\x82\xA0 c \x82\xA0 \x01",
         {{0, 480, 60}},
         {"\x82\xA0: 2 times, not understood", "\x01: 1 time, not understood"}},
        {"values out of range are held to the range and reported",
         "v20 c q0 c o12 c t2 c",
         {{0, 480, 60, 127}, {480, 60, 60, 127}, {960, 60, 120, 127}, {1440, 60, 120, 127}},
         {"v: 1 time, volume not 0 to 15, held to that range",
          "q: 1 time, gate not 1 to 8, held to that range",
          "o: 1 time, octave not 0 to 9, held to that range",
          "t: 1 time, tempo not 4 to 1000, held to that range"}},
        {"a length of 0 or beyond a tick takes the default length",
         "l8 c0 d3000 e",
         {{0, 240, 60}, {240, 240, 62}, {480, 240, 64}},
         {"c: 1 time, length not 1 to 1920, the default length taken",
          "d: 1 time, length not 1 to 1920, the default length taken"}},
        {"settings without a value stay as they were",
         "l8 l c v q o t c",
         {{0, 240, 60}, {240, 240, 60}},
         {"l: 1 time, no value, left as it was", "v: 1 time, no value, left as it was",
          "q: 1 time, no value, left as it was", "o: 1 time, no value, left as it was",
          "t: 1 time, no value, left as it was"}},
        {"a pitch outside the MIDI notes takes its time unplayed",
         "o9 b c <<<<<<<<<<< c o4 c",
         {{480, 480, 120}, {1440, 480, 60}},
         {"b: 1 time, pitch outside MIDI notes 0 to 127, not played",
          "c: 1 time, pitch outside MIDI notes 0 to 127, not played"}},
        {"a tie with nothing before it",
         "& r & c",
         {{480, 480, 60}},
         {"&: 2 times, no note before it to tie, ignored"}},
        {"an open comment ends the part",
         "c /* d e",
         {{0, 480, 60}},
         {"/*: 1 time, comment not closed, the rest of the part skipped"}},
        {"a lone slash is an unknown command",
         "c / d",
         {{0, 480, 60}, {480, 480, 62}},
         {"/: 1 time, not understood"}},
    };
    // The checks in this loop are EXPECT, not ASSERT, so a failing row is reported by name and the
    // rows after it still run.
    for (const Snippet& s : table) {
        const Performance p = one_part(s.text);
        std::vector<NoteEvent> expected;
        for (const Ev& e : s.events) {
            // The part is 1 because one_part is called with its default. Braces refuse to narrow
            // an int variable to a byte, so the casts are needed; the table must keep pitch and
            // velocity within 0 to 255, or they would wrap here unnoticed.
            expected.push_back(NoteEvent{e.start, e.duration, 1, static_cast<std::uint8_t>(e.pitch),
                                         static_cast<std::uint8_t>(e.velocity), e.stroke});
        }
        EXPECT_EQ(p.notes, expected) << s.name;
        EXPECT_EQ(remark_lines(p), s.remarks) << s.name;
    }
}

// Parts 3 and 8 are filled and the rest left empty, so an event numbered by its place among the
// filled parts, 1 and 2, would fail here.
TEST(MacroReader, PartsKeepTheirNumbersAndTheLongestSetsTheEnd) {
    std::array<std::string_view, 8> parts{};
    parts[2] = "c2";
    // The whole rest takes ticks 0 to 1920, d sounds from 1920 to 2400, and the last quarter rest
    // carries the part on to 2880, past the 960 of part 3.
    parts[7] = "r1 d4 r4";
    const Performance p = ogt::mml::perform(parts);
    // The third field is the part. Notes of the parts come in one list, part 3 before part 8.
    EXPECT_EQ(p.notes, (std::vector<NoteEvent>{{0, 960, 3, 60, 68}, {1920, 480, 8, 62, 68}}));
    EXPECT_EQ(p.end_tick, 2880); // the trailing rest counts
}

// Tempo settings are gathered from separate parts by tick, so the result must not depend on a part
// having notes or settings where another changes the tempo.
TEST(MacroReader, TempoChangesFromEveryPartInTimeOrder) {
    std::array<std::string_view, 8> parts{};
    // Part 1 sets 132 at the start and 96 at bar 2; part 2 sets 150 at bar 3. At bar 4 both
    // set a tempo, part 2 twice: the last of the later part counts. At bar 5 part 2's 80
    // wins again, and as it is the tempo in force, no change is made there.
    parts[0] = "t132 c1 t96 c1 c1 t100 c1 t60";
    // Here t150 falls at tick 3840, t70 and t80 both at 5760, and the final t80 at 7680, after the
    // last note. Part 1 sets 60 at 7680, so a merge that let the earlier part win would add a
    // fifth change.
    parts[1] = "t132 c1 c1 t150 c1 t70 t80 c1 t80";
    const Performance p = ogt::mml::perform(parts);
    EXPECT_EQ(p.tempos, (std::vector<TempoChange>{{0, 132}, {1920, 96}, {3840, 150}, {5760, 80}}));
    // A bar at 96 quarters a minute, then one at 150.
    EXPECT_DOUBLE_EQ(p.seconds_at(5760) - p.seconds_at(1920), 4 * 60.0 / 96 + 4 * 60.0 / 150);
}

// The list of tempos is not left empty: it holds 120 at tick 0. Two whole notes are eight quarters
// of half a second, 4 seconds.
TEST(MacroReader, NoTempoGivenIs120) {
    const Performance p = one_part("c1 c1");
    EXPECT_EQ(p.tempos, (std::vector<TempoChange>{{0, 120}}));
    EXPECT_DOUBLE_EQ(p.seconds_at(p.end_tick), 4.0);
}

// The same unknown command in parts 1 and 4 gives one remark with the counts added, 1 + 2 = 3, and
// it keeps the number of the part where it came up first.
TEST(MacroReader, RemarksCountOverAllPartsOnce) {
    std::array<std::string_view, 8> parts{};
    parts[0] = "@1 c";
    parts[3] = "@2 @3 d";
    const Performance p = ogt::mml::perform(parts);
    // ASSERT, because the lines below index the first remark and must not run on an empty list.
    ASSERT_EQ(p.remarks.size(), 1U);
    EXPECT_EQ(ogt::mml::remark_text(p.remarks[0]), "@: 3 times, not understood");
    EXPECT_EQ(p.remarks[0].first_part, 1U);
}

// The first number has 20 digits and does not fit in 64 bits. The l value has many digits too, but
// is just 8 after its leading zeros.
TEST(MacroReader, HugeNumbersDoNotOverflow) {
    const Performance p = one_part("c99999999999999999999 o99999999999999 c l000000000000008 d");
    // With o held to 9 the second c is 12 * 10 = 120 and the d after it 122, both within 127, so
    // three events remain.
    ASSERT_EQ(p.notes.size(), 3U); // o is held to 9, where c is still a MIDI note
    EXPECT_EQ(p.notes[1].pitch, 120);
}

TEST(MacroReader, SampleTunesReadWithoutRemarksAndEachPartTakesItsWrittenLength) {
    // Where each part ends, in quarter notes: the chords, the drum strokes and the notes take
    // the lengths the tunes give them (a part read with a command skipped ends early).
    const std::vector<std::tuple<const char*, ogt::samples::ScoreParts, std::array<int, 8>>> tunes{
        {"march", ogt::samples::first_tune(), {49, 20, 36, 16, 24, 0, 0, 28}},
        {"waltz", ogt::samples::second_tune(), {30, 48, 20, 12, 0, 0, 0, 32}},
    };
    // Each tune is read twice: as a whole for remarks and tempo conflicts, then part by part,
    // since the end of the whole tune would hide a shorter part that stops early.
    for (const auto& [name, parts, quarters] : tunes) {
        const Performance p = ogt::mml::perform(ogt::test::views(parts));
        EXPECT_EQ(remark_lines(p), std::vector<std::string>{}) << name;
        EXPECT_TRUE(p.tempo_conflicts.empty()) << name;
        for (std::size_t n = 0; n < 8; ++n) {
            // read_part needs a receiver for its notes; this test looks at the end tick alone. A
            // new receiver is made for each part.
            ogt::test::CountingNotes ignored;
            const auto reading = ogt::mml::read_part(parts[n], n + 1, ignored);
            // The table is in quarters, so 49 stands for 49 * 480 = 23520 ticks. Unused parts are
            // listed as 0 and must end at tick 0.
            EXPECT_EQ(reading.end_tick, quarters[n] * ogt::mml::TICKS_PER_QUARTER)
                << name << " part " << n + 1;
        }
    }
}

// The tempo as the tune plays it: one for all parts, and where parts disagree at one time, the
// last of them, with a line that says so.
TEST(MacroReader, TempoCasesAndTheirConflicts) {
    struct TempoCase {
        const char* name;
        // Parts left out of a row's braces are empty views, so a row lists its parts from 1 up to
        // the last it needs.
        std::array<std::string_view, 8> parts;
        std::vector<TempoChange> tempos;
        std::vector<std::string> lines;
    };
    // A conflict needs two parts to set different tempi at one tick. In the third row t90 at 1920
    // stands alone, so it is a change and gives no line. The time in a line follows the tempo in
    // force: four quarters at 60 put tick 1920 at 0:04.
    const std::vector<TempoCase> table{
        {"one part sets it for all", {"t100 c1", "c1 c1"}, {{0, 100}}, {}},
        {"all parts set the same", {"t132 c", "t132 d", "t132 e"}, {{0, 132}}, {}},
        {"the last part that sets a tempo at a time plays",
         {"t100 c1 t90 c1", "t132 c1 c1", "t132 c1"},
         {{0, 132}, {1920, 90}},
         {"part 1 sets t100 at 0:00, part 2 t132, part 3 t132: t132 plays"}},
        {"a part's last setting at a time is its own", {"t100 t132 c", "t132 d"}, {{0, 132}}, {}},
        {"conflicts later in the tune are timed through the tempo in force",
         {"t60 c1 t80 c1", "r1 t90 c1"},
         {{0, 60}, {1920, 90}},
         {"part 1 sets t80 at 0:04, part 2 t90: t90 plays"}},
        {"a tempo out of range is held to it before it is compared",
         {"t2000 c", "t1000 c"},
         {{0, 1000}},
         {}},
    };
    for (const TempoCase& c : table) {
        const Performance p = ogt::mml::perform(c.parts);
        EXPECT_EQ(p.tempos, c.tempos) << c.name;
        EXPECT_EQ(ogt::mml::tempo_conflict_lines(p), c.lines) << c.name;
    }
}

// Both parts set a tempo at each of 20 bars, always 100 against 120. Part 2 wins throughout, so
// the tempo stays at 120 after the first bar, yet the disagreement counts each time.
TEST(MacroReader, ManyTempoConflictsAreCountedBeyondTheFirstFew) {
    std::string a;
    std::string b;
    for (int bar = 0; bar < 20; ++bar) {
        a += "t100 c1 ";
        b += "t120 c1 ";
    }
    const Performance p = ogt::mml::perform({a, b});
    EXPECT_EQ(p.tempo_conflict_count, 20U);
    const auto lines = ogt::mml::tempo_conflict_lines(p);
    // One line for each conflict kept plus one that sums up the rest. The 12 in the last line is
    // 20 less the number kept, so it changes with TEMPO_CONFLICTS_KEPT.
    ASSERT_EQ(lines.size(), ogt::mml::TEMPO_CONFLICTS_KEPT + 1);
    // The second conflict is one bar in: four quarters at the winning 120 last 2 seconds. At the
    // losing 100 it would read 2.4 seconds.
    EXPECT_EQ(lines[1], "part 1 sets t100 at 0:02, part 2 t120: t120 plays");
    EXPECT_EQ(lines.back(), "parts set different tempi at 12 more times");
}

} // namespace
