// The importer in-process: the lengths it writes, one part's text with its ties at bar lines
// and tempo changes, and whole files of notes read back by the music macro reader: voices
// of chords, the lines of one channel each kept in a part, notes that find no part, parts
// shared among tracks, the tempo map, rounding from each note's own tick, and the part limit.
#include "mml/importer.hpp"
#include "mml/macro_reader.hpp"
#include "mml/midi_reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <variant>

namespace {

using namespace ogt::mml;

TEST(LengthText, EachNoteValueAsTheDialectWritesIt) {
    const struct {
        int grid;
        std::int64_t steps;
        const char* text;
    } cases[] = {
        // whole to 1/64, dotted, double dotted
        {192, 192, "1"},
        {192, 96, "2"},
        {192, 48, "4"},
        {192, 24, "8"},
        {192, 12, "16"},
        {192, 6, "32"},
        {192, 3, "64"},
        {192, 288, "1."},
        {192, 144, "2."},
        {192, 72, "4."},
        {192, 36, "8."},
        {192, 9, "32."},
        {192, 84, "4.."},
        {192, 42, "8.."},
        // triplets of 1/4, 1/8, 1/16, 1/32, and one step
        {192, 32, "6"},
        {192, 16, "12"},
        {192, 8, "24"},
        {192, 4, "48"},
        {192, 1, "192"},
        // sums, longest first; past two whole notes, whole notes tied
        {192, 5, "64&96"},
        {192, 200, "1&24"},
        {192, 100, "2&48"},
        {192, 384, "1&1"},
        {192, 400, "1&1&12"},
        {192, 190, "2..&12&32"},
        // other grids: 1/16 as the step, and quintuplets on a grid of 160
        {16, 1, "16"},
        {16, 3, "8."},
        {16, 5, "4&16"},
        {160, 32, "5"},
        {160, 16, "10"},
        {160, 40, "4"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(length_text(c.grid, c.steps), c.text) << c.grid << " " << c.steps;
    }
}

// Notes of a part as the music macro reader plays its text.
std::vector<NoteEvent> played_part(const std::string& text, PartReading* reading = nullptr) {
    struct Collect final : NoteSink {
        std::vector<NoteEvent> notes;
        void note(const NoteEvent& e) override { notes.push_back(e); }
    } c;
    PartReading r = read_part(text, 1, c);
    EXPECT_TRUE(r.remarks.empty()) << text << ": " << remark_text(r.remarks[0]);
    if (reading != nullptr) {
        *reading = std::move(r);
    }
    return c.notes;
}

// The tempo changes a part sets, tick and tempo.
std::vector<TempoChange> tempos_of(const PartReading& reading) {
    std::vector<TempoChange> tempos;
    for (const TempoSetting& t : reading.tempos) {
        tempos.push_back({t.tick, t.quarters_per_minute});
    }
    return tempos;
}

TEST(WritePart, TiesAtBarLinesAndTempoChanges) {
    // 4/4 on the default grid (a bar of 192 steps), a tempo change inside a note, a rest, a
    // B below a C written "c-" to save an octave change, and the ends of the MIDI range.
    GridTune tune;
    tune.tempos = {{0, 120}, {216, 90}};
    tune.meters = {{0, 192, 1}};
    tune.end = 576;
    const std::vector<GridNote> notes{{0, 48, 60, 10},    {48, 96, 64, 10},   {96, 240, 79, 10},
                                      {288, 336, 59, 12}, {336, 384, 60, 12}, {384, 432, 47, 12},
                                      {432, 576, 127, 12}};
    const std::optional<std::string> text = write_part(tune, notes, 1000);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "t120 v10 o4 l4 ce>g2& g8&t90g8rv12<c-c o2bo9g2.");
    PartReading reading;
    const std::vector<NoteEvent> played = played_part(*text, &reading);
    ASSERT_EQ(played.size(), notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        EXPECT_EQ(played[i].start, notes[i].start * 10) << i;
        EXPECT_EQ(played[i].duration, (notes[i].end - notes[i].start) * 10) << i;
        EXPECT_EQ(played[i].pitch, notes[i].pitch) << i;
        EXPECT_EQ(played[i].velocity, (127 * notes[i].volume + 7) / 15) << i;
    }
    EXPECT_EQ(reading.end_tick, 5760);
    EXPECT_EQ(tempos_of(reading), (std::vector<TempoChange>{{0, 120}, {2160, 90}}));
}

TEST(WritePart, BarsOfTheMeterAndTheDefaultLength) {
    // 3/4 from the start, 6/8 from step 288 (bars of 144 and then 144 steps again), eighths
    // most of the time: l8. Below o0 c the flats go on.
    GridTune tune;
    tune.tempos = {{0, 100}};
    tune.meters = {{0, 144, 1}, {288, 144, 1}};
    tune.end = 432;
    std::vector<GridNote> notes;
    for (std::int64_t s = 0; s < 432; s += 24) {
        notes.push_back({s, s + 24, static_cast<std::uint8_t>(s < 288 ? 72 : 10), 8});
    }
    const std::optional<std::string> text = write_part(tune, notes, 1000);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "t100 v8 o5 l8 cccccc cccccc o0c--c--c--c--c--c--");
    EXPECT_EQ(played_part(*text).size(), notes.size());
}

