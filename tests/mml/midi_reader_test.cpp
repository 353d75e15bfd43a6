// The MIDI reader on files typed byte by byte: running status, note-on with velocity 0, the
// tempo map, SMPTE time, chunks and events it passes over, the rule for a key struck again
// while it sounds, and one table of damaged files with the offset and message of each.
#include "mml/midi_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <variant>
#include <vector>

namespace {

using namespace ogt::mml;
using Bytes = std::vector<std::uint8_t>;

// Format 1, two tracks, 96 ticks a quarter: a tempo track, then C4 and D4 a quarter each.
const Bytes SMALL_FILE{
    'M',  'T',  'h',  'd',  0,    0,    0,    6,    0, 1, 0, 2, 0, 0x60, // 0
    'M',  'T',  'r',  'k',  0,    0,    0,    0x0B,                      // 14
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,                            // 120
    0x00, 0xFF, 0x2F, 0x00,                                              //
    'M',  'T',  'r',  'k',  0,    0,    0,    0x12,                      // 33
    0x00, 0x90, 0x3C, 0x64,                                              // 41
    0x60, 0x3C, 0x00,       // running status, velocity 0: the end of C4 at 96
    0x00, 0x3E, 0x50,       // D4 at 96
    0x60, 0x80, 0x3E, 0x40, // a note-off at 192
    0x00, 0xFF, 0x2F, 0x00, // 55
};

// A file of one format-0 track around `body`, at `division`.
Bytes one_track(const Bytes& body, std::uint16_t division = 96) {
    Bytes f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1};
    f.push_back(static_cast<std::uint8_t>(division >> 8));
    f.push_back(static_cast<std::uint8_t>(division));
    const auto n = static_cast<std::uint32_t>(body.size());
    f.insert(f.end(), {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(n >> 24),
                       static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                       static_cast<std::uint8_t>(n)});
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

MidiReading read_ok(const Bytes& file) {
    auto r = read_midi(file);
    if (const auto* e = std::get_if<MidiError>(&r)) {
        ADD_FAILURE() << midi_error_text(*e);
        return {};
    }
    return std::get<MidiReading>(r);
}

TEST(MidiReader, SmallFileOfTwoTracks) {
    const MidiReading r = read_ok(SMALL_FILE);
    EXPECT_EQ(r.format, 1);
    EXPECT_EQ(r.ticks_per_quarter, 96);
    EXPECT_FALSE(r.smpte);
    EXPECT_EQ(r.track_count, 2U);
    const std::vector<MidiNote> notes{{0, 96, 1, 0, 60, 100}, {96, 192, 1, 0, 62, 80}};
    EXPECT_EQ(r.notes, notes);
    EXPECT_EQ(r.tempos, (std::vector<MidiTempo>{{0, 500000}}));
    EXPECT_EQ(r.end_tick, 192);
    EXPECT_EQ(r.restruck + r.unmatched_offs + r.hanging, 0U);
}

TEST(MidiReader, EventsAndChunksPassedOver) {
    // A header of 8 bytes, a chunk of another kind before the track, system exclusive of
    // both kinds, a text, a time signature, program change, pressure and pitch bend, and
    // running status across them; a tempo change and a second time signature mid-track.
    Bytes f{'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0x01, 0xE0, 0xAA, 0xBB, //
            'X', 'Y', 'Z', 'W', 0, 0, 0, 3, 1, 2, 3};
    const Bytes body{
        0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7,          // system exclusive
        0x00, 0xFF, 0x01, 0x02, 'h',  'i',           // a text
        0x00, 0xFF, 0x58, 0x04, 3,    2,    24,   8, // 3/4
        0x00, 0xC1, 0x05,                            // program change, channel 2
        0x00, 0x91, 0x40, 0x70,                      // E4 on channel 2
        0x00, 0xD1, 0x20,                            // channel pressure
        0x00, 0xE1, 0x00, 0x40,                      // pitch bend
        0x00, 0xF7, 0x01, 0x00,                      // an escape
        0x83, 0x60, 0x91, 0x40, 0x00,                // the end at 480
        0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40,    // 1000000 microseconds a quarter
        0x00, 0xFF, 0x58, 0x04, 6,    3,    24,   8, // 6/8
        0x00, 0xB1, 0x07, 0x64,                      // a controller
        0x10, 0x41, 0x20,                            // running status of the controller
        0x00, 0xFF, 0x2F, 0x00,
    };
    const auto n = static_cast<std::uint8_t>(body.size());
    f.insert(f.end(), {'M', 'T', 'r', 'k', 0, 0, 0, n});
    f.insert(f.end(), body.begin(), body.end());
    const MidiReading r = read_ok(f);
    EXPECT_EQ(r.format, 0);
    EXPECT_EQ(r.ticks_per_quarter, 480);
    EXPECT_EQ(r.notes, (std::vector<MidiNote>{{0, 480, 0, 1, 64, 0x70}}));
    EXPECT_EQ(r.tempos, (std::vector<MidiTempo>{{480, 1000000}}));
    EXPECT_EQ(r.meters, (std::vector<MidiMeter>{{0, 3, 2}, {480, 6, 3}}));
    EXPECT_EQ(r.end_tick, 496);
}

TEST(MidiReader, KeyStruckAgainWhileSounding) {
    // C4 on at 0 and again at 10 (the first ends there), two note-offs at 20 and 30 (the
    // second finds nothing sounding), D4 never ended (ended at the end of track, 40).
    const MidiReading r = read_ok(one_track({
        0x00, 0x90, 0x3C, 0x40, //
        0x0A, 0x3C, 0x41,       //
        0x0A, 0x3C, 0x00,       //
        0x0A, 0x80, 0x3C, 0x00, //
        0x00, 0x90, 0x3E, 0x50, //
        0x0A, 0xFF, 0x2F, 0x00,
    }));
    const std::vector<MidiNote> notes{
        {0, 10, 0, 0, 60, 0x40}, {10, 20, 0, 0, 60, 0x41}, {30, 40, 0, 0, 62, 0x50}};
    EXPECT_EQ(r.notes, notes);
    EXPECT_EQ(r.restruck, 1U);
    EXPECT_EQ(r.unmatched_offs, 1U);
    EXPECT_EQ(r.hanging, 1U);
}

TEST(MidiReader, TheSustainPedalHoldsNotesAsHeard) {
    // Pedal down at 0 on channel 1; C4 0 to 10 held to the pedal's release at 40; D4 10 to 20
    // struck again at 30 (the held note ends there); E4 on channel 2 not held; the pedal up,
    // then F4 10 ticks long; the pedal down again and G4 let go, held to the end of track.
    const MidiReading r = read_ok(one_track({
        0x00, 0xB0, 0x40, 0x7F, //
        0x00, 0x90, 0x3C, 0x40, //
        0x00, 0x91, 0x40, 0x40, //
        0x0A, 0x80, 0x3C, 0x00, //
        0x00, 0x81, 0x40, 0x00, //
        0x00, 0x90, 0x3E, 0x40, //
        0x0A, 0x80, 0x3E, 0x00, //
        0x0A, 0x90, 0x3E, 0x41, //
        0x0A, 0x80, 0x3E, 0x00, //
        0x00, 0xB0, 0x40, 0x00, //
        0x00, 0x90, 0x41, 0x40, //
        0x0A, 0x80, 0x41, 0x00, //
        0x00, 0xB0, 0x40, 0x40, //
        0x00, 0x90, 0x43, 0x40, //
        0x0A, 0x80, 0x43, 0x00, //
        0x0A, 0xFF, 0x2F, 0x00,
    }));
    const std::vector<MidiNote> notes{{0, 40, 0, 0, 60, 0x40},  {0, 10, 0, 1, 64, 0x40},
                                      {10, 30, 0, 0, 62, 0x40}, {30, 40, 0, 0, 62, 0x41},
                                      {40, 50, 0, 0, 65, 0x40}, {50, 70, 0, 0, 67, 0x40}};
    EXPECT_EQ(r.notes, notes);
    EXPECT_EQ(r.pedal_held, 3U); // C4, the first D4 and G4; the second D4 ends with its pedal
    EXPECT_EQ(r.hanging, 0U);
}

TEST(MidiReader, TempoChangesOfSeveralTracksInTimeOrder) {
    // Track 1 sets 100 at 0 and 90 at 96, track 2 sets 140 at 48 and 150 at 96: at one tick
    // the later track's comes last, so it counts.
    Bytes f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 0x60};
    const Bytes tracks{
        'M',  'T',  'r',  'k',  0,    0,    0,    0x12,                   //
        0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0,                         // 600000: 100
        0x60, 0xFF, 0x51, 0x03, 0x0A, 0x2C, 0x2B, 0x00, 0xFF, 0x2F, 0x00, // 666667: 90
        'M',  'T',  'r',  'k',  0,    0,    0,    0x12,                   //
        0x30, 0xFF, 0x51, 0x03, 0x06, 0x8A, 0x1C,                         // 428572: 140
        0x30, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80, 0x00, 0xFF, 0x2F, 0x00, // 400000: 150
    };
    f.insert(f.end(), tracks.begin(), tracks.end());
    const MidiReading r = read_ok(f);
    const std::vector<MidiTempo> tempos{{0, 600000}, {48, 428572}, {96, 666667}, {96, 400000}};
    EXPECT_EQ(r.tempos, tempos);
}

