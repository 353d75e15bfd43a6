// ogt import through the real executables. Files written by an independent writer
// (python3-mido) come back note for note: imported, turned into an MLO score, converted by
// PELTRANS into the very text that was imported, and played by ogt midi, where mido reads the
// same notes at the same seconds; off the grid, each note within half a step. A table of
// command lines gives the names, messages and refusals; in-process, standard input to
// standard output.
#include "tests/mml/external.hpp"
#include "tests/mml/played_notes.hpp"
#include "tests/ogt/fixtures.hpp"

#include "ogt/app.hpp"

#include "mml/macro_reader.hpp"
#include "score/mlo.hpp"
#include "score/score_text_reader.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <variant>

namespace {

using namespace ogt::test;
namespace fs = std::filesystem;

// Runs one of the built executables from OGT_BIN_DIR with `cwd` as its working directory. The
// arguments can therefore be bare file names, and the messages compared below hold those same bare
// names instead of a temporary path.
RunResult tool(const char* name, const std::vector<std::string>& args, const fs::path& cwd) {
    return run_tool(fs::path(OGT_BIN_DIR) / name, args, in_dir(cwd));
}

// The files of the table, each at 96, 384 and 480 ticks a quarter note. Times are in quarter
// notes; every one lies on the default grid (1/64 notes and triplets of 1/4 to 1/16), except
// the humanised case, which moves each note by up to 20 ticks.
constexpr const char* WRITE_SCRIPT = R"(import sys, random, mido
from fractions import Fraction as F
out = sys.argv[1]

def save(name, tpq, tracks, fmt=1, ends=None):
    m = mido.MidiFile(type=fmt, ticks_per_beat=tpq)
    for i, events in enumerate(tracks):
        t = mido.MidiTrack()
        now = 0
        # at one tick, note ends before note starts
        for tick, order, msg in sorted(events, key=lambda e: (e[0], e[1])):
            t.append(msg.copy(time=tick - now))
            now = tick
        end = now if ends is None else max(now, int(ends[i] * tpq))
        t.append(mido.MetaMessage('end_of_track', time=end - now))
        m.tracks.append(t)
    m.save('%s/%s-%d.mid' % (out, name, tpq))

def ticks(q, tpq):
    t = F(q) * tpq
    assert t.denominator == 1, (q, tpq)
    return int(t)

def notes(tpq, spec, channel=0):
    ev = []
    for start, length, pitch, velocity in spec:
        s, e = ticks(start, tpq), ticks(F(start) + F(length), tpq)
        ev.append((s, 1, mido.Message('note_on', channel=channel, note=pitch, velocity=velocity)))
        ev.append((e, 0, mido.Message('note_off', channel=channel, note=pitch, velocity=64)))
    return ev

def tempo(tpq, spec):
    return [(ticks(q, tpq), 0, mido.MetaMessage('set_tempo', tempo=mido.bpm2tempo(bpm)))
            for q, bpm in spec]

def seq(lengths, pitches, velocity=100, at=0):
    spec, now = [], F(at)
    for length, pitch in zip(lengths, pitches):
        if pitch is not None:
            spec.append((now, length, pitch, velocity))
        now += F(length)
    return spec

for tpq in (96, 384, 480):
    q = lambda x: F(x)
    save('values', tpq, [tempo(tpq, [(0, 120)]),
         notes(tpq, seq([4, 2, 1, q('1/2'), q('1/4'), q('1/8'), q('1/16'), q('1/16')],
                        [60, 62, 64, 65, 67, 69, 71, 72]))])
    save('dotted', tpq, [tempo(tpq, [(0, 96)]),
         notes(tpq, seq([3, q('3/2'), q('3/4'), q('3/8'), q('3/8'), q('7/4'), q('1/4')],
                        [48, 55, 60, 64, 67, 72, 84]))])
    save('triplets', tpq, [tempo(tpq, [(0, 125)]),
         notes(tpq, seq([q('2/3')] * 3 + [q('1/3')] * 6 + [q('1/6')] * 6,
                        [60, 64, 67, 72, 71, 69, 67, 65, 64, 62, 60, 59, 57, 55, 53]))])
    save('ties', tpq, [tempo(tpq, [(0, 75)]),
         notes(tpq, [(3, 2, 60, 90), (5, q('11/2'), 67, 90), (q('21/2'), q('5/2'), 64, 90)])])
    save('rests', tpq, [tempo(tpq, [(0, 120)]),
         notes(tpq, seq([1, q('3/2'), q('1/2'), q('1/4'), 1, 4, q('1/8'), q('1/8')],
                        [60, None, 62, None, 64, None, 65, None]))])
    save('chords', tpq, [tempo(tpq, [(0, 100)]),
         notes(tpq, [(0, 2, 60, 80), (0, 2, 64, 80), (0, 2, 67, 80),
                     (2, 2, 65, 80), (2, 2, 69, 80), (2, 2, 72, 80),
                     (4, 1, 79, 110), (4, 4, 48, 70), (5, 1, 77, 110), (6, 2, 76, 110)])])
    save('two-tracks', tpq, [tempo(tpq, [(0, 120)]),
         notes(tpq, seq([1, 1, 2], [72, 74, 76])),
         notes(tpq, seq([2] * 6, [48, 43, 45, 41, 43, 36]), channel=1)],
         ends=[0, 8, 14])
    save('tempo-mid-note', tpq, [tempo(tpq, [(0, 100), (q('3/2'), 150), (5, 80), (q('13/2'), 60)]),
         notes(tpq, [(0, 3, 60, 100), (3, 2, 62, 100), (5, 3, 64, 100)]),
         notes(tpq, [(1, 6, 48, 60)], channel=1)])
    fmt0 = notes(tpq, seq([1] * 8, [72, 71, 69, 67, 65, 64, 62, 60]))
    fmt0 += notes(tpq, [(0, 4, 48, 70), (0, 4, 55, 70), (4, 4, 53, 70)], channel=3)
    fmt0 += tempo(tpq, [(0, 150)])
    save('format0', tpq, [fmt0], fmt=0)
    kit = []
    for i in range(16):
        kit.append((F(i, 2), q('1/4'), 42, 90))
        if i % 4 == 0:
            kit.append((F(i, 2), q('1/4'), 36, 90))
        if i % 4 == 2:
            kit.append((F(i, 2), q('1/4'), 38, 90))
    save('drums', tpq, [tempo(tpq, [(0, 120)]),
         notes(tpq, seq([1] * 8, [60, 62, 64, 65, 67, 69, 71, 72])), notes(tpq, kit, channel=9)])
    save('velocities', tpq, [tempo(tpq, [(0, 120)]),
         notes(tpq, [(i * F(1, 4), F(1, 4), 60 + i % 12, v)
                     for i, v in enumerate([1, 8, 9, 17, 30, 45, 60, 64, 75, 90, 100, 110, 120, 127])])])

random.seed(7)
tpq = 480
spec = []
for i in range(64):
    start = i * 120 + random.randint(-20, 20) + 40
    spec.append((F(start, tpq), F(100 + random.randint(-20, 20), tpq), 48 + (i * 7) % 36,
                 random.randint(40, 120)))
save('humanised', tpq, [tempo(tpq, [(0, 120)]), notes(tpq, spec)])
)";