TEST(WritePart, GivesUpPastTheLimit) {
    GridTune tune;
    tune.tempos = {{0, 120}};
    tune.meters = {{0, 192, 1}};
    tune.end = 192 * 100;
    const std::vector<GridNote> one{{0, 1, 60, 8}};
    EXPECT_FALSE(write_part(tune, one, 100));
    const std::optional<std::string> text = write_part(tune, one, 1000);
    ASSERT_TRUE(text);
    EXPECT_LT(text->size(), 250U);
}

MidiNote note(std::int64_t start, std::int64_t end, int pitch, int track = 0, int channel = 0,
              int velocity = 100) {
    return MidiNote{start,
                    end,
                    static_cast<std::uint16_t>(track),
                    static_cast<std::uint8_t>(channel),
                    static_cast<std::uint8_t>(pitch),
                    static_cast<std::uint8_t>(velocity)};
}

MidiReading midi_of(int tpq, std::vector<MidiNote> notes, std::vector<MidiTempo> tempos = {},
                    std::int64_t end_tick = 0) {
    MidiReading m;
    m.format = 1;
    m.ticks_per_quarter = tpq;
    m.notes = std::move(notes);
    m.tempos = std::move(tempos);
    for (const MidiNote& n : m.notes) {
        m.track_count = std::max<std::size_t>(m.track_count, n.track + 1U);
        end_tick = std::max(end_tick, n.end);
    }
    m.end_tick = end_tick;
    return m;
}

Imported import_ok(const MidiReading& m, ImportOptions o = {}) {
    auto r = import_midi(m, o);
    if (const auto* e = std::get_if<ImportError>(&r)) {
        ADD_FAILURE() << e->message;
        return {};
    }
    return std::get<Imported>(std::move(r));
}

// Each part's notes as (start, end, pitch) in steps of the default grid.
using Line = std::vector<std::array<std::int64_t, 3>>;
std::vector<Line> lines_of(const Imported& imported) {
    std::vector<Line> lines;
    for (const std::string& part : imported.parts) {
        if (part.empty()) {
            continue;
        }
        Line line;
        for (const NoteEvent& e : played_part(part)) {
            line.push_back({e.start / 10, (e.start + e.duration) / 10, e.pitch});
        }
        lines.push_back(line);
    }
    return lines;
}

TEST(Import, ChordsOverPartsFromTheTopEachVoiceItsLine) {
    // 96 ticks a quarter: a step of the default grid is 2 ticks. C E G, then D F A, then a
    // chord of two and a single note: each goes to the free voice nearest its pitch.
    const MidiReading m =
        midi_of(96, {note(0, 192, 60), note(0, 192, 64), note(0, 192, 67), note(192, 384, 62),
                     note(192, 384, 65), note(192, 384, 69), note(384, 480, 79), note(384, 480, 60),
                     note(480, 576, 77), note(576, 672, 62)});
    const Imported imported = import_ok(m);
    const std::vector<Line> expected{
        {{0, 96, 67}, {96, 192, 69}, {192, 240, 79}, {240, 288, 77}},
        {{0, 96, 64}, {96, 192, 65}},
        {{0, 96, 60}, {96, 192, 62}, {192, 240, 60}, {288, 336, 62}},
    };
    EXPECT_EQ(lines_of(imported), expected);
    EXPECT_EQ(imported.report.written, 10U);
    EXPECT_TRUE(imported.report.left_out.empty());
    ASSERT_EQ(imported.report.parts.size(), 3U);
    EXPECT_EQ(imported.report.parts[2].voice, 3U);
}