TEST(MidiReader, SmpteTimeIsAQuarterNoteASecond) {
    // 25 frames a second, 40 ticks a frame: 1000 ticks a second. Tempo events mean nothing.
    const MidiReading r = read_ok(one_track(
        {
            0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, //
            0x87, 0x68, 0x90, 0x45, 0x40,             // A4 at 1000
            0x83, 0x74, 0x45, 0x00,                   // for half a second
            0x00, 0xFF, 0x2F, 0x00,
        },
        0xE728));
    EXPECT_TRUE(r.smpte);
    EXPECT_EQ(r.ticks_per_quarter, 1000);
    EXPECT_EQ(r.tempos, (std::vector<MidiTempo>{{0, 1000000}}));
    EXPECT_EQ(r.notes, (std::vector<MidiNote>{{1000, 1500, 0, 0, 69, 0x40}}));
}

Bytes changed(Bytes b, std::size_t at, std::uint8_t value) {
    b[at] = value;
    return b;
}
Bytes cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

TEST(MidiReader, DamagedFilesNameTheOffset) {
    const struct {
        const char* name;
        Bytes file;
        MidiError error;
    } cases[] = {
        {"not a MIDI file",
         changed(SMALL_FILE, 0, 'R'),
         {0, "not a Standard MIDI File: it does not begin with \"MThd\""}},
        {"cut inside the header", cut(SMALL_FILE, 6), {6, "the file ends inside the header"}},
        {"cut inside the header's fields",
         cut(SMALL_FILE, 10),
         {4, "a header of 6 bytes runs past the end of the file (10 bytes)"}},
        {"a header too short",
         changed(SMALL_FILE, 7, 5),
         {4, "a header of 5 bytes, shorter than 6"}},
        {"format 2",
         changed(SMALL_FILE, 9, 2),
         {8, "format 2 (independent patterns) is not supported; save the file as format 1"}},
        {"format 7", changed(SMALL_FILE, 9, 7), {8, "format 7 is not a MIDI file format"}},
        {"division 0", changed(SMALL_FILE, 13, 0), {12, "a division of 0 ticks per quarter note"}},
        {"SMPTE drop frame",
         changed(SMALL_FILE, 12, 0xE3),
         {12, "SMPTE time at 29.97 frames a second (drop frame) is not supported; save the file "
              "with ticks per quarter note"}},
        {"SMPTE at 31 frames",
         changed(SMALL_FILE, 12, 0xE1),
         {12, "SMPTE time at 31 frames a second is not a frame rate"}},
        {"SMPTE without ticks",
         changed(changed(SMALL_FILE, 12, 0xE8), 13, 0),
         {13, "SMPTE time with 0 ticks a frame"}},
        {"a track missing", cut(SMALL_FILE, 40), {33, "the file ends after 1 of 2 tracks"}},
        {"a track cut short",
         cut(SMALL_FILE, 50),
         {37, "a chunk of 18 bytes runs past the end of the file (50 bytes)"}},
        {"no end of track",
         changed(SMALL_FILE, 57, 0x01),
         {59, "track 2 ends without an end-of-track event"}},
        {"a delta time of five bytes",
         one_track({0x81, 0x82, 0x83, 0x84, 0x05, 0x90, 0x3C, 0x40}),
         {22, "delta time longer than four bytes"}},
        {"a meta length of five bytes",
         one_track({0x00, 0xFF, 0x01, 0x81, 0x81, 0x81, 0x81, 0x01}),
         {25, "meta event length longer than four bytes"}},
        {"a data byte first",
         one_track({0x00, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}),
         {23, "data byte 0x3C with no status byte before it"}},
        {"a status byte out of place",
         one_track({0x00, 0xF1, 0x00, 0x00, 0xFF, 0x2F, 0x00}),
         {22, "status byte 0xF1 has no place in a MIDI file"}},
        {"a status byte for a data byte",
         one_track({0x00, 0x90, 0x3C, 0x90, 0x00}),
         {25, "status byte 0x90 where a data byte belongs"}},
        {"an event cut by the track's end",
         one_track({0x00, 0x90, 0x3C}),
         {22, "an event runs past the end of track 1"}},
        {"a meta event past the track's end",
         one_track({0x00, 0xFF, 0x01, 0x10, 'a'}),
         {22, "an event of 16 bytes runs past the end of track 1"}},
        {"system exclusive past the track's end",
         one_track({0x00, 0xF0, 0x05, 0x01}),
         {22, "an event of 5 bytes runs past the end of track 1"}},
        {"an absurd time",
         one_track({0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00}, 1),
         {22, "track 1 runs past 16777216 whole notes: a delta time of 268435455 ticks"}},
    };
    for (const auto& c : cases) {
        const auto r = read_midi(c.file);
        ASSERT_TRUE(std::holds_alternative<MidiError>(r)) << c.name;
        EXPECT_EQ(std::get<MidiError>(r), c.error) << c.name;
    }
}

TEST(MidiReader, LooksLikeMidi) {
    EXPECT_TRUE(looks_like_midi(SMALL_FILE));
    EXPECT_FALSE(looks_like_midi(Bytes{'M', 'T', 'h'}));
    EXPECT_FALSE(looks_like_midi(Bytes{'(', 'i', ')', '\r'}));
}

} // namespace
