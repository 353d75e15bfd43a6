// ogt musicxml through the real executable: the default name, standard output, the meter;
// --meter and --pickup on ogt midi, roll and musicxml, and their refusals; then MuseScore 3
// (where it is installed, under xvfb-run) opens what ogt musicxml writes and plays it as ogt
// midi plays the score: the same notes at the same times and volumes, drum strokes too, and
// the pickup bar as one. MuseScore plays notes written with staccato for their whole written
// value, so those are compared by start alone.
#include "tests/mml/external.hpp"
#include "tests/mml/played_notes.hpp"
#include "tests/ogt/fixtures.hpp"

#include "score/mlo.hpp"
#include "score/score_text.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace ogt::test;
namespace fs = std::filesystem;

RunResult ogt_in(const fs::path& dir, const std::vector<std::string>& args) {
    return run_tool(fs::path(OGT_BIN_DIR) / "ogt", args, in_dir(dir));
}

// A score text of our own: part 1 with dots, a chord, triplets, a tie over the bar line, a
// tempo change and volumes; part 2 played staccato throughout (two octaves up, so that its
// notes are told apart); part 3 drum strokes.
std::string tune_text() {
    ogt::score::MloScore parts;
    parts.part_texts[0] = "t100 o4 l8 v12 c d e4. f16 g16 [ceg]2 l12 efg l4 a1&a v6 t80 "
                          "b8 >c8 r4 c2";
    parts.part_texts[1] = "o6 q4 l4 cdef gab>c";
    parts.part_texts[2] = "l8 k h s h [kh] h s4 k4 r4 s4 k";
    std::vector<std::uint8_t> out;
    ogt::VectorSink sink(out);
    EXPECT_TRUE(ogt::score::write_score_text(parts, sink));
    return std::string(out.begin(), out.end());
}

