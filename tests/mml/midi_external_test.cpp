// MIDI files read back by an independent parser (python3-mido) and rendered by a real
// synthesizer (timidity with freepats), both skipped when they are not installed.
#include "mml/macro_reader.hpp"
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

// The events a file should hold, in the lines the parser script prints.
std::string expected_lines(const Performance& p) {
    // The tracks share one end, the later of the end tick and the end of the last note. A trailing
    // rest can put the end tick behind the last note.
    std::int64_t end = p.end_tick;
    for (const NoteEvent& n : p.notes) {
        end = std::max(end, n.start + n.duration);
    }
    std::ostringstream s;
    // One track for the tempos and one for each part that has notes. Counting the changes of part
    // works because the notes come grouped by part: notes in parts 1 and 3 make three tracks.
    std::size_t tracks = 1;
    for (std::size_t i = 0; i < p.notes.size(); ++i) {
        tracks += (i == 0 || p.notes[i].part != p.notes[i - 1].part) ? 1 : 0;
    }
    s << "type 1 480 " << tracks << '\n';
    for (const TempoChange& t : p.tempos) {
        // Microseconds per quarter, cut to a whole number as the file stores it: 132 gives 454545,
        // not 454545.45.
        s << "tempo " << t.tick << ' ' << 60'000'000 / t.quarters_per_minute << '\n';
    }
    s << "end " << end << '\n';
    // A track's notes as the parser sees them end: in time, and at one tick the notes before
    // the strokes, each by pitch.
    std::vector<NoteEvent> notes = p.notes;
    // The script prints a note when it ends, so a long note comes after a short one that began
    // later. The part is the first key, which keeps the tracks apart.
    std::stable_sort(notes.begin(), notes.end(), [](const NoteEvent& a, const NoteEvent& b) {
        return std::tuple(a.part, a.start + a.duration, a.stroke, a.pitch) <
               std::tuple(b.part, b.start + b.duration, b.stroke, b.pitch);
    });
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const NoteEvent& n = notes[i];
        // A new part closes the track before it, so its end line goes ahead of the new part's
        // first note.
        if (i > 0 && n.part != notes[i - 1].part) {
            s << "end " << end << '\n';
        }
        // Parts 1 to 8 play on channels 0 to 7 and strokes on 9, the General MIDI drum channel
        // when counted from 0. The int braces make the stream print bytes as numbers, not as
        // characters.
        s << "note " << (n.stroke ? 9 : n.part - 1) << ' ' << int{n.pitch} << ' ' << n.start << ' '
          << n.duration << ' ' << int{n.velocity} << '\n';
    }
    // The loop closes a track when the next begins, so the last is closed here. Without notes
    // there is just the tempo track, whose end is already written.
    if (!p.notes.empty()) {
        s << "end " << end << '\n';
    }
    return s.str();
}

// Adds up delta times to absolute ticks and pairs each note-off, or note-on with velocity 0, with
// the key it ends. An off for a silent key makes pop raise, so the exit code is not 0. The
// restruck and hanging lines have no match in expected_lines, so either makes the comparison fail.
constexpr const char* MIDO_SCRIPT = R"(import sys, mido
m = mido.MidiFile(sys.argv[1])
print('type', m.type, m.ticks_per_beat, len(m.tracks))
for track in m.tracks:
    now = 0
    sounding = {}
    for msg in track:
        now += msg.time
        if msg.type == 'set_tempo':
            print('tempo', now, msg.tempo)
        elif msg.type == 'note_on' and msg.velocity > 0:
            if (msg.channel, msg.note) in sounding:
                print('restruck', msg.channel, msg.note, now)
            sounding[(msg.channel, msg.note)] = (now, msg.velocity)
        elif msg.type in ('note_on', 'note_off'):
            start, velocity = sounding.pop((msg.channel, msg.note))
            print('note', msg.channel, msg.note, start, now - start, velocity)
        elif msg.type == 'end_of_track':
            print('end', now)
    for key in sounding:
        print('hanging', key)
)";

TEST(MidiWriter, ReadBackByMidoGivesExactlyTheEvents) {
    if (!ogt::test::have_mido()) {
        GTEST_SKIP() << "python3-mido is not installed";
    }
    ogt::test::TempDir dir;
    ogt::test::write_file(dir / "read.py", std::string(MIDO_SCRIPT));
    // The script is written once and t.mid anew for each sample; the tool has finished reading it
    // before the next is written.
    for (const auto& [name, parts] : ogt::test::music_samples()) {
        const Performance p = perform(ogt::test::views(parts));
        ogt::test::write_file(dir / "t.mid", write_midi(p));
        const auto run = ogt::test::run_tool(ogt::test::SYSTEM_PYTHON,
                                             {(dir / "read.py").string(), (dir / "t.mid").string()},
                                             ogt::test::in_dir(dir.path()));
        EXPECT_EQ(run.exit_code, 0) << name << run.err;
        EXPECT_EQ(run.out, expected_lines(p)) << name;
    }
}

