// The MIDI writer: a small tune as the exact bytes of its file, a wait too long for one delta
// time, and a long score read on threads. midi_external_test.cpp reads files back with outside
// programs.
#include "mml/macro_reader.hpp"
#include "mml/midi_reader.hpp"
#include "mml/midi_writer.hpp"
#include "tests/mml/external.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <tuple>

namespace {

using namespace ogt::mml;
using ogt::test::Bytes;

Performance performance_of(std::initializer_list<std::pair<std::size_t, std::string_view>> parts) {
    std::array<std::string_view, 8> texts{};
    for (const auto& [n, text] : parts) {
        texts[n - 1] = text;
    }
    return perform(texts);
}

TEST(MidiWriter, SmallTuneByteForByte) {
    // Part 1 at tempo 150, part 3 an octave up at half gate; part 2 holds no notes and gets
    // no track but ends last: every track ends where it does (tick 1920).
    const Performance p = performance_of({{1, "t150 v15 c8 r8 d8"}, {2, "r1"}, {3, "o5 q4 c4"}});
    const Bytes expected{
        'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,   1,
        0,    3,    0x01, 0xE0,                                   // format 1, 3 tracks, 480
        'M',  'T',  'r',  'k',  0,    0,    0,    0x14,           //
        0x00, 0xFF, 0x58, 0x04, 4,    2,    24,   8,              // 4/4
        0x00, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80,                 // 400000 us a quarter: 150
        0x8F, 0x00, 0xFF, 0x2F, 0x00,                             // end at 1920
        'M',  'T',  'r',  'k',  0,    0,    0,    0x1F,           //
        0x00, 0xFF, 0x03, 0x06, 'P',  'a',  'r',  't',  ' ', '1', //
        0x00, 0x90, 0x3C, 0x7F,                                   // c on, channel 1
        0x81, 0x70, 0x3C, 0x00,                                   // off at 240, running status
        0x81, 0x70, 0x3E, 0x7F,                                   // d at 480
        0x81, 0x70, 0x3E, 0x00,                                   //
        0x89, 0x30, 0xFF, 0x2F, 0x00,                             // end at 1920
        'M',  'T',  'r',  'k',  0,    0,    0,    0x17,           //
        0x00, 0xFF, 0x03, 0x06, 'P',  'a',  'r',  't',  ' ', '3', //
        0x00, 0x92, 0x48, 0x44,                                   // o5 c, v8, channel 3
        0x81, 0x70, 0x48, 0x00,                                   // off after 240 (q4)
        0x8D, 0x10, 0xFF, 0x2F, 0x00,                             // end at 1920
    };
    EXPECT_EQ(write_midi(p), expected);
}

TEST(MidiWriter, APickupBarGetsATimeSignatureOfItsOwn) {
    // A pickup of a quarter note before 3/4, as notation programs write one: 1/4 at the start,
    // 3/4 where it ends, in time order among the tempo changes before, at and after that
    // point; a tune shorter than its pickup bar still holds all of it.
    const struct {
        const char* name;
        std::string_view text;
        std::uint8_t beats; // of the pickup, in quarter notes
        std::vector<std::int64_t> tempo_ticks;
        std::int64_t end;
    } cases[] = {
        {"a tempo change inside the pickup", "t120 l8 c t90 d e f", 1, {0, 240}, 960},
        {"a tempo change where it ends", "t120 l4 c t90 d", 1, {0, 480}, 960},
        {"a tempo change after it", "t120 l4 c d e t90 f", 1, {0, 1440}, 1920},
        {"a tune shorter than its pickup", "l8 c", 2, {0}, 960},
    };
    for (const auto& c : cases) {
        MidiOptions options;
        options.beats = 3;
        options.pickup_beats = c.beats;
        options.pickup_power = 2;
        std::array<std::string_view, PART_COUNT> parts{};
        parts[0] = c.text;
        const Bytes file = write_midi(perform(parts), options);
        Bytes streamed;
        ogt::VectorSink sink(streamed);
        Performance summary;
        ASSERT_TRUE(write_midi(parts, sink, summary, options));
        EXPECT_EQ(streamed, file) << c.name;
        const auto read = read_midi(file);
        ASSERT_TRUE(std::holds_alternative<MidiReading>(read)) << c.name;
        const MidiReading& r = std::get<MidiReading>(read);
        const std::int64_t pickup = std::int64_t{TICKS_PER_QUARTER} * c.beats;
        EXPECT_EQ(r.meters, (std::vector<MidiMeter>{{0, c.beats, 2}, {pickup, 3, 2}})) << c.name;
        std::vector<std::int64_t> tempo_ticks;
        for (const MidiTempo& t : r.tempos) {
            tempo_ticks.push_back(t.tick);
        }
        EXPECT_EQ(tempo_ticks, c.tempo_ticks) << c.name;
        EXPECT_EQ(r.end_tick, c.end) << c.name;
    }
}

TEST(MidiWriter, ProgramsAndDrumsByteForByte) {
    // Part 1 with program 41 (a violin, 40 on the wire) before its first note; part 2 on the
    // percussion channel with its pitches as written; a stroke of part 1 there too.
    const Performance p = performance_of({{1, "c8 h8"}, {2, "o2 c8"}});
    MidiOptions options;
    options.programs[0] = 40;
    options.drums[1] = true;
    const Bytes midi = write_midi(p, options);
    const Bytes part1{
        'M',  'T',  'r',  'k',  0,   0,   0,   0x21,           //
        0x00, 0xFF, 0x03, 0x06, 'P', 'a', 'r', 't',  ' ', '1', //
        0x00, 0xC0, 0x28,                                      // program 41
        0x00, 0x90, 0x3C, 0x44,                                // c on, channel 1
        0x81, 0x70, 0x3C, 0x00,                                // off at 240
        0x00, 0x99, 0x2A, 0x44,                                // hi-hat, channel 10
        0x81, 0x70, 0x2A, 0x00,                                //
        0x00, 0xFF, 0x2F, 0x00,                                // end at 480
    };
    const Bytes part2{
        'M',  'T',  'r',  'k',  0,    0,   0,   0x17,           //
        0x00, 0xFF, 0x03, 0x06, 'P',  'a', 'r', 't',  ' ', '2', //
        0x00, 0x99, 0x24, 0x44,                                 // o2 c: key 36, channel 10
        0x81, 0x70, 0x24, 0x00,                                 //
        0x81, 0x70, 0xFF, 0x2F, 0x00,                           // end at 480
    };
    Bytes tracks = part1;
    tracks.insert(tracks.end(), part2.begin(), part2.end());
    ASSERT_GE(midi.size(), tracks.size());
    EXPECT_EQ(Bytes(midi.end() - static_cast<std::ptrdiff_t>(tracks.size()), midi.end()), tracks);
    // Without options, no program change and every part on its own channel.
    const Bytes plain = write_midi(p);
    EXPECT_EQ(std::find(plain.begin(), plain.end(), 0xC0), plain.end());
    EXPECT_EQ(plain.size() + 3, midi.size());
}

TEST(MidiWriter, WaitLongerThanADeltaTimeGoesThroughEmptyTextEvents) {
    Performance p;
    p.tempos = {{0, 120}};
    p.notes = {{0x10000005, 10, 1, 60, 68}};
    const Bytes midi = write_midi(p);
    const Bytes track{
        0x00, 0xFF, 0x03, 0x06, 'P',  'a',  'r',  't', ' ', '1', //
        0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x01, 0x00,                // 0x0FFFFFFF, an empty text
        0x06, 0x90, 0x3C, 0x44,                                  // the rest of the wait
        0x0A, 0x3C, 0x00,                                        //
        0x00, 0xFF, 0x2F, 0x00,
    };
    ASSERT_GE(midi.size(), track.size());
    EXPECT_EQ(Bytes(midi.end() - static_cast<std::ptrdiff_t>(track.size()), midi.end()), track);
}

TEST(MidiWriter, LongScoreReadPartByPartOnThreadsGivesTheSameFile) {
    // Over 256 KiB of text, so the parts are read side by side: tempo changes, remarks and
    // notes of every part must come out as the one-thread reading of the events gives them.
    std::array<std::string, 8> texts;
    for (std::size_t n = 0; n < texts.size(); ++n) {
        std::string& t = texts[n];
        while (t.size() < 48 * 1024) {
            t += 'o';
            t += std::to_string(2 + n % 5);
            t += " c8d8e-16f+16 g4&g8 r8 [ce>g<]8&[cf]8 k16h16s8 @";
            t += std::to_string(n);
            t += " a12b12>c12< ";
            if (t.size() % 7 == n) {
                t += 't';
                t += std::to_string(90 + 5 * n);
                t += ' ';
            }
        }
    }
    std::array<std::string_view, 8> views;
    std::copy(texts.begin(), texts.end(), views.begin());
    const Performance p = perform(views);
    Bytes streamed;
    ogt::VectorSink sink(streamed);
    Performance summary;
    ASSERT_TRUE(write_midi(views, sink, summary));
    EXPECT_EQ(streamed, write_midi(p));
    // Held in no piece, or in some: every piece that is not held is laid out again, the same.
    for (const std::size_t held : {std::size_t{0}, std::size_t{200} << 10}) {
        Bytes again;
        ogt::VectorSink again_sink(again);
        MidiOptions options;
        options.held_bytes = held;
        Performance again_summary;
        ASSERT_TRUE(write_midi(views, again_sink, again_summary, options));
        EXPECT_EQ(again, streamed) << held;
    }
    EXPECT_GT(p.tempos.size(), 8U); // several parts change the tempo
    EXPECT_EQ(summary.tempos, p.tempos);
    EXPECT_EQ(summary.remarks, p.remarks);
    EXPECT_EQ(summary.end_tick, p.end_tick);
    ASSERT_EQ(p.remarks.size(), 1U);
    EXPECT_EQ(p.remarks[0].first_part, 1U);
}

} // namespace