TEST(MusicXmlCommand, CommandLines) {
    TempDir dir;
    write_file(dir / "tune.txt", tune_text());
    RunResult r = ogt_in(dir.path(), {"musicxml", "tune.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("tune.txt -> tune.musicxml: ")) << r.out;
    const std::string xml = read_text(dir / "tune.musicxml");
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"));
    EXPECT_NE(xml.find("<work-title>tune.txt</work-title>"), std::string::npos);

    r = ogt_in(dir.path(), {"musicxml", "-q", "--meter", "3/4", "-c", "tune.txt"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("<time><beats>3</beats><beat-type>4</beat-type></time>"),
              std::string::npos);
    // What the import reads back is the tune again.
    write_file(dir / "back.musicxml", r.out);
    r = ogt_in(dir.path(), {"import", "-q", "back.musicxml"});
    EXPECT_EQ(r.exit_code, 0) << r.err;

    r = ogt_in(dir.path(), {"musicxml", "tune.txt"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "tune.musicxml: already exists (use -f to overwrite)\n");
}

// A score text of one part, twelve quarter notes.
void write_twelve_quarters(const fs::path& file) {
    ogt::score::MloScore parts;
    parts.part_texts[0] = "l4 cdef gab>c <bagf";
    std::vector<std::uint8_t> text;
    ogt::VectorSink sink(text);
    ASSERT_TRUE(ogt::score::write_score_text(parts, sink));
    write_file(file, std::string(text.begin(), text.end()));
}

// --meter on the commands that show bars: the MIDI file's time signature, the roll's bar
// numbers, the MusicXML file's bars; every one refuses a meter that is none.
TEST(MeterOption, MidiRollAndMusicXmlTakeIt) {
    TempDir dir;
    write_twelve_quarters(dir / "t.txt");
    const auto has = [](const std::string& s, const std::string& piece) {
        return s.find(piece) != std::string::npos;
    };
    const std::string three_four{'\xFF', '\x58', '\x04', '\x03', '\x02'};
    const std::string four_four{'\xFF', '\x58', '\x04', '\x04', '\x02'};
    RunResult r = ogt_in(dir.path(), {"midi", "-q", "-f", "--meter", "3/4", "-c", "t.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, three_four));
    r = ogt_in(dir.path(), {"midi", "-q", "-f", "-c", "t.txt"});
    EXPECT_TRUE(has(r.out, four_four));
    // Twelve quarter notes: four bars of 3/4, three of 4/4.
    r = ogt_in(dir.path(), {"roll", "-q", "--meter", "3/4", "-c", "t.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, ">4</text>"));
    r = ogt_in(dir.path(), {"roll", "-q", "-c", "t.txt"});
    EXPECT_FALSE(has(r.out, ">4</text>"));
    r = ogt_in(dir.path(), {"musicxml", "-q", "--meter", "3/4", "-c", "t.txt"});
    EXPECT_TRUE(has(r.out, "<measure number=\"4\">"));
    EXPECT_FALSE(has(r.out, "<measure number=\"5\">"));
    for (const char* command : {"midi", "roll", "musicxml"}) {
        for (const char* meter : {"3", "0/4", "3/5", "3/128", "65/4", "x/4", "4/4/4"}) {
            r = ogt_in(dir.path(), {command, "--meter", meter, "-c", "t.txt"});
            EXPECT_EQ(r.exit_code, 2) << command << " " << meter;
            EXPECT_NE(r.err.find("--meter"), std::string::npos) << meter << ": " << r.err;
            EXPECT_EQ(r.out, "") << command << " " << meter;
        }
    }
}

// --pickup beside --meter: the MIDI file's time signatures (the pickup's length, then the
// meter where it ends), the roll's bars, the MusicXML file's implicit measure 0; every one
// refuses a pickup that is none or not shorter than a bar with the line of a bad --meter, and
// writes nothing.
TEST(PickupOption, MidiRollAndMusicXmlTakeIt) {
    TempDir dir;
    write_twelve_quarters(dir / "t.txt");
    const auto has = [](const std::string& s, const std::string& piece) {
        return s.find(piece) != std::string::npos;
    };
    RunResult r =
        ogt_in(dir.path(), {"midi", "-q", "--meter", "3/4", "--pickup", "1/4", "-c", "t.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, std::string{'\0', '\xFF', '\x58', '\x04', '\x01', '\x02'}));
    // 3/4 a quarter note (480 ticks) later.
    EXPECT_TRUE(has(r.out, std::string{'\x83', '\x60', '\xFF', '\x58', '\x04', '\x03', '\x02'}));
    r = ogt_in(dir.path(), {"roll", "-q", "--meter", "3/4", "--pickup", "1/4", "-c", "t.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out, ogt_in(dir.path(), {"roll", "-q", "--meter", "3/4", "-c", "t.txt"}).out);
    r = ogt_in(dir.path(), {"musicxml", "-q", "--meter", "3/4", "--pickup", "1/4", "-c", "t.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(has(r.out, "<measure number=\"0\" implicit=\"yes\">"));
    EXPECT_TRUE(has(r.out, "<measure number=\"4\">"));
    EXPECT_FALSE(has(r.out, "<measure number=\"5\">"));
    const std::vector<std::vector<std::string>> refused{
        {"--pickup", "0/4"},
        {"--pickup", "1/3"},
        {"--pickup", "x"},
        {"--pickup", "1/4/4"},
        {"--pickup", "256/64"},
        {"--pickup", "1/128"},
        {"--pickup", "4/4"},
        {"--pickup", "5/4"},
        {"--meter", "3/4", "--pickup", "3/4"},
        {"--meter", "6/8", "--pickup", "7/8"},
    };
    for (const char* command : {"midi", "roll", "musicxml"}) {
        for (const std::vector<std::string>& options : refused) {
            std::vector<std::string> args{command, "-o", "out"};
            args.insert(args.end(), options.begin(), options.end());
            args.push_back("t.txt");
            r = ogt_in(dir.path(), args);
            EXPECT_EQ(r.exit_code, 2) << command << " " << options.back();
            EXPECT_TRUE(r.err.starts_with("ogt: --pickup " + options.back() + ": "))
                << options.back() << ": " << r.err;
            EXPECT_FALSE(fs::exists(dir / "out")) << command << " " << options.back();
        }
    }
}

// MuseScore reads the pickup bar of what ogt musicxml writes as one: the MIDI file it plays
// imports as the one ogt midi writes with the same options does, the same report line too.
TEST(MusicXmlCommand, MuseScoreReadsThePickupBar) {
    if (!fs::exists("/usr/bin/mscore3") || !fs::exists("/usr/bin/xvfb-run")) {
        GTEST_SKIP() << "MuseScore 3 (Debian's musescore3) or xvfb-run is not installed";
    }
    TempDir dir;
    ogt::score::MloScore parts;
    parts.part_texts[0] = "t120 o4 l4 g >c2e g2.&g f e d2c";
    std::vector<std::uint8_t> text;
    ogt::VectorSink sink(text);
    ASSERT_TRUE(ogt::score::write_score_text(parts, sink));
    write_file(dir / "up.txt", std::string(text.begin(), text.end()));
    const std::vector<std::string> bars{"--meter", "3/4", "--pickup", "1/4"};
    for (const char* command : {"musicxml", "midi"}) {
        std::vector<std::string> args{command, "-q"};
        args.insert(args.end(), bars.begin(), bars.end());
        args.push_back("up.txt");
        ASSERT_EQ(ogt_in(dir.path(), args).exit_code, 0) << command;
    }
    const RunResult ms =
        run_tool("/usr/bin/xvfb-run", {"-a", "/usr/bin/mscore3", "-o", "back.mid", "up.musicxml"},
                 in_dir(dir.path()));
    ASSERT_EQ(ms.exit_code, 0) << ms.err;
    const RunResult theirs = ogt_in(dir.path(), {"import", "-c", "back.mid"});
    const RunResult ours = ogt_in(dir.path(), {"import", "-c", "up.mid"});
    ASSERT_EQ(theirs.exit_code, 0) << theirs.err;
    EXPECT_EQ(theirs.out, ours.out);
    EXPECT_EQ(theirs.err, "back.mid: meter 3/4 with a pickup bar of 1/4; an MLO score keeps no "
                          "meter (ogt midi, roll and musicxml take --meter 3/4 --pickup 1/4)\n");
    EXPECT_EQ(ours.err.substr(ours.err.find(':')), theirs.err.substr(theirs.err.find(':')));
}

TEST(MusicXmlCommand, MuseScorePlaysItAsOgtMidiDoes) {
    if (!fs::exists("/usr/bin/mscore3") || !fs::exists("/usr/bin/xvfb-run")) {
        GTEST_SKIP() << "MuseScore 3 (Debian's musescore3) or xvfb-run is not installed";
    }
    if (!have_mido()) {
        GTEST_SKIP() << "python3-mido is not installed";
    }
    TempDir dir;
    write_file(dir / "tune.txt", tune_text());
    ASSERT_EQ(ogt_in(dir.path(), {"musicxml", "-q", "tune.txt"}).exit_code, 0);
    ASSERT_EQ(ogt_in(dir.path(), {"midi", "-q", "tune.txt"}).exit_code, 0);
    const RunResult ms =
        run_tool("/usr/bin/xvfb-run", {"-a", "/usr/bin/mscore3", "-o", "back.mid", "tune.musicxml"},
                 in_dir(dir.path()));
    ASSERT_EQ(ms.exit_code, 0) << ms.err;
    auto played = played_notes(dir.path(), {"tune.mid", "back.mid"});
    std::vector<PlayedNote>& ours = played["tune.mid"];
    std::vector<PlayedNote>& theirs = played["back.mid"];
    ASSERT_EQ(theirs.size(), ours.size());
    ASSERT_FALSE(ours.empty());
    std::size_t staccato = 0;
    for (std::size_t k = 0; k < ours.size(); ++k) {
        EXPECT_EQ(theirs[k].pitch, ours[k].pitch) << k;
        EXPECT_NEAR(theirs[k].start, ours[k].start, 0.01) << k;
        EXPECT_EQ(theirs[k].volume, ours[k].volume) << k;
        if (ours[k].pitch >= 84) {
            ++staccato; // written as quarter notes with staccato: MuseScore plays them whole
            EXPECT_NEAR(theirs[k].end - theirs[k].start, 2 * (ours[k].end - ours[k].start), 0.01)
                << k;
        } else {
            EXPECT_NEAR(theirs[k].end, ours[k].end, 0.01) << k;
        }
    }
    EXPECT_EQ(staccato, 8U);
}

} // namespace