// Where each non-empty part of a score text ends, in the reader's ticks.
std::vector<std::int64_t> part_ends(const Bytes& text) {
    // Text that does not read back is recorded as a failure that does not stop the test, and the
    // empty result then fails the caller's own check as well. So a caller never has to tell
    // "unreadable" from "no parts": both come back as an empty vector.
    const auto read = ogt::score::read_score_text(text);
    std::vector<std::int64_t> ends;
    if (!std::holds_alternative<ogt::score::ScoreTextReading>(read)) {
        ADD_FAILURE() << "the imported text does not read back";
        return ends;
    }
    // read_part hands each note to a sink. Here the tick at which the part ends is all that is
    // wanted, so the notes are dropped.
    struct Ignore final : ogt::mml::NoteSink {
        void note(const ogt::mml::NoteEvent&) override {}
    } ignore;
    // A reference into `read`, which has to stay alive as long as the parts are walked.
    const auto& parts = std::get<ogt::score::ScoreTextReading>(read).parts;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        // Unused parts are passed over, so they do not take part in the comparison of the ends.
        // The reader numbers parts from 1, hence n + 1 for the part at index n.
        if (!parts[n].empty()) {
            ends.push_back(ogt::mml::read_part(parts[n], n + 1, ignore).end_tick);
        }
    }
    return ends;
}

// Writes the MIDI files with mido into a directory of the test's own, then takes them through the
// executables by stem. GoogleTest builds a new fixture object for each test, so no test sees files
// another one left, and the script runs once for each test.
class ImportRoundTrip : public ::testing::Test {
protected:
    // Without mido there is neither a writer nor a reader to compare with, so the test is skipped,
    // not failed. A script that fails is a fatal failure here, after which GoogleTest does not run
    // the test body, so no round trip starts on files that were never written.
    void SetUp() override {
        if (!have_mido()) {
            GTEST_SKIP() << "python3-mido is not installed";
        }
        write_file(dir / "write.py", std::string(WRITE_SCRIPT));
        const RunResult made = run_tool(SYSTEM_PYTHON, {"write.py", "."}, in_dir(dir.path()));
        ASSERT_EQ(made.exit_code, 0) << made.err;
    }
    // Takes names relative to the fixture's directory and gives the notes under those same names,
    // so a caller looks up the original and the file played back with the strings it passed in.
    std::map<std::string, std::vector<PlayedNote>> played(const std::vector<std::string>& files) {
        return played_notes(dir.path(), files);
    }
    // import, mlo, PELTRANS and midi, each checked; the name of the MIDI file played back.
    std::string round_trip(const std::string& stem) {
        // The names chain through the defaults: import turns x.mid into x.txt, mlo turns x.txt
        // into x.mlo, PELTRANS writes x.pel, and midi writes x.back.mid under a name of its own so
        // that the original stays for the comparison. The checks are EXPECTs, so a failing step
        // does not stop the later ones, and the name is returned either way.
        const std::string mid = stem + ".mid";
        const RunResult imported = tool("ogt", {"import", "-q", mid}, dir.path());
        EXPECT_EQ(imported.exit_code, 0) << stem << imported.err;
        EXPECT_EQ(tool("ogt", {"mlo", "-q", stem + ".txt"}, dir.path()).exit_code, 0) << stem;
        const RunResult pel = tool("PELTRANS", {stem + ".mlo", stem + ".pel"}, dir.path());
        EXPECT_EQ(pel.exit_code, 0) << stem << pel.out;
        // The strictest step: PELTRANS's text must equal the imported text byte for byte, so
        // import has to write blanks, line ends and group lines just as PELTRANS does, not merely
        // the same notes.
        EXPECT_EQ(read_file(dir / (stem + ".pel")), read_file(dir / (stem + ".txt"))) << stem;
        // The MLO score written directly is the one ogt mlo makes of the text.
        EXPECT_EQ(
            tool("ogt", {"import", "-q", "-o", stem + ".direct.mlo", mid}, dir.path()).exit_code,
            0);
        EXPECT_EQ(read_file(dir / (stem + ".direct.mlo")), read_file(dir / (stem + ".mlo")))
            << stem;
        const std::string back = stem + ".back.mid";
        EXPECT_EQ(tool("ogt", {"midi", "-q", "-o", back, stem + ".mlo"}, dir.path()).exit_code, 0)
            << stem;
        // No part ends a tick before or after another.
        const std::vector<std::int64_t> ends = part_ends(read_file(dir / (stem + ".txt")));
        // The set drops equal ends, so one element means that the parts end together. The
        // "two-tracks" file shows why this needs checking: its second track ends at 8 quarter
        // notes and its third at 14, yet their parts have to come out equally long. Emptiness is
        // checked apart, since it means the text could not be read or held no part in use.
        EXPECT_FALSE(ends.empty()) << stem;
        EXPECT_EQ(std::set<std::int64_t>(ends.begin(), ends.end()).size(), 1U) << stem;
        return back;
    }
    TempDir dir;
};

// Eleven kinds of file at three resolutions make 33 round trips. The same music at 96, 384 and 480
// ticks a quarter note must survive each time, so a conversion that is exact at just one
// resolution shows up.
TEST_F(ImportRoundTrip, FilesOnTheGridComeBackNoteForNote) {
    std::vector<std::string> files;
    for (const char* name : {"values", "dotted", "triplets", "ties", "rests", "chords",
                             "two-tracks", "tempo-mid-note", "format0", "velocities", "drums"}) {
        for (const char* tpq : {"96", "384", "480"}) {
            const std::string stem = std::string(name) + "-" + tpq;
            // Each original is followed directly by the file played back from it. The comparison
            // below steps by two and relies on this order: files[0] is "values-96.mid", files[1]
            // "values-96.back.mid".
            files.push_back(stem + ".mid");
            files.push_back(round_trip(stem));
        }
    }
    const auto notes = played(files);
    for (std::size_t i = 0; i < files.size(); i += 2) {
        expect_same_notes(notes.at(files[i]), notes.at(files[i + 1]), 1e-5, files[i]);
    }
}