// Lines on one channel, each note {start, end, pitch} in eighths: the import must give each
// line a part of its own, in the order the lines are given (the first to start, or the
// higher, first).
struct Lines {
    const char* name;
    std::vector<Line> lines;
};

// Lines in eighths as lines in steps of the default grid, 24 an eighth.
std::vector<Line> in_steps(const std::vector<Line>& lines) {
    std::vector<Line> stepped;
    for (const Line& line : lines) {
        stepped.emplace_back();
        for (const auto& [start, end, pitch] : line) {
            stepped.back().push_back({start * 24, end * 24, pitch});
        }
    }
    return stepped;
}

void expect_lines_kept(const Lines& c) {
    constexpr std::int64_t EIGHTH_TICKS = 48; // at 96 ticks a quarter
    std::vector<MidiNote> notes;
    for (const Line& line : c.lines) {
        for (const auto& [start, end, pitch] : line) {
            notes.push_back(
                note(start * EIGHTH_TICKS, end * EIGHTH_TICKS, static_cast<int>(pitch)));
        }
    }
    std::stable_sort(notes.begin(), notes.end(),
                     [](const MidiNote& a, const MidiNote& b) { return a.start < b.start; });
    EXPECT_EQ(lines_of(import_ok(midi_of(96, notes))), in_steps(c.lines)) << c.name;
}

TEST(Import, EachLineOfAChannelKeepsItsPart) {
    const Lines cases[] = {
        {"the melody leaps down towards where the lower line last stood while it rests",
         {{{0, 2, 76},
           {2, 4, 74},
           {4, 6, 72},
           {6, 8, 71},
           {8, 10, 65},
           {10, 12, 67},
           {12, 14, 69},
           {14, 16, 71},
           {16, 24, 72}},
          {{0, 4, 60}, {16, 24, 57}}}},
        {"a line goes on legato past the last note of a line idle for bars",
         {{{0, 2, 72},
           {2, 4, 71},
           {4, 6, 69},
           {6, 8, 67},
           {8, 10, 65},
           {10, 12, 64},
           {12, 14, 62},
           {14, 16, 60},
           {16, 18, 59},
           {18, 24, 60}},
          {{0, 2, 59}, {2, 4, 60}, {4, 6, 62}, {6, 8, 61}}}},
        {"a chord of three: its third voice does not draw the lower line afterwards",
         {{{0, 2, 72},
           {2, 4, 74},
           {4, 6, 76},
           {6, 8, 74},
           {8, 12, 77},
           {12, 14, 76},
           {14, 16, 74},
           {16, 18, 72},
           {18, 20, 71}},
          {{0, 4, 64}, {4, 8, 65}, {8, 12, 67}, {12, 16, 62}, {16, 20, 60}},
          {{8, 12, 60}}}},
        {"the upper line dips below the lower one for a note",
         {{{0, 2, 72}, {2, 4, 74}, {4, 6, 72}, {6, 8, 63}, {8, 12, 71}, {12, 16, 72}},
          {{0, 4, 64}, {4, 8, 65}, {8, 12, 62}, {12, 16, 60}}}},
        {"the lower line comes in again nearer where the upper one stopped, and the upper one's "
         "return shows it",
         {{{0, 2, 72}, {2, 4, 71}, {4, 6, 69}, {6, 8, 67}, {10, 12, 69}, {12, 16, 71}},
          {{0, 2, 60}, {2, 4, 62}, {8, 12, 65}, {12, 16, 60}}}},
        // Not a change of part: a line that rests comes in again where it left off, as the
        // other stops.
        {"the lower line comes in again near its last note as the upper one stops",
         {{{0, 2, 72}, {2, 4, 71}, {4, 6, 69}, {6, 8, 67}, {10, 12, 69}, {12, 16, 71}},
          {{0, 2, 60}, {2, 4, 62}, {8, 12, 62}, {12, 16, 60}}}},
    };
    for (const Lines& c : cases) {
        expect_lines_kept(c);
    }
}