// The tempo the file plays, as an independent parser reads it: one part, all parts, parts that
// disagree.
TEST(MidiWriter, TempoCasesReadBackByMido) {
    if (!ogt::test::have_mido()) {
        GTEST_SKIP() << "python3-mido is not installed";
    }
    struct TempoCase {
        const char* name;
        // Part numbers from 1, each with its text; parts not named stay empty.
        std::vector<std::pair<std::size_t, std::string_view>> parts;
        std::string tempo_lines;
    };
    // At 1920 part 1 sets 150 and part 3 sets 60; the later part wins, so the file holds 60000000
    // / 60 = 1000000 there.
    const std::vector<TempoCase> table{
        {"no tempo is 120", {{1, "c1"}}, "tempo 0 500000\n"},
        {"one part sets it for all", {{1, "t100 c1"}, {2, "c1 c1"}}, "tempo 0 600000\n"},
        {"every part sets the same",
         {{1, "t100 c1"}, {2, "t100 d1"}, {3, "t100 e1"}},
         "tempo 0 600000\n"},
        {"parts disagree: the last plays",
         {{1, "t100 c1 t150 c1"}, {2, "t132 c1"}, {3, "t132 e1 t60 e1"}},
         "tempo 0 454545\ntempo 1920 1000000\n"},
    };
    ogt::test::TempDir dir;
    ogt::test::write_file(dir / "read.py", std::string(MIDO_SCRIPT));
    for (const TempoCase& c : table) {
        std::array<std::string_view, 8> texts{};
        for (const auto& [n, text] : c.parts) {
            texts[n - 1] = text;
        }
        Bytes midi;
        ogt::VectorSink sink(midi);
        Performance summary;
        // This goes through the write_midi that takes the part texts and a sink, while the test
        // above uses the one that takes a finished Performance. The summary it fills is not read
        // here.
        ASSERT_TRUE(write_midi(texts, sink, summary));
        ogt::test::write_file(dir / "t.mid", midi);
        const auto run = ogt::test::run_tool(ogt::test::SYSTEM_PYTHON,
                                             {(dir / "read.py").string(), (dir / "t.mid").string()},
                                             ogt::test::in_dir(dir.path()));
        ASSERT_EQ(run.exit_code, 0) << c.name << run.err;
        std::string tempo_lines;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            // Keeps the tempo lines alone, so a row need not spell out notes and ends. getline
            // drops the line end, hence the one added back.
            if (line.starts_with("tempo ")) {
                tempo_lines += line + "\n";
            }
        }
        EXPECT_EQ(tempo_lines, c.tempo_lines) << c.name;
    }
}

// Seconds of audio in a WAV file, from its format and data chunks.
double wav_seconds(const Bytes& wav) {
    // WAV numbers are little-endian. Each byte is widened before its shift, so the top one does
    // not reach the sign bit of an int.
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{wav[at]} | std::uint32_t{wav[at + 1]} << 8 |
               std::uint32_t{wav[at + 2]} << 16 | std::uint32_t{wav[at + 3]} << 24;
    };
    std::uint32_t byte_rate = 0;
    // Chunks begin after the 12 bytes of "RIFF", the size and "WAVE"; each has 8 bytes of name and
    // size before its content.
    for (std::size_t at = 12; at + 8 <= wav.size();) {
        const std::string id(wav.begin() + static_cast<std::ptrdiff_t>(at),
                             wav.begin() + static_cast<std::ptrdiff_t>(at + 4));
        const std::uint32_t size = u32(at + 4);
        if (id == "fmt ") {
            // The byte rate is 8 bytes into the content, so 16 from the start of the chunk. It
            // must be known before the data chunk can be turned into seconds.
            byte_rate = u32(at + 16);
        } else if (id == "data" && byte_rate != 0) {
            return static_cast<double>(size) / byte_rate;
        }
        // Chunks are padded to an even size and the pad byte is not counted: a size of 5 moves on
        // by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    // No data chunk after a format chunk. A negative length cannot pass the checks of the caller,
    // so it shows up as a failure.
    return -1;
}

TEST(MidiWriter, TimidityRendersEachSampleToItsLength) {
    if (!ogt::test::have_timidity()) {
        GTEST_SKIP() << "timidity with freepats is not installed";
    }
    ogt::test::TempDir dir;
    const auto render = [&](const Performance& p, const std::string& name) {
        ogt::test::write_file(dir / (name + ".mid"), write_midi(p));
        const auto run = ogt::test::run_tool("/usr/bin/timidity",
                                             {"-c", ogt::test::FREEPATS_CONFIG, "-Ow", "-o",
                                              (dir / (name + ".wav")).string(),
                                              (dir / (name + ".mid")).string()},
                                             ogt::test::in_dir(dir.path()));
        EXPECT_EQ(run.exit_code, 0) << name << run.out << run.err;
        EXPECT_NE(run.out.find("Notes lost totally: 0"), std::string::npos) << name << run.out;
        return wav_seconds(ogt::test::read_file(dir / (name + ".wav")));
    };
    // The synthesizer plays on past the last note's end for the release of its patch; one
    // short note measures that tail.
    const Performance one = perform(std::array<std::string_view, 8>{"c8"});
    // The eighth note ends at tick 240, 0.25 seconds at the default 120, and what the audio has
    // beyond that is the tail.
    const double tail = render(one, "one") - one.seconds_at(240);
    EXPECT_GT(tail, 0);
    EXPECT_LT(tail, 5);
    for (const auto& [name, parts] : ogt::test::music_samples()) {
        const Performance p = perform(ogt::test::views(parts));
        std::int64_t last_end = 0;
        for (const NoteEvent& n : p.notes) {
            // The end of the last note, not the end tick, since rests after it make no sound.
            last_end = std::max(last_end, n.start + n.duration);
        }
        const double expected = p.seconds_at(last_end) + tail;
        const double got = render(p, name);
        // The margin is relative: a tune of 30 seconds may be off by 0.3.
        EXPECT_NEAR(got, expected, expected * 0.01) << name;
        EXPECT_GT(p.seconds_at(last_end), 10) << name << ": a tune, not a few notes";
    }
}

} // namespace