// The humanised notes start 20 to 60 ticks into their slot of 120, so neighbouring starts lie at
// least 80 ticks apart. A step is 10 ticks at 480 a quarter note (1920 / 192), and rounding moves
// a start by at most 5, so it cannot swap two notes and they can be compared by index.
TEST_F(ImportRoundTrip, FilesOffTheGridWithinHalfAStep) {
    const std::string back = round_trip("humanised-480");
    const auto notes = played({"humanised-480.mid", back});
    const auto& original = notes.at("humanised-480.mid");
    const auto& played_back = notes.at(back);
    // Fatal on purpose: the loop below indexes both lists with one counter, so lists of different
    // lengths would be read past the end.
    ASSERT_EQ(played_back.size(), original.size());
    // At 120 quarter notes a minute a whole note lasts 2 s: half a step is 1/192 s.
    const double half_step = 2.0 / 192 / 2;
    // Start and end are each held to half a step, about 0.0052 s, with a microsecond on top for
    // rounding in the arithmetic. Both are rounded on their own, so a note's length may change by
    // up to a whole step. Pitch and volume have to match exactly.
    for (std::size_t k = 0; k < original.size(); ++k) {
        EXPECT_EQ(played_back[k].pitch, original[k].pitch) << k;
        EXPECT_LE(std::abs(played_back[k].start - original[k].start), half_step + 1e-6) << k;
        EXPECT_LE(std::abs(played_back[k].end - original[k].end), half_step + 1e-6) << k;
        EXPECT_EQ(played_back[k].volume, original[k].volume) << k;
    }
}

// C4 and D4 a quarter each at 96 ticks a quarter note, the second under running status.
const Bytes SONG{
    'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    1,    0,    2,    0,    0x60, //
    'M',  'T',  'r',  'k',  0,    0,    0,    0x0B,                                     //
    0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00,                   //
    'M',  'T',  'r',  'k',  0,    0,    0,    0x12,                                     //
    0x00, 0x90, 0x3C, 0x64, 0x60, 0x3C, 0x00, 0x00, 0x3E, 0x50, 0x60, 0x80, 0x3E, 0x40, //
    0x00, 0xFF, 0x2F, 0x00,
};

// The same, with D4 struck at 96 before C4 ends at 97: two voices at once.
Bytes chord_song() {
    // Byte 45 is the delta time before C4's end: 14 bytes of header, 19 of the tempo track, 8 of
    // the second track's head and 4 of C4's start. The six bytes put in replace six, so the chunk
    // length stays right, and both events still run under the status 0x90 set before them. D4's
    // end keeps its delta of 96 and so moves from tick 192 to 193.
    Bytes b = SONG;
    const Bytes swapped{0x60, 0x3E, 0x50, 0x01, 0x3C, 0x00};
    std::copy(swapped.begin(), swapped.end(), b.begin() + 45);
    return b;
}

// `tracks` tracks of one note each, all at once: C4 a quarter at 96 ticks a quarter note.
Bytes one_note_tracks(std::uint8_t tracks) {
    // The count goes into the low byte of the header's track field, with the high byte 0, which a
    // std::uint8_t always fits. Each track is 12 bytes of events, the 0x0C in its head. As the
    // notes all sound at once, no two tracks can share a part.
    Bytes b{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, tracks, 0, 0x60};
    for (int t = 0; t < tracks; ++t) {
        const Bytes track{'M',  'T',  'r',  'k',  0,    0,    0,    0x0C, 0x00, 0x90,
                          0x3C, 0x64, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
        b.insert(b.end(), track.begin(), track.end());
    }
    return b;
}

// The exact text expected of SONG, with CR LF line ends and a blank behind the "(tN)" of the seven
// empty parts. The tempo of 500000 microseconds gives t120; both notes are quarters, so l4 serves
// them without a length of their own; C4's velocity 100 becomes v12, and D4's 80 needs the v9
// between the two notes.
std::string song_text() {
    std::string t = "(i)\r\n(m1,4000)(a1,1)(m2,4000)(a2,2)(m3,4000)(a3,3)(m4,4000)(a4,4)\r\n"
                    "(m5,4000)(a5,5)(m6,4000)(a6,6)(m7,4000)(a7,7)(m8,4000)(a8,8)\r\n\r\n"
                    "(t1) t120 v12 o4 l4 cv9d\r\n\r\n";
    for (int n = 2; n <= 8; ++n) {
        t += "(t" + std::to_string(n) + ") \r\n\r\n";
    }
    return t + "(p)\r\n";
}

// One command line and what it must leave behind. The cases run in one directory that is cleared
// of everything but the fixtures before each run, so a case may reuse an output name of another.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    // Compared as a beginning, not as a whole: "chord.mid -> c.txt" leaves the sizes open, and
    // "(i)" is enough to show that a score text went to standard output. An empty string therefore
    // matches whatever was printed.
    std::string out;
    std::string err; // exact, unless it starts with '~': then a part of standard error
    // The files beyond the fixtures that exist afterwards, compared as an exact set. For a refused
    // command it is empty, which also rules out a partial or temporary file left in the directory.
    std::set<std::string> added;
};