// A line as (pitch, eighths) from eighth `at` on; a pitch of 0 is a rest.
Line line_of(std::initializer_list<std::pair<int, std::int64_t>> notes, std::int64_t at = 0) {
    Line line;
    for (const auto& [pitch, eighths] : notes) {
        if (pitch != 0) {
            line.push_back({at, at + eighths, pitch});
        }
        at += eighths;
    }
    return line;
}

// The lines as a sequencer saves one staff of two voices: one format 0 track on channel 1 at
// 480 ticks a quarter, a tempo and 4/4 first, the ends of notes before the starts at one tick
// (as note-ons of velocity 0, under running status).
std::vector<std::uint8_t> one_channel_file(const std::vector<Line>& lines) {
    constexpr std::int64_t EIGHTH = 240;
    std::vector<std::array<std::int64_t, 3>> events; // tick, on, pitch
    for (const Line& line : lines) {
        for (const auto& [start, end, pitch] : line) {
            events.push_back({start * EIGHTH, 1, pitch});
            events.push_back({end * EIGHTH, 0, pitch});
        }
    }
    std::sort(events.begin(), events.end());
    std::vector<std::uint8_t> body{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // 120 a minute
                                   0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08};
    std::int64_t now = 0;
    bool status = false;
    for (const auto& [tick, on, pitch] : events) {
        auto delta = static_cast<std::uint32_t>(tick - now);
        now = tick;
        std::uint8_t groups[4];
        int n = 0;
        do {
            groups[n++] = static_cast<std::uint8_t>(delta & 0x7F);
            delta >>= 7;
        } while (delta != 0);
        while (n-- > 0) {
            body.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
        }
        if (!status) {
            body.push_back(0x90);
            status = true;
        }
        body.push_back(static_cast<std::uint8_t>(pitch));
        body.push_back(on != 0 ? 80 : 0);
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<std::uint8_t> file{'M', 'T', 'h', 'd',  0,    0,   0,   6,   0,
                                   0,   0,   1,   0x01, 0xE0, 'M', 'T', 'r', 'k'};
    for (int shift = 24; shift >= 0; shift -= 8) {
        file.push_back(static_cast<std::uint8_t>(body.size() >> shift));
    }
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

TEST(Import, TwoVoicesOfAStaffEachInAPartOfItsOwn) {
    // Eight bars of two voices: the lower one rests for a bar while the upper leaps down
    // towards where it stood, comes in again low, the upper dips under it for an eighth, and
    // a chord of three ends the piece.
    const Line upper = line_of({{67, 2}, {72, 2}, {71, 1}, {72, 1}, {74, 2}, // bar 1
                                {76, 2}, {74, 1}, {72, 1}, {71, 2}, {67, 2}, //
                                {69, 1}, {71, 1}, {72, 1}, {74, 1}, {76, 4}, //
                                {77, 2}, {76, 2}, {74, 2}, {72, 2},          //
                                {71, 2}, {69, 2}, {64, 2}, {65, 2},          // bar 5
                                {67, 2}, {69, 2}, {71, 2}, {72, 2},          //
                                {74, 2}, {72, 2}, {67, 1}, {64, 1}, {71, 2}, //
                                {72, 8}});
    const Line lower = line_of({{60, 4}, {64, 4},                                              //
                                {65, 4}, {62, 2}, {0, 2},  {0, 4},  {60, 2}, {62, 2},          //
                                {64, 2}, {62, 2}, {60, 4}, {0, 8},                             //
                                {0, 4},  {55, 2}, {57, 2}, {59, 2}, {62, 2}, {65, 2}, {64, 2}, //
                                {64, 8}});
    const Line third = line_of({{55, 8}}, 56);
    const std::vector<std::uint8_t> file = one_channel_file({upper, lower, third});
    const auto reading = read_midi(file);
    ASSERT_TRUE(std::holds_alternative<MidiReading>(reading));
    const Imported imported = import_ok(std::get<MidiReading>(reading));
    EXPECT_EQ(lines_of(imported), in_steps({upper, lower, third}));
    EXPECT_TRUE(imported.report.left_out.empty());
}

TEST(Import, NotesThatFindNoPartAreLeftOutAndNamed) {
    // A chord of nine: the highest and lowest stay, then from the top down; the second lowest
    // is left out. With two parts, a chord of three keeps its outer notes.
    std::vector<MidiNote> nine;
    for (int k = 0; k < 9; ++k) {
        nine.push_back(note(96, 192, 60 + 2 * k));
    }
    const MidiReading chord = midi_of(96, nine);
    const Imported full = import_ok(chord);
    EXPECT_EQ(lines_of(full).size(), 8U);
    ASSERT_EQ(full.report.left_out.size(), 1U);
    EXPECT_EQ(NotePlaces(chord)(full.report.left_out[0]), (NotePlace{96, 0.5, 0, 0, 62}));

    ImportOptions two;
    two.parts = 2;
    const MidiReading three = midi_of(96, {note(0, 96, 60), note(0, 96, 64), note(0, 96, 67)});
    const Imported narrow = import_ok(three, two);
    EXPECT_EQ(lines_of(narrow), (std::vector<Line>{{{0, 48, 67}}, {{0, 48, 60}}}));
    ASSERT_EQ(narrow.report.left_out.size(), 1U);
    EXPECT_EQ(three.notes[narrow.report.left_out[0]].pitch, 64);
}

TEST(Import, MergeCutsTheNearestSoundingNote) {
    // One part, two notes that overlap: left out by default, the first cut short with merge.
    const MidiReading m = midi_of(96, {note(0, 192, 60), note(96, 288, 64), note(96, 288, 40)});
    ImportOptions one;
    one.parts = 1;
    const Imported plain = import_ok(m, one);
    EXPECT_EQ(lines_of(plain), (std::vector<Line>{{{0, 96, 60}}}));
    EXPECT_EQ(plain.report.left_out.size(), 2U);

    one.merge = true;
    const Imported merged = import_ok(m, one);
    // 64 takes the part and cuts 60 short; 40 starts with it and finds nothing to cut.
    EXPECT_EQ(lines_of(merged), (std::vector<Line>{{{0, 48, 60}, {48, 144, 64}}}));
    EXPECT_EQ(merged.report.cut.count, 1U);
    ASSERT_EQ(merged.report.left_out.size(), 1U);
    EXPECT_EQ(m.notes[merged.report.left_out[0]].pitch, 40);
}

TEST(Import, PartsSharedAmongTracksByTheNotesTheyPlace) {
    // Three parts for four voices: track 1 ten notes, track 2 three, track 3 five chords of
    // two. Track 1 gets one part, track 3 two; track 2 none, and says so.
    std::vector<MidiNote> notes;
    for (int k = 0; k < 10; ++k) {
        notes.push_back(note(48 * k, 48 * k + 48, 72, 0));
    }
    for (int k = 0; k < 3; ++k) {
        notes.push_back(note(96 * k, 96 * k + 96, 55, 1));
    }
    for (int k = 0; k < 5; ++k) {
        notes.push_back(note(96 * k, 96 * k + 96, 48, 2, 3));
        notes.push_back(note(96 * k, 96 * k + 96, 43, 2, 3));
    }
    ImportOptions three;
    three.parts = 3;
    const Imported shared = import_ok(midi_of(96, notes), three);
    ASSERT_EQ(shared.report.parts.size(), 3U);
    EXPECT_EQ(shared.report.parts[0].track, 0U);
    EXPECT_EQ(shared.report.parts[1].track, 2U);
    EXPECT_EQ(shared.report.parts[1].channel, 3U);
    EXPECT_EQ(shared.report.parts[2].voice, 2U);
    ASSERT_EQ(shared.report.groups_left_out.size(), 1U);
    EXPECT_EQ(shared.report.groups_left_out[0].track, 1U);
    EXPECT_EQ(shared.report.groups_left_out[0].notes, 3U);
    EXPECT_EQ(shared.report.left_out.size(), 3U);

    // With merge, track 2 joins track 3, nearest in pitch, and its notes cut theirs short.
    three.merge = true;
    const Imported merged = import_ok(midi_of(96, notes), three);
    EXPECT_TRUE(merged.report.groups_left_out.empty());
    EXPECT_EQ(merged.report.written + merged.report.left_out.size(), notes.size());
}

TEST(Import, EveryPartEndsWhereTheFileEnds) {
    // Two tracks of different lengths, a chord in one, the file's end of track later still.
    const MidiReading m = midi_of(384,
                                  {note(0, 384, 60, 0), note(0, 384, 67, 0), note(384, 1536, 64, 0),
                                   note(0, 3 * 384 + 128, 48, 1)},
                                  {}, 16 * 384);
    const Imported imported = import_ok(m);
    std::size_t parts = 0;
    for (const std::string& part : imported.parts) {
        if (part.empty()) {
            continue;
        }
        ++parts;
        PartReading reading;
        played_part(part, &reading);
        EXPECT_EQ(reading.end_tick, 4 * TICKS_PER_WHOLE) << part;
    }
    EXPECT_EQ(parts, 3U);
    EXPECT_EQ(imported.report.end_step, 4 * 192);
}

TEST(Import, TempoMapInEveryPart) {
    // 480 ticks a quarter. Tempo 100 inside a note of part 1 and a rest of part 2, then 126
    // as a writer rounds it to the microsecond (not reported), 127.66 (rounded to 128,
    // reported), 1200 (held to 1000), and one off the grid.
    const MidiReading m =
        midi_of(480, {note(0, 1920, 60, 0), note(960, 1440, 48, 1), note(3840, 4800, 50, 1)},
                {{0, 500000},
                 {720, 600000},
                 {1440, 476190},
                 {1920, 470000},
                 {2880, 50000},
                 {3843, 500000}});
    const Imported imported = import_ok(m);
    const std::vector<TempoChange> tempos{{0, 120},    {720, 100},   {1440, 126},
                                          {1920, 128}, {2880, 1000}, {3840, 120}};
    for (const std::string& part : imported.parts) {
        if (!part.empty()) {
            PartReading reading;
            played_part(part, &reading);
            EXPECT_EQ(tempos_of(reading), tempos) << part;
        }
    }
    EXPECT_EQ(imported.report.tempos, 6U);
    EXPECT_EQ(imported.report.tempos_rounded, 1U);
    EXPECT_EQ(imported.report.tempos_held, 1U);
    EXPECT_EQ(imported.report.tempos_moved, 1U);
}

TEST(Import, EachNoteRoundedFromItsOwnTick) {
    // 480 ticks a quarter, 10 ticks a step: a hundred notes of 11 ticks back to back end up
    // where their own ticks round to, with no drift from a sum of rounded lengths. Notes a
    // quarter of a step or more off the grid are reported, and one of 3 ticks gets a step.
    std::vector<MidiNote> notes;
    for (int k = 0; k < 100; ++k) {
        notes.push_back(note(11 * k, 11 * k + 11, 60 + k % 2));
    }
    notes.push_back(note(2000, 2003, 72, 1));
    const Imported imported = import_ok(midi_of(480, notes));
    const std::vector<Line> lines = lines_of(imported);
    ASSERT_EQ(lines.size(), 2U);
    ASSERT_EQ(lines[0].size(), 100U);
    for (std::int64_t k = 0; k < 100; ++k) {
        EXPECT_EQ(lines[0][static_cast<std::size_t>(k)][0], (11 * k + 5) / 10) << k;
    }
    EXPECT_EQ(lines[1], (Line{{200, 201, 72}}));
    // Off by 0.3 of a step or more: a start or end 3 to 7 ticks past a step, six notes in ten.
    EXPECT_EQ(imported.report.moved.count, 60U);
    EXPECT_DOUBLE_EQ(imported.report.moved.most_steps, 0.5);
    EXPECT_EQ(imported.report.lengthened.count, 1U);
    EXPECT_EQ(imported.report.lengthened.first->pitch, 72);
}

TEST(Import, TheDrumChannelAsStrokes) {
    // Channel 10: bass drum and closed hi-hat together, snare and crash together (the crash
    // struck as the hi-hat), a tom (as the snare), two bass drums at once (35 and 36). Strokes
    // together last as the longest of them, to the next stroke at the most; a melody beside
    // them on channel 1 makes the tune longer. The short strokes take a gate (3/8 of an
    // eighth, 1/8 of a quarter): fewer characters than their rests.
    const int drums = MIDI_DRUM_CHANNEL;
    const MidiReading m =
        midi_of(96, {note(0, 24, 36, 0, drums, 100), note(0, 300, 42, 0, drums, 60),
                     note(96, 120, 38, 0, drums, 100), note(96, 200, 49, 0, drums, 110),
                     note(192, 210, 45, 0, drums, 90), note(288, 300, 35, 0, drums, 100),
                     note(288, 300, 36, 0, drums, 100), note(0, 384, 64, 1, 0, 100)});
    const Imported imported = import_ok(m);
    EXPECT_EQ(imported.parts[0], "t120 v12 l4 [kh]v13[sh]v11q3s8r8v12q1k");
    PartReading reading;
    const std::vector<NoteEvent> played = played_part(imported.parts[0], &reading);
    std::vector<std::array<std::int64_t, 3>> strokes;
    for (const NoteEvent& e : played) {
        EXPECT_TRUE(e.stroke);
        strokes.push_back({e.start / 10, (e.start + e.duration) / 10, e.pitch});
    }
    const std::vector<std::array<std::int64_t, 3>> expected{
        {0, 48, 36}, {0, 48, 42}, {48, 96, 38}, {48, 96, 42}, {96, 105, 38}, {144, 150, 36}};
    EXPECT_EQ(strokes, expected);
    EXPECT_EQ(imported.report.drums_struck_as,
              (std::vector<DrumKey>{{35, 'k', 1}, {45, 's', 1}, {49, 'h', 1}}));
    EXPECT_EQ(imported.report.drums_doubled, 1U);
    EXPECT_EQ(imported.report.written, 8U);
    ASSERT_EQ(imported.report.parts.size(), 2U);
    EXPECT_EQ(imported.report.parts[0].notes, 6U);
    EXPECT_EQ(imported.report.parts[0].channel, drums);
}

TEST(Import, VolumeWhereItChanges) {
    const MidiReading m = midi_of(96, {note(0, 96, 60, 0, 0, 127), note(96, 192, 62, 0, 0, 124),
                                       note(192, 288, 64, 0, 0, 60), note(288, 384, 65, 0, 0, 1)});
    const Imported imported = import_ok(m);
    EXPECT_EQ(imported.parts[0], "t120 v15 o4 l4 cdv7ev1f");
}

TEST(Import, APartPastTheLimitIsNamed) {
    std::vector<MidiNote> notes;
    for (int k = 0; k < 40; ++k) {
        notes.push_back(note(24 * k, 24 * k + 24, 60 + k % 12, 0));
        notes.push_back(note(24 * k, 24 * k + 12, 40, 1));
    }
    ImportOptions o;
    o.max_part_length = 60;
    const auto r = import_midi(midi_of(96, notes), o);
    ASSERT_TRUE(std::holds_alternative<ImportError>(r));
    EXPECT_EQ(std::get<ImportError>(r).part, 1U);
    EXPECT_EQ(std::get<ImportError>(r).message,
              "part 1 (track 1, channel 1) needs more than 60 bytes of music macro text, more "
              "than a part can hold");
}

// An import that may consume its reading lets go of the notes of the groups that place all of
// theirs, and reports what an import of the reading left whole reports: the same parts, counts
// and firsts, and the notes left out named from what the reading keeps.
TEST(Import, ConsumingTheReadingChangesNothingReported) {
    const auto melody = [](std::vector<MidiNote>& notes, int track, int channel, int pitch) {
        for (int k = 0; k < 8; ++k) {
            // one note in four a tick off the grid, and one lasting less than a step
            const int start = 48 * k + (k % 4 == 1 ? 1 : 0);
            notes.push_back(
                note(start, k == 5 ? start + 1 : 48 * k + 48, pitch + k % 5, track, channel));
        }
    };
    std::vector<MidiNote> whole_and_chords; // seven melodies, and chords of three for one part
    for (int t = 0; t < 7; ++t) {
        melody(whole_and_chords, t, t, 60 + 2 * t);
    }
    for (int k = 0; k < 4; ++k) {
        for (const int p : {48, 52, 55}) {
            whole_and_chords.push_back(note(96 * k, 96 * k + 96, p + k, 7, 7));
        }
    }
    std::vector<MidiNote> interleaved; // two channels of one track, note by note
    for (int k = 0; k < 8; ++k) {
        interleaved.push_back(note(48 * k, 48 * k + 96, 60 + k, 0, k % 2));
    }
    std::vector<MidiNote> joining; // with merge, track 2 joins track 1 and cuts its notes
    melody(joining, 0, 0, 72);
    melody(joining, 1, 0, 50);
    for (int k = 0; k < 4; ++k) {
        joining.push_back(note(96 * k + 24, 96 * k + 72, 52, 2, 0));
    }
    std::vector<MidiNote> drums; // strokes and a melody, both whole
    for (int k = 0; k < 8; ++k) {
        drums.push_back(note(48 * k, 48 * k + 24, k % 2 == 0 ? 36 : 42, 0, MIDI_DRUM_CHANNEL));
        drums.push_back(note(48 * k, 48 * k + 24, 38, 0, MIDI_DRUM_CHANNEL));
    }
    melody(drums, 1, 0, 64);
    std::vector<MidiNote> backwards; // a reading made by other means, out of order
    melody(backwards, 0, 0, 60);
    std::reverse(backwards.begin(), backwards.end());

    ImportOptions plain;
    ImportOptions one;
    one.parts = 1;
    ImportOptions two_merged;
    two_merged.parts = 2;
    two_merged.merge = true;
    const struct {
        const char* what;
        MidiReading midi;
        ImportOptions options;
        bool cut; // the consumed reading keeps fewer notes
    } cases[] = {
        {"whole melodies, chords left out", midi_of(96, whole_and_chords), plain, true},
        {"channels interleaved", midi_of(96, interleaved), one, false},
        {"joined with merge", midi_of(96, joining), two_merged, true},
        {"drums", midi_of(96, drums), plain, true},
        {"out of order", midi_of(96, backwards), plain, true},
    };
    for (const auto& c : cases) {
        const Imported kept = import_ok(c.midi, c.options);
        MidiReading consumed = c.midi;
        auto result = import_midi_releasing(consumed, c.options);
        ASSERT_TRUE(std::holds_alternative<Imported>(result)) << c.what;
        const Imported& took = std::get<Imported>(result);
        EXPECT_EQ(took.parts, kept.parts) << c.what;
        const ImportReport& a = took.report;
        const ImportReport& b = kept.report;
        EXPECT_EQ(a.notes, b.notes) << c.what;
        EXPECT_EQ(a.written, b.written) << c.what;
        for (const auto& [x, y] :
             {std::pair{&a.moved, &b.moved}, std::pair{&a.lengthened, &b.lengthened},
              std::pair{&a.cut, &b.cut}}) {
            EXPECT_EQ(x->count, y->count) << c.what;
            EXPECT_EQ(x->first, y->first) << c.what;
            EXPECT_EQ(x->most_steps, y->most_steps) << c.what;
        }
        EXPECT_EQ(a.drums_struck_as, b.drums_struck_as) << c.what;
        EXPECT_EQ(a.drums_doubled, b.drums_doubled) << c.what;
        ASSERT_EQ(a.groups_left_out.size(), b.groups_left_out.size()) << c.what;
        for (std::size_t i = 0; i < a.groups_left_out.size(); ++i) {
            EXPECT_EQ(a.groups_left_out[i].track, b.groups_left_out[i].track) << c.what;
            EXPECT_EQ(a.groups_left_out[i].notes, b.groups_left_out[i].notes) << c.what;
        }
        ASSERT_EQ(a.parts.size(), b.parts.size()) << c.what;
        for (std::size_t i = 0; i < a.parts.size(); ++i) {
            EXPECT_EQ(a.parts[i].notes, b.parts[i].notes) << c.what;
            EXPECT_EQ(a.parts[i].bytes, b.parts[i].bytes) << c.what;
        }
        ASSERT_EQ(a.left_out.size(), b.left_out.size()) << c.what;
        for (std::size_t i = 0; i < a.left_out.size(); ++i) {
            EXPECT_EQ(NotePlaces(consumed)(a.left_out[i]), NotePlaces(c.midi)(b.left_out[i]))
                << c.what << ", note left out " << i;
        }
        EXPECT_EQ(consumed.notes.size() < c.midi.notes.size(), c.cut) << c.what;
    }
}

} // namespace