// Prepares the input files, then runs the table over them. LC_ALL is set to C ahead of any run, as
// most messages are compared byte for byte, and it stays set for the rest of the process.
TEST(ImportCommand, CommandLineTable) {
    ::setenv("LC_ALL", "C", 1);
    TempDir dir;
    write_file(dir / "song.mid", SONG);
    // The second track's head starts at 33, so its length field stands at 37, the offset the
    // message names. It announces 18 bytes from offset 41 on, up to 59, while the file now ends at
    // 50.
    Bytes cut = SONG;
    cut.resize(50);
    write_file(dir / "cut.mid", cut);
    write_file(dir / "chord.mid", chord_song());
    // Serves two cases: as an output that already exists, and as an input that is no MIDI file.
    write_file(dir / "mine.txt", std::string("mine"));
    // A MusicXML score of one bar, and one that defines entities to expand a billion times.
    write_file(dir / "tune.musicxml",
               std::string("<?xml version=\"1.0\"?><score-partwise><part-list><score-part "
                           "id=\"P1\"><part-name>Flute</part-name></score-part></part-list>"
                           "<part id=\"P1\"><measure><attributes><divisions>1</divisions>"
                           "<time><beats>2</beats><beat-type>4</beat-type></time></attributes>"
                           "<note><pitch><step>C</step><octave>4</octave></pitch><duration>1"
                           "</duration></note><note><grace/><pitch><step>E</step><octave>4"
                           "</octave></pitch><type>16th</type></note><note><pitch><step>D"
                           "</step><octave>4</octave></pitch><duration>1</duration></note>"
                           "</measure></part></score-partwise>"));
    // Fine, a dal segno with no segno in the score, words of a jump in no form that plays, a
    // da capo standing alone.
    const auto bar = [](const char* step, const std::string& marks) {
        // The marks go behind the note, so a jump or a fine takes effect at the end of its bar.
        // That is why the fine in the first bar still lets that bar sound in full when it is
        // reached again.
        return std::string("<measure><note><pitch><step>") + step +
               "</step><octave>4</octave></pitch><duration>4</duration></note>" + marks +
               "</measure>";
    };
    // Played, this gives bars 1, 2, 3 and 1 again: the da capo at the end of bar 3 goes back to
    // the start, and the fine closes the piece after bar 1, four bars out of three. Both marks of
    // bar 2 are passed over and reported, each in a line of its own.
    write_file(dir / "jumps.musicxml",
               "<score-partwise><part-list><score-part id=\"P1\"><part-name>Flute</part-name>"
               "</score-part></part-list><part id=\"P1\">" +
                   bar("C", "<direction><direction-type><words>Fine</words></direction-type>"
                            "<sound fine=\"yes\"/></direction>") +
                   bar("D", "<direction><direction-type><words>D.C. al Fine.</words>"
                            "</direction-type></direction><direction><sound "
                            "dalsegno=\"segno\"/></direction>") +
                   bar("E", "<sound dacapo=\"yes\"/>") + "</part></score-partwise>");
    // Entity a is "ha", and each of the nine from b to j stands for ten of the one before, so &j;
    // would grow to 10^9 copies, some 2 GB, from a file of well under a kilobyte. The case expects
    // a refusal at the declaration, before anything is expanded.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE s [<!ENTITY a \"ha\">";
    for (char e = 'b'; e <= 'j'; ++e) {
        const std::string before(1, static_cast<char>(e - 1));
        laughs += std::string("<!ENTITY ") + e + " \"";
        for (int i = 0; i < 10; ++i) {
            laughs += "&" + before + ";";
        }
        laughs += "\">";
    }
    write_file(dir / "laughs.xml", laughs + "]><score-partwise>&j;</score-partwise>");
    // C4 a quarter note long, held on by the sustain pedal to the end of the half note.
    write_file(dir / "pedal.mid",
               Bytes{'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,
                     1,    0,    0x60, 'M',  'T',  'r',  'k',  0,    0,    0,    0x14,
                     0x00, 0xB0, 0x40, 0x7F, 0x00, 0x90, 0x3C, 0x64, 0x60, 0x80, 0x3C,
                     0x00, 0x60, 0xB0, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00});
    // With eight parts to give out, ten tracks leave two without one and seventeen leave nine.
    // Nine is one more than the eight a report lists, so the two files fall on either side of the
    // change from a line each to a single line ending in "and 1 more".
    write_file(dir / "ten.mid", one_note_tracks(10));
    write_file(dir / "many.mid", one_note_tracks(17));
    // Larger than a score's parts hold: refused unread (a sparse file, nothing on disk).
    write_file(dir / "huge.mid", Bytes(SONG.begin(), SONG.begin() + 14));
    // One byte over the limit: 8 parts of 2^24 bytes are 134217728, and the file is 134217729
    // long. It begins with a proper MIDI header, so its size and not its content has to be what
    // gets it refused.
    fs::resize_file(dir / "huge.mid", (std::uintmax_t{8} << 24) + 1);
    // 3/4 with no mark of its pickup: a quarter note, then four bars of dotted half notes.
    Bytes upbeat{'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,    0,
                 0x60, 'M',  'T',  'r',  'k',  0,    0,    0,    0x38, 0x00, 0xFF, 0x58, 0x04,
                 0x03, 0x02, 0x18, 0x08, 0x00, 0x90, 0x43, 0x50, 0x60, 0x80, 0x43, 0x00};
    // The delta time 0x82 0x20 is 2 * 128 + 32 = 288 ticks, three quarter notes at 96. Each turn
    // adds 9 bytes, and the track's announced length 0x38 counts on four of them: 8 for the time
    // signature, 8 for the pickup note, 36 here and 4 for the end of track make 56. Another number
    // of bars needs another length.
    for (int bar = 0; bar < 4; ++bar) {
        upbeat.insert(upbeat.end(), {0x00, 0x90, 0x48, 0x50, 0x82, 0x20, 0x80, 0x48, 0x00});
    }
    upbeat.insert(upbeat.end(), {0x00, 0xFF, 0x2F, 0x00});
    write_file(dir / "upbeat.mid", upbeat);
    // A file has to be named here to outlast the table: whatever is missing from the set is
    // deleted before the first case runs, and otherwise would count as written by the command.
    const std::set<std::string> fixtures{"song.mid",   "cut.mid",   "chord.mid",  "mine.txt",
                                         "huge.mid",   "ten.mid",   "many.mid",   "tune.musicxml",
                                         "laughs.xml", "pedal.mid", "upbeat.mid", "jumps.musicxml"};
    // Some of the numbers can be worked out. The MLO score of song.mid has 51 bytes: a table of
    // eight 4-byte lengths and 19 bytes of text. In chord.mid a step of the grid is 2 ticks (384 a
    // whole note / 192), so the ends at 97 and 193 lie half a step off, the "0.50 of a step"
    // reported for 2 notes; D4 starts at tick 96, which is 0:00.500.
    const std::vector<Case> cases{
        {"the score text under the default name",
         {"import", "song.mid"},
         0,
         "song.mid -> song.txt: 59 -> " + std::to_string(song_text().size()) + " bytes\n",
         "",
         {"song.txt"}},
        {"-o NAME.mlo writes the MLO score",
         {"import", "-q", "-o", "s.MLO", "song.mid"},
         0,
         "",
         "",
         {"s.MLO"}},
        {"ogt mlo takes a MIDI file whole",
         {"mlo", "song.mid"},
         0,
         "song.mid -> song.mlo: 59 -> 51 bytes\n",
         "",
         {"song.mlo"}},
        {"a damaged file names the offset, nothing written",
         {"import", "cut.mid"},
         1,
         "",
         "cut.mid: offset 37: a chunk of 18 bytes runs past the end of the file (50 bytes)\n",
         {}},
        {"an existing output is kept",
         {"import", "-o", "mine.txt", "song.mid"},
         1,
         "",
         "mine.txt: already exists (use -f to overwrite)\n",
         {}},
        {"what is left out is reported",
         {"import", "--parts", "1", "-o", "c.txt", "chord.mid"},
         0,
         "chord.mid -> c.txt",
         "chord.mid: 2 notes moved to the grid by more than a quarter of a step (at most 0.50 "
         "of a step), the first at 0:00.000 (track 2, channel 1, C4)\n"
         "chord.mid: 1 note left out, more voices at once than the parts hold: 0:00.500 (track "
         "2, channel 1, D4)\n",
         {"c.txt"}},
        {"groups that find no part, a line each up to eight",
         {"import", "-o", "t.txt", "ten.mid"},
         0,
         "ten.mid -> t.txt",
         "ten.mid: track 9, channel 1: 1 note found no part, all 8 being taken\n"
         "ten.mid: track 10, channel 1: 1 note found no part, all 8 being taken\n"
         "ten.mid: 2 notes left out, more voices at once than the parts hold: 0:00.000 (track 9, "
         "channel 1, C4), 0:00.000 (track 10, channel 1, C4)\n",
         {"t.txt"}},
        {"past eight groups that find no part, one line with the first eight",
         {"import", "-o", "m.txt", "many.mid"},
         0,
         "many.mid -> m.txt",
         "many.mid: 9 notes of 9 channels of tracks found no part, all 8 being taken: track 9, "
         "channel 1 (1 note), track 10, channel 1 (1 note), track 11, channel 1 (1 note), track "
         "12, channel 1 (1 note), track 13, channel 1 (1 note), track 14, channel 1 (1 note), "
         "track 15, channel 1 (1 note), track 16, channel 1 (1 note) and 1 more\n"
         "many.mid: 9 notes left out, more voices at once than the parts hold: 0:00.000 (track "
         "9, channel 1, C4), 0:00.000 (track 10, channel 1, C4), 0:00.000 (track 11, channel 1, "
         "C4), 0:00.000 (track 12, channel 1, C4), 0:00.000 (track 13, channel 1, C4), 0:00.000 "
         "(track 14, channel 1, C4), 0:00.000 (track 15, channel 1, C4), 0:00.000 (track 16, "
         "channel 1, C4) and 1 more\n",
         {"m.txt"}},
        {"-q hides the report",
         {"-q", "import", "--parts", "1", "-o", "c.txt", "chord.mid"},
         0,
         "",
         "",
         {"c.txt"}},
        {"a MusicXML score under the default name, with what the reading decided",
         {"import", "tune.musicxml"},
         0,
         "tune.musicxml -> tune.txt: ",
         "tune.musicxml: meter 2/4: the bar lines of the text fall where the score's do; an MLO "
         "score keeps no meter (ogt midi, roll and musicxml take --meter 2/4)\n"
         "tune.musicxml: 1 grace note given time taken from the start of the note they "
         "ornament\n",
         {"tune.txt"}},
        {"a score's jumps played out, and those it cannot play",
         {"import", "-c", "jumps.musicxml"},
         0,
         "(i)",
         "jumps.musicxml: repeats and jumps played out: 3 measures played as 4, in the order "
         "1-3, 1\n"
         "jumps.musicxml: 1 dal segno with no segno in the score to go to, not played\n"
         "jumps.musicxml: 1 jump mark written as words not played: words in no form a "
         "notation program plays, or a jump with no segno, fine, to coda or coda to play to\n",
         {}},
        {"entity definitions are refused, nothing written",
         {"import", "laughs.xml"},
         1,
         "",
         "laughs.xml: the document type declaration defines entities of its own (an internal "
         "subset); refused\n",
         {}},
        {"the sustain pedal lengthens what it holds, and says so",
         {"import", "-c", "pedal.mid"},
         0,
         "(i)",
         "pedal.mid: 1 note held on by the sustain pedal (controller 64) past their note-off, "
         "lengthened as heard\n",
         {}},
        {"a pickup bar found from the notes, and the meter named",
         {"import", "-c", "upbeat.mid"},
         0,
         "(i)",
         "upbeat.mid: meter 3/4 with a pickup bar of 1/4 (found from the notes: the bar lines "
         "fall that much after the start); an MLO score keeps no meter (ogt midi, roll and "
         "musicxml take --meter 3/4 --pickup 1/4)\n",
         {}},
        {"not a MIDI file",
         {"import", "-o", "x.txt", "mine.txt"},
         1,
         "",
         "mine.txt: offset 0: not a Standard MIDI File: it does not begin with \"MThd\"\n",
         {}},
        {"a file larger than a score holds",
         {"import", "huge.mid"},
         1,
         "",
         "huge.mid: 134217729 bytes, more than ogt import reads (134217728 bytes, as much as a "
         "score's parts hold); not read\n",
         {}},
        {"a grid past the finest length",
         {"import", "--grid", "1921", "song.mid"},
         2,
         "",
         "~--grid",
         {}},
        {"more than eight parts", {"import", "--parts", "9", "song.mid"}, 2, "", "~--parts", {}},
        {"--json with standard output",
         {"import", "--json", "-c", "song.mid"},
         2,
         "",
         "~excludes",
         {}},
        {"--json with standard input", {"import", "--json", "-"}, 2, "", "~give -o", {}},
    };
    // The clearing comes before the run, not after it, so the outputs are still there for the
    // checks further down. It is also what lets two cases write c.txt: import keeps an existing
    // output, so the second would be refused if the first one's file were still in place.
    for (const Case& c : cases) {
        for (const std::string& f : list_dir(dir.path())) {
            if (fixtures.count(f) == 0) {
                fs::remove(dir / f);
            }
        }
        const RunResult r = tool("ogt", c.args, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
        EXPECT_TRUE(r.out.starts_with(c.out)) << c.name << "\n" << r.out;
        // The '~' itself is cut off before the search. An empty expectation takes the other branch
        // and demands that standard error be empty, unlike an empty `out`.
        if (!c.err.empty() && c.err[0] == '~') {
            EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << c.name << "\n" << r.err;
        } else {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
        std::set<std::string> added;
        for (const std::string& f : list_dir(dir.path())) {
            if (fixtures.count(f) == 0) {
                added.insert(f);
            }
        }
        EXPECT_EQ(added, c.added) << c.name;
        // `name` is a const char*, so one side is made a std::string to compare the characters and
        // not the pointers. Renaming the case in the table without changing it here would silently
        // drop this check of the whole text.
        if (c.name == std::string("the score text under the default name")) {
            EXPECT_EQ(read_text(dir / "song.txt"), song_text());
        }
        // The quarter-note pickup is g4, and with l2 as the default length each "c." is a dotted
        // half note, one bar of 3/4. The "\r" pins the end of the line, so nothing may follow the
        // fourth bar.
        if (c.args.back() == "upbeat.mid") {
            EXPECT_NE(r.out.find("(t1) t120 v9 o4 l2 g4 >c. c. c. c.\r"), std::string::npos)
                << r.out;
        }
        // Looks at the second argument, so each case needs at least two. The file must be read in
        // this turn, as the next one deletes it. In the text c4 is a full quarter note, while e
        // and d are eighths under l8: the grace note E takes half of D's quarter, and the bar
        // still adds up to 2/4.
        if (c.args[1] == "tune.musicxml") {
            const std::string text = read_text(dir / "tune.txt");
            // The appoggiatura takes half the note it ornaments.
            EXPECT_NE(text.find("(t1) t120 v9 o4 l8 c4ed\r"), std::string::npos) << text;
        }
    }
}

// A tune with a pickup bar, marked by a time signature of its own as notation programs write
// it or found from the notes, in 3/4 or 4/4: the options the report names, given to ogt midi,
// give a file that imports as the same text with the same meter and pickup.
TEST(ImportCommand, APickupBarComesBackThroughTheOptionsItNames) {
    // Each source is imported, its text is written out again as MIDI and as MusicXML with the
    // options picked from the report itself, and both files are imported once more. Reading the
    // options out of the message tests that what it tells a user to type does work.
    TempDir dir;
    // A file of one track at 96 ticks a quarter note.
    const auto smf = [](const Bytes& events) {
        // The header ends with the two high bytes of the track length, both 0, and the two low
        // bytes follow from `length`, so events up to 65531 bytes fit. The 4 added are the
        // end-of-track event, which is appended here and must not be in `events`.
        Bytes file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0};
        const std::size_t length = events.size() + 4;
        file.insert(file.end(),
                    {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
        file.insert(file.end(), events.begin(), events.end());
        file.insert(file.end(), {0x00, 0xFF, 0x2F, 0x00});
        return file;
    };
    // Just the event, with no delta time in front, which the caller has to put there. The 0x02 is
    // the power of two of the lower number, so `beats` counts quarter notes: 3 gives 3/4.
    const auto signature = [](std::uint8_t beats) {
        return Bytes{0xFF, 0x58, 0x04, beats, 0x02, 0x18, 0x08};
    };
    // A quarter note G4, then bars of C5 as long as the meter's bar (`bar` as a delta time).
    const auto tune = [&](std::optional<std::uint8_t> pickup, std::uint8_t beats,
                          std::initializer_list<std::uint8_t> bar) {
        // With a pickup of 1 the file opens in 1/4 for the G4 alone and changes to the real meter
        // after it, so the first bar is marked as short. Without one the real meter stands from
        // the start, and the pickup can be told from the notes alone.
        Bytes e{0x00};
        const Bytes first = signature(pickup.value_or(beats));
        e.insert(e.end(), first.begin(), first.end());
        e.insert(e.end(), {0x00, 0x90, 0x43, 0x50, 0x60, 0x80, 0x43, 0x00});
        if (pickup) {
            const Bytes meter = signature(beats);
            e.push_back(0x00);
            e.insert(e.end(), meter.begin(), meter.end());
        }
        // `bar` has to agree with `beats`, since nothing here checks it: 0x82 0x20 is 288 ticks,
        // three quarter notes, and 0x83 0x00 is 384, four of them.
        for (int n = 0; n < 4; ++n) {
            e.insert(e.end(), {0x00, 0x90, 0x48, 0x50});
            e.insert(e.end(), bar);
            e.insert(e.end(), {0x80, 0x48, 0x00});
        }
        return smf(e);
    };
    // The wording shared by the expected reports. The loop below relies on its shape: the first
    // ';' of a report is the one that begins this string, and the options follow directly on its
    // closing "take ".
    const std::string names = "; an MLO score keeps no meter (ogt midi, roll and musicxml take ";
    const std::string found =
        " (found from the notes: the bar lines fall that much after the start)";
    // `report` is what the file written back must say, and there the pickup is always marked,
    // because ogt midi was given --pickup. Only the source whose pickup was worked out from its
    // notes says so, which is the difference `found` stands for.
    const struct {
        const char* file;
        Bytes bytes;
        std::string report; // after the name, of the file ogt midi writes
        bool found;         // and of the source with `found` in it
    } cases[] = {
        {"marked.mid", tune(1, 3, {0x82, 0x20}),
         ": meter 3/4 with a pickup bar of 1/4" + names + "--meter 3/4 --pickup 1/4)\n", false},
        {"found.mid", tune(std::nullopt, 3, {0x82, 0x20}),
         ": meter 3/4 with a pickup bar of 1/4" + names + "--meter 3/4 --pickup 1/4)\n", true},
        {"four.mid", tune(1, 4, {0x83, 0x00}),
         ": meter 4/4 with a pickup bar of 1/4" + names + "--meter 4/4 --pickup 1/4)\n", false},
    };
    for (const auto& c : cases) {
        write_file(dir / c.file, c.bytes);
        const RunResult first = tool("ogt", {"import", "-c", c.file}, dir.path());
        ASSERT_EQ(first.exit_code, 0) << c.file << ": " << first.err;
        // Puts the remark in front of the first ';', giving "...a pickup bar of 1/4 (found from
        // the notes: ...); an MLO score keeps no meter...". It is done on a copy, as c.report is
        // needed unchanged for the file that comes back.
        std::string report = c.report;
        if (c.found) {
            report.insert(report.find(';'), found);
        }
        EXPECT_EQ(first.err, c.file + report) << c.file;
        write_file(dir / "t.txt", first.out);
        // The options as the report names them.
        const std::size_t from = first.err.find("take ") + 5;
        // Takes what stands between "take " and the next ')', for example "--meter 3/4 --pickup
        // 1/4", and splits it at the blanks into four arguments. The search for ')' starts at
        // `from`, so the bracket that closes the remark about the notes is not mistaken for it.
        std::istringstream named(first.err.substr(from, first.err.find(')', from) - from));
        std::vector<std::string> options;
        for (std::string word; named >> word;) {
            options.push_back(word);
        }
        // Through a MIDI file, and through MusicXML, whose report says the same in its words.
        for (const std::string out : {"back.mid", "back.musicxml"}) {
            // The output's ending picks the command. -f is needed because the three sources write
            // the same two file names one after another, and an output that exists would otherwise
            // be kept.
            std::vector<std::string> args{out.ends_with("mid") ? "midi" : "musicxml", "-q", "-f",
                                          "-o", out};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back("t.txt");
            ASSERT_EQ(tool("ogt", args, dir.path()).exit_code, 0) << c.file;
            const RunResult back = tool("ogt", {"import", "-c", out}, dir.path());
            ASSERT_EQ(back.exit_code, 0) << c.file << ": " << back.err;
            EXPECT_EQ(back.out, first.out) << c.file << " " << out;
            // Cuts the report into the part about the meter and the part from "take" on. The
            // MusicXML wording has a clause of its own between the two, so the expected line is
            // put together again around it; substr(5) drops "take ", which `names` already ends
            // with.
            const std::string meter = c.report.substr(0, c.report.find(';'));
            const std::string told = c.report.substr(c.report.find("take"));
            EXPECT_EQ(back.err, out.ends_with("mid")
                                    ? out + c.report
                                    : out + meter +
                                          ": the bar lines of the text fall where the score's do" +
                                          names + told.substr(5))
                << c.file;
        }
    }
    // A pickup of a triplet eighth note, a length --pickup cannot give, is reported without it.
    const std::string note = "<note><pitch><step>C</step><octave>5</octave></pitch><duration>";
    write_file(dir / "triplet.musicxml",
               "<?xml version=\"1.0\"?><score-partwise><part-list><score-part id=\"P1\">"
               "<part-name>Flute</part-name></score-part></part-list><part id=\"P1\">"
               "<measure number=\"0\" implicit=\"yes\"><attributes><divisions>3</divisions>"
               "<time><beats>3</beats><beat-type>4</beat-type></time></attributes>" +
                   note + "1</duration></note></measure><measure number=\"1\">" + note +
                   "9</duration></note></measure></part></score-partwise>");
    // With 3 divisions a quarter note, a duration of 1 is a third of a quarter, 1/12 of a whole
    // note. The report still gives that length but names --meter alone, so the options it suggests
    // remain ones the commands accept.
    const RunResult triplet = tool("ogt", {"import", "-c", "triplet.musicxml"}, dir.path());
    ASSERT_EQ(triplet.exit_code, 0) << triplet.err;
    EXPECT_EQ(triplet.err, "triplet.musicxml: meter 3/4 with a pickup bar of 1/12: the bar lines "
                           "of the text fall where the score's do" +
                               names + "--meter 3/4)\n");
}

// Calls run_ogt directly with string streams in place of the standard ones. Each run gets a new
// input stream, since the one before has been read to its end, and it is built from iterators
// because the MIDI bytes contain zeros. Standard error must stay empty: with the result on
// standard output there is no summary line.
TEST(ImportCommand, InProcessFromStandardInput) {
    const auto run = [](const std::vector<std::string>& args) {
        std::istringstream in(std::string(SONG.begin(), SONG.end()));
        std::ostringstream out;
        std::ostringstream err;
        ogt::cli::Context ctx{in, out, err};
        const int status = ogt::cli::run_ogt(args, ctx);
        EXPECT_EQ(status, 0) << err.str();
        EXPECT_EQ(err.str(), "");
        return out.str();
    };
    EXPECT_EQ(run({"import", "-"}), song_text());
    // ogt mlo of the MIDI file gives the MLO score of the same part.
    const Bytes mlo = to_bytes(run({"mlo", "-"}));
    const auto score = ogt::score::parse_mlo(mlo); // views into `mlo`
    // The 19 bytes of part 1 behind the 32-byte table of lengths are the whole score, 51 bytes as
    // in the table of command lines. The group lines and empty "(tN)" lines of the text form have
    // no place in it.
    EXPECT_EQ(score.part_texts[0], "t120 v12 o4 l4 cv9d");
    EXPECT_EQ(mlo.size(), 32U + score.part_texts[0].size());
}

// One part of two voices, a whole note each.
std::string duo_score() {
    // The backup of 4 moves back to the start of the bar, so voice 2 sounds together with voice 1
    // instead of after it. That makes the score need two parts: given one, import has to leave a
    // note out.
    return "<score-partwise><part-list><score-part id=\"P1\"><part-name>Duo</part-name>"
           "</score-part></part-list><part id=\"P1\"><measure><attributes><divisions>1"
           "</divisions></attributes><note><pitch><step>C</step><octave>5</octave></pitch>"
           "<duration>4</duration><voice>1</voice></note><backup><duration>4</duration>"
           "</backup><note><pitch><step>C</step><octave>4</octave></pitch><duration>4"
           "</duration><voice>2</voice></note></measure></part></score-partwise>";
}

// The same overlap as in the table, told as JSON: D4 at tick 96 finds the only part still taken by
// C4. The part names track 2 because track 1 holds nothing but the tempo. With --json, standard
// error stays empty, as what was left out is in the document.
TEST(ImportCommand, JsonReport) {
    TempDir dir;
    write_file(dir / "chord.mid", chord_song());
    const RunResult r =
        tool("ogt", {"import", "--json", "--parts", "1", "-o", "c.mlo", "chord.mid"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["input"], "chord.mid");
    EXPECT_EQ(j["grid"], 192);
    EXPECT_EQ(j["notes"], 2);
    EXPECT_EQ(j["written"], 1);
    ASSERT_EQ(j["left_out"].size(), 1U);
    EXPECT_EQ(j["left_out"][0]["tick"], 96);
    EXPECT_EQ(j["left_out"][0]["name"], "D4");
    ASSERT_EQ(j["parts"].size(), 1U);
    EXPECT_EQ(j["parts"][0]["track"], 2);
    EXPECT_EQ(j["parts"][0]["notes"], 1);
    // The MLO score holds the one part the report names.
    const Bytes mlo = read_file(dir / "c.mlo");
    // The count of bytes in the report is checked against the file itself, so it has to be the
    // length of the text as written and not an estimate.
    const auto score = ogt::score::parse_mlo(mlo);
    EXPECT_EQ(score.part_texts[0].size(), j["parts"][0]["bytes"]);
}

// The notes left out are written one by one into the report: the document is still the one
// JSON text that dumping the whole report gives, with none, one or many of them.
TEST(ImportCommand, JsonReportWritesEveryNoteLeftOutInPlace) {
    // Each report is parsed and dumped again, and the result must equal the output byte for byte.
    // nlohmann::json keeps an object's keys sorted by name and is asked for an indent of 2 and
    // ASCII only, so whatever is written piece by piece has to follow that order, indent and
    // escaping too. None, one and many notes left out cover the empty list, a single entry and the
    // commas between entries.
    TempDir dir;
    write_file(dir / "chord.mid", chord_song());
    write_file(dir / "duo.musicxml", duo_score());
    const struct {
        std::vector<std::string> args;
        std::size_t left_out;
    } cases[] = {
        {{"import", "--json", "-o", "a.txt", "chord.mid"}, 0},
        {{"import", "--json", "--parts", "1", "-o", "b.txt", "chord.mid"}, 1},
        {{"import", "--json", "--parts", "1", "-o", "c.txt", "duo.musicxml"}, 1},
    };
    for (const auto& c : cases) {
        const RunResult r = tool("ogt", c.args, dir.path());
        ASSERT_EQ(r.exit_code, 0) << c.args.back() << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["left_out"].size(), c.left_out) << c.args.back();
        EXPECT_EQ(r.out, j.dump(2, ' ', true) + "\n") << c.args.back();
    }
    // Many notes of many channels, none of them finding a part.
    std::string track;
    // Three notes on each of 16 channels, one after another, so none overlap. Still, parts are
    // given to channels and not to single notes: with one part the first channel's 3 are written
    // and 45 of the 48 are left out, the last of them on channel 16. The braces build the strings
    // byte by byte, which keeps the zeros in them.
    for (int channel = 0; channel < 16; ++channel) {
        for (int n = 0; n < 3; ++n) {
            track += std::string{0x00, static_cast<char>(0x90 | channel), 60, 64};
            track += std::string{0x10, static_cast<char>(0x80 | channel), 60, 0};
        }
    }
    track += std::string{0x00, static_cast<char>(0xFF), 0x2F, 0x00};
    std::string file{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0};
    // The header already ends with the two high bytes of the length. The track has 48 * 8 + 4 =
    // 388 bytes, so the two added here are 0x01 and 0x84.
    file += static_cast<char>(track.size() >> 8);
    file += static_cast<char>(track.size() & 0xFF);
    write_file(dir / "many.mid", file + track);
    const RunResult r =
        tool("ogt", {"import", "--json", "--parts", "1", "-o", "m.txt", "many.mid"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["left_out"].size(), 45U);
    EXPECT_EQ(j["left_out"][44]["channel"], 16);
    EXPECT_EQ(r.out, j.dump(2, ' ', true) + "\n");
}

TEST(ImportCommand, JsonReportOfAMusicXmlScore) {
    // Voices of a MusicXML score take the place of a MIDI file's tracks and channels: each gets a
    // part of its own here and is named by part number, part name and voice. The voices are listed
    // as strings, since a voice in MusicXML is text and need not be a number.
    TempDir dir;
    write_file(dir / "duo.musicxml", duo_score());
    const RunResult r =
        tool("ogt", {"import", "--json", "-o", "d.txt", "duo.musicxml"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["source"], "musicxml");
    ASSERT_EQ(j["parts"].size(), 2U);
    EXPECT_EQ(j["parts"][0]["source"], "part 1 (Duo), voice 1");
    EXPECT_EQ(j["parts"][1]["source"], "part 1 (Duo), voice 2");
    EXPECT_EQ(j["musicxml"]["measures"], 1);
    EXPECT_EQ(j["musicxml"]["parts"][0]["voices"], nlohmann::json::array({"1", "2"}));
}

TEST(ImportCommand, APartPastTheMloLimitIsNamed) {
    // One note, then an end of track 2^24 - 1 whole notes later at one tick a quarter: a
    // part of whole-note rests needs more bytes than an MLO part holds.
    const Bytes file{
        'M',  'T',  'h',  'd',  0,    0,    0,    6,    0, 0, 0, 1, 0, 1, //
        'M',  'T',  'r',  'k',  0,    0,    0,    0x0E,                   //
        0x00, 0x90, 0x3C, 0x40, 0x01, 0x3C, 0x00,                         //
        0x9F, 0xFF, 0xFF, 0x7B, 0xFF, 0x2F, 0x00,                         //
    };
    // The delta time 0x9F 0xFF 0xFF 0x7B is 67108859. Together with the note's one tick the track
    // ends at 67108860, which is 4 * (2^24 - 1), so a file of 36 bytes asks for more text than the
    // 16777215 bytes a part can hold. The command must fail with the part named and leave no
    // output.
    TempDir dir;
    write_file(dir / "long.mid", file);
    const RunResult r = tool("ogt", {"import", "long.mid"}, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "long.mid: part 1 (track 1, channel 1) needs more than 16777215 bytes of "
                     "music macro text, more than a part can hold\n");
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"long.mid"});

    // A MusicXML score's part is named by its part and voice, as its report names them: a
    // note, then two rests each as long as a duration can be, 2^22 whole notes.
    const std::string rest = "<note><rest/><duration>16777216</duration><voice>2</voice></note>";
    // The two rests add up to 2^23 whole notes. The part name carries an escape sequence that
    // would clear a terminal, so the error has to print it as the visible characters \x1B, just as
    // an ordinary report line does.
    write_file(dir / "long.musicxml",
               "<score-partwise><part-list><score-part id=\"P1\"><part-name>Fl\x1b[2Jute"
               "</part-name></score-part></part-list><part id=\"P1\"><measure><attributes>"
               "<divisions>1</divisions></attributes><note><pitch><step>C</step><octave>4"
               "</octave></pitch><duration>1</duration><voice>2</voice></note>" +
                   rest + rest + "</measure></part></score-partwise>");
    const RunResult x = tool("ogt", {"import", "long.musicxml"}, dir.path());
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_EQ(x.err, "long.musicxml: part 1 (part 1 (Fl\\x1B[2Jute), voice 2) needs more than "
                     "16777215 bytes of music macro text, more than a part can hold\n");
    // Neither refusal left a file behind, neither the score text nor part of one: the directory
    // holds the two inputs alone.
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"long.mid", "long.musicxml"}));
}

// The report names a score's parts and voices by the document's text, escaped as a path is:
// no part name moves the cursor or retitles the terminal.
TEST(ImportCommand, ReportLinesEscapeTheScoresNames) {
    // A report line has to appear for the names to be seen, so the first note is made too short on
    // purpose: at 960 divisions a quarter note a step is 20 divisions, and a duration of 1 is far
    // below half of that. The second note's 3839 fills the bar up to 3840. The voice holds the
    // sequence that sets a terminal's title, ended by the bell character, and both names must come
    // out with these bytes spelled as \x1B and \x07.
    TempDir dir;
    const std::string voice = "<voice>1\x1b]0;x\x07</voice>";
    write_file(dir / "names.musicxml",
               "<score-partwise><part-list><score-part id=\"P1\"><part-name>Fl\x1b[2Jute\x07"
               "</part-name></score-part></part-list><part id=\"P1\"><measure><attributes>"
               "<divisions>960</divisions></attributes><note><pitch><step>C</step><octave>4"
               "</octave></pitch><duration>1</duration>" +
                   voice +
                   "</note><note><pitch><step>D</step><octave>4</octave></pitch><duration>3839"
                   "</duration>" +
                   voice + "</note></measure></part></score-partwise>");
    const RunResult r = tool("ogt", {"import", "names.musicxml"}, dir.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err,
              "names.musicxml: 1 note shorter than half a step lengthened to one step, the "
              "first at 0:00.000 (part 1 (Fl\\x1B[2Jute\\x07), voice 1\\x1B]0;x\\x07, C4)\n");
}

} // namespace
