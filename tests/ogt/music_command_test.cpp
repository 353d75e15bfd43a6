// ogt midi and ogt roll through the real executable: a table of command lines with their
// output, exit status and the files they add; the MIDI file is the one the library writes for
// the score's parts, from an MLO score and from a score text edited by hand alike.
#include "tests/ogt/fixtures.hpp"

#include "mml/midi_writer.hpp"
#include "mml/piano_roll.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"
#include "score/score_text_reader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sys/resource.h>

namespace {

using namespace ogt::test;
namespace fs = std::filesystem;

std::string score_text_of(const ogt::samples::ScoreParts& parts) {
    const Bytes mlo = ogt::samples::mlo_score(parts);
    return ogt::score::build_score_text(ogt::score::parse_mlo(mlo));
}

Bytes midi_of(const ogt::samples::ScoreParts& parts) {
    std::array<std::string_view, 8> v;
    for (std::size_t n = 0; n < 8; ++n) {
        v[n] = parts[n];
    }
    return ogt::mml::write_midi(ogt::mml::perform(v));
}

// The march as a person might edit its score text: a slower tempo and a comment in part 1,
// and the counter melody (part 2) cleared.
ogt::samples::ScoreParts edited_march() {
    ogt::samples::ScoreParts p = ogt::samples::first_tune();
    p[0].replace(p[0].find("t132"), 4, "t100 /* slower */");
    p[1] = "";
    return p;
}
std::string edited_march_text() {
    std::string text = score_text_of(ogt::samples::first_tune());
    text.replace(text.find("t132"), 4, "t100 /* slower */");
    // Part 2's lines, up to the empty line that ends them, become one empty part line.
    const std::size_t from = text.find("(t2) ");
    const std::size_t to = text.find("\r\n\r\n", from);
    text.replace(from, to - from, "(t2) ");
    return text;
}

class MusicRun : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("LC_ALL", "C", 1);
        write_file(dir / "march.mlo", march_score());
        write_file(dir / "edited.txt", edited_march_text());
        write_file(dir / "march.orm", packed_march());
        Bytes cut = march_score();
        cut.resize(cut.size() - 10);
        write_file(dir / "cut.mlo", cut);
    }
    RunResult ogt(const std::vector<std::string>& args) {
        return run_tool(fs::path(OGT_BIN_DIR) / "ogt", args, in_dir(dir.path()));
    }
    std::set<std::string> added() {
        std::set<std::string> files;
        for (const std::string& f : list_dir(dir.path())) {
            if (f != "march.mlo" && f != "edited.txt" && f != "march.orm" && f != "cut.mlo") {
                files.insert(f);
            }
        }
        return files;
    }
    TempDir dir;
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string out_has;
    std::string err; // exact, unless it starts with '~': then a part of standard error
    std::set<std::string> added;
};

TEST_F(MusicRun, CommandLineTable) {
    const std::string midi_size = std::to_string(midi_of(ogt::samples::first_tune()).size());
    const std::vector<Case> cases{
        {"midi to the default name: the sample reads without a remark",
         {"midi", "march.mlo"},
         0,
         "march.mlo -> march.mlo.mid: 733 -> " + midi_size + " bytes\n",
         "",
         {"march.mlo.mid"}},
        {"parts that set different tempi at one time are named",
         {"midi", "edited.txt"},
         0,
         "edited.txt -> edited.mid",
         "edited.txt: part 1 sets t100 at 0:00, part 3 t132: t132 plays\n",
         {"edited.mid"}},
        {"-q leaves the reports out", {"midi", "-q", "edited.txt"}, 0, "", "", {"edited.mid"}},
        {"a packed score is read as the score it decodes to",
         {"midi", "march.orm"},
         0,
         "march.orm -> march.orm.mid: " + std::to_string(packed_march().size()) + " -> " +
             midi_size,
         "",
         {"march.orm.mid"}},
        {"midi to a named file", {"midi", "-q", "-o", "x.mid", "march.mlo"}, 0, "", "", {"x.mid"}},
        {"roll to the default name", {"roll", "-q", "march.mlo"}, 0, "", "", {"march.mlo.svg"}},
        {"several inputs, a missing one among them",
         {"midi", "-q", "nothere.mlo", "edited.txt"},
         1,
         "",
         "nothere.mlo: no such file\n",
         {"edited.mid"}},
        {"--format of another kind is refused in one line",
         {"roll", "--format", "lzss", "march.mlo"},
         1,
         "",
         "march.mlo is an MLO score, not an LZSS-packed stream\n",
         {}},
        {"an MLO score cut short",
         {"midi", "--format", "mlo", "cut.mlo"},
         1,
         "",
         "cut.mlo: the length table announces 733 bytes, the file holds 723\n",
         {}},
        {"a score text that is not one",
         {"midi", "--format", "score-text", "march.mlo"},
         1,
         "",
         "march.mlo is an MLO score, not a score text\n",
         {}},
        {"a format midi does not read",
         {"midi", "--format", "slot28", "march.mlo"},
         2,
         "",
         "~--format slot28: not one of mlo, score-text, lzss",
         {}},
        {"a program outside General MIDI's",
         {"midi", "--program", "1=129", "march.mlo"},
         2,
         "",
         "~--program 1=129: give PART=N, a part 1 to 8 and a General MIDI program 1 to 128",
         {}},
        {"drums on a part that is not one", {"midi", "--drums", "9", "march.mlo"}, 2, "", "~9", {}},
        {"-o with two inputs",
         {"roll", "-o", "x.svg", "march.mlo", "edited.txt"},
         2,
         "",
         "~-o names one output file",
         {}},
        {"-o and -c together", {"midi", "-o", "x.mid", "-c", "march.mlo"}, 2, "", "~excludes", {}},
    };
    for (const Case& c : cases) {
        for (const std::string& f : added()) {
            fs::remove(dir / f);
        }
        const RunResult r = ogt(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.name << "\n" << r.out;
        if (!c.err.empty() && c.err[0] == '~') {
            EXPECT_NE(r.err.find(c.err.substr(1)), std::string::npos) << c.name << "\n" << r.err;
        } else {
            EXPECT_EQ(r.err, c.err) << c.name;
        }
        EXPECT_EQ(added(), c.added) << c.name;
    }
}

TEST_F(MusicRun, MidiIsWhatTheLibraryWritesForTheParts) {
    const RunResult from_mlo = ogt({"midi", "-q", "-c", "march.mlo"});
    EXPECT_EQ(from_mlo.exit_code, 0);
    EXPECT_EQ(to_bytes(from_mlo.out), midi_of(ogt::samples::first_tune()));

    // The score text edited by hand gives the MIDI of the edited parts.
    const RunResult from_text = ogt({"midi", "-q", "-c", "edited.txt"});
    EXPECT_EQ(from_text.exit_code, 0) << from_text.err;
    EXPECT_EQ(to_bytes(from_text.out), midi_of(edited_march()));
    EXPECT_NE(from_text.out, from_mlo.out);

    // The roll of the edited text has no notes of part 2, and no legend for it.
    ASSERT_EQ(ogt({"roll", "-q", "edited.txt"}).exit_code, 0);
    const std::string svg = read_text(dir / "edited.svg");
    EXPECT_EQ(svg.find("data-part=\"2\""), std::string::npos);
    EXPECT_EQ(svg.find("Part 2"), std::string::npos);
    EXPECT_NE(svg.find("Part 1 (66 notes)"), std::string::npos);
    EXPECT_NE(svg.find("edited.txt"), std::string::npos);

    // Programs and drums as the library writes them.
    ogt::mml::MidiOptions options;
    options.programs[0] = 72;
    options.drums[7] = true;
    const RunResult with_options =
        ogt({"midi", "-q", "-c", "--program", "1=73", "--drums", "8", "march.mlo"});
    EXPECT_EQ(with_options.exit_code, 0) << with_options.err;
    std::array<std::string_view, 8> v;
    const auto march = ogt::samples::first_tune();
    std::copy(march.begin(), march.end(), v.begin());
    EXPECT_EQ(to_bytes(with_options.out), ogt::mml::write_midi(ogt::mml::perform(v), options));
}

// A packed score reads as what unpacking it gives: the same score text, MIDI file and roll.
TEST_F(MusicRun, PackedScoreReadsAsItsUnpackedScore) {
    for (const char* command : {"score", "midi", "roll"}) {
        const RunResult packed = ogt({command, "-q", "-c", "march.orm"});
        const RunResult plain = ogt({command, "-q", "-c", "march.mlo"});
        EXPECT_EQ(packed.exit_code, 0) << command << packed.err;
        // The roll's title is the input's name.
        std::string out = packed.out;
        if (const std::size_t title = out.find(">march.orm<"); title != std::string::npos) {
            out.replace(title, 11, ">march.mlo<");
        }
        EXPECT_TRUE(out == plain.out) << command;
        EXPECT_FALSE(packed.out.empty()) << command;
    }
}

ogt::mml::Performance performance_of_text(const std::string& text) {
    const auto read = ogt::score::read_score_text(to_bytes(text));
    const auto& parts = std::get<ogt::score::ScoreTextReading>(read).parts;
    std::array<std::string_view, 8> v;
    std::copy(parts.begin(), parts.end(), v.begin());
    return ogt::mml::perform(v);
}

// ogt tempo: every part's tempo at once, the score written back in its own format, so that the
// tune then plays at the new tempo; a tune with no tempo at its start gets one.
TEST_F(MusicRun, TempoSetsOrScalesEveryPart) {
    const Bytes march_bytes = march_text();
    const std::string march(march_bytes.begin(), march_bytes.end());
    ogt::samples::ScoreParts no_tempo;
    no_tempo[1] = "v10 c1 c1 t90 c1 c1";
    write_file(dir / "no-tempo.mlo", ogt::samples::mlo_score(no_tempo));
    struct TempoCase {
        const char* name;
        std::vector<std::string> args;
        std::string err;
        std::vector<ogt::mml::TempoChange> tempos; // as the written score plays
    };
    const std::vector<TempoCase> table{
        {"--set on a score text",
         {"tempo", "--set", "100", "-c", "edited.txt"},
         "edited.txt: 2 tempo settings, in parts 1 and 3, now t100\n",
         {{0, 100}}},
        {"--scale on an MLO score",
         {"tempo", "--scale", "0.5", "-c", "march.mlo"},
         "march.mlo: 3 tempo settings, in parts 1, 2 and 3, scaled by 0.5\n",
         {{0, 66}}},
        {"a tempo scaled past 1000 is held to it",
         {"tempo", "--scale", "10", "-c", "march.mlo"},
         "march.mlo: 3 tempo settings, in parts 1, 2 and 3, scaled by 10\n",
         {{0, 1000}}},
        {"no tempo at the start: one put at the head of part 1",
         {"tempo", "--scale", "1.5", "-c", "no-tempo.mlo"},
         "no-tempo.mlo: 1 tempo setting, in part 2, scaled by 1.5\n"
         "no-tempo.mlo: t180 put at the head of part 1: no part sets a tempo at the start\n",
         {{0, 180}, {3840, 135}}},
    };
    for (const TempoCase& c : table) {
        const RunResult r = ogt(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
        EXPECT_EQ(r.err, c.err) << c.name;
        std::array<std::string_view, 8> v;
        std::array<std::string, 8> parts;
        if (c.args.back() == "edited.txt") {
            EXPECT_EQ(performance_of_text(r.out).tempos, c.tempos) << c.name;
            continue;
        }
        const Bytes mlo = to_bytes(r.out);
        const auto score = ogt::score::parse_mlo(mlo);
        std::copy(score.part_texts.begin(), score.part_texts.end(), v.begin());
        EXPECT_EQ(ogt::mml::perform(v).tempos, c.tempos) << c.name;
    }
    // The text written back differs from the one read only where the tempo stands: the MIDI of
    // the edit plays at the new tempo.
    write_file(dir / "march.txt", march);
    ASSERT_EQ(ogt({"tempo", "-q", "--set", "100", "-o", "slow.txt", "march.txt"}).exit_code, 0);
    std::string expected = march;
    for (std::size_t at = expected.find("t132"); at != std::string::npos;
         at = expected.find("t132", at)) {
        expected.replace(at, 4, "t100");
    }
    EXPECT_EQ(read_text(dir / "slow.txt"), expected);
    const RunResult midi = ogt({"midi", "-c", "slow.txt"});
    EXPECT_EQ(midi.err, "");
    EXPECT_NE(midi.out.find(std::string("\xFF\x51\x03\x09\x27\xC0", 6)), std::string::npos)
        << "a tempo of 600000 microseconds a quarter";
    // Without --set or --scale, or with both, nothing runs.
    EXPECT_EQ(ogt({"tempo", "march.txt"}).exit_code, 2);
    EXPECT_EQ(ogt({"tempo", "--set", "90", "--scale", "2", "march.txt"}).exit_code, 2);
    EXPECT_EQ(ogt({"tempo", "--set", "2000", "march.txt"}).exit_code, 2);
    for (const char* f : {"no-tempo.mlo", "march.txt", "slow.txt"}) {
        fs::remove(dir / f);
    }
}

TEST_F(MusicRun, InfoNamesTempoConflicts) {
    const RunResult r = ogt({"info", "edited.txt", "march.orm"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\n  tempo: part 1 sets t100 at 0:00, part 3 t132: t132 plays\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("tempo:", r.out.find("march.orm")), std::string::npos) << r.out;
}

// A command no reader understands, and parts that set different tempi, are said alike by every
// command that reads a score's music, from the text, from its MLO score and as a new member
// on its way into an archive; the score is still written, and -q leaves the remarks out.
TEST_F(MusicRun, EveryReaderOfAScoreSaysTheSameRemarks) {
    std::string text = edited_march_text();
    text.replace(text.find("(t2) "), 5, "(t2) x ");
    write_file(dir / "stray.txt", text);
    ASSERT_EQ(ogt({"mlo", "-q", "-o", "stray.mlo", "stray.txt"}).exit_code, 0);
    write_file(dir / "game.dol", sample_dol());
    const auto remarks = [](const std::string& file) {
        return file + ": x: 1 time, not understood\n" + file +
               ": part 1 sets t100 at 0:00, part 3 t132: t132 plays\n";
    };
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"mlo", "-c", "stray.txt"}, remarks("stray.txt")},
        {{"midi", "-c", "stray.txt"}, remarks("stray.txt")},
        {{"midi", "-c", "stray.mlo"}, remarks("stray.mlo")},
        {{"roll", "-c", "stray.txt"}, remarks("stray.txt")},
        {{"tempo", "--scale", "1", "-c", "stray.txt"},
         "stray.txt: 2 tempo settings, in parts 1 and 3, scaled by 1\n" + remarks("stray.txt")},
        {{"replace", "-o", "new.dol", "game.dol", "MARCH.MLO=stray.mlo"}, remarks("stray.mlo")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const RunResult r = ogt(c.args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, c.err);
        std::vector<std::string> quiet = c.args;
        quiet.insert(quiet.begin() + 1, "-q");
        fs::remove(dir / "new.dol");
        EXPECT_EQ(ogt(quiet).err, "") << "with -q";
        fs::remove(dir / "new.dol");
    }
    const RunResult info = ogt({"info", "stray.txt", "stray.mlo"});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    for (const std::string file : {"stray.txt: ", "stray.mlo: "}) {
        const std::size_t at = info.out.find(file);
        ASSERT_NE(at, std::string::npos) << info.out;
        EXPECT_NE(info.out.find("\n  remark: x: 1 time, not understood\n  tempo: part 1 sets "
                                "t100 at 0:00, part 3 t132: t132 plays\n",
                                at),
                  std::string::npos)
            << info.out;
    }
    for (const char* f : {"stray.txt", "stray.mlo", "game.dol"}) {
        fs::remove(dir / f);
    }
}

// Score texts as editors leave them are read as the score they hold; a byte-order mark is
// read past with a warning.
TEST_F(MusicRun, ScoreTextVariantsGiveTheSameMidi) {
    const Bytes text = march_text();
    std::string lf(text.begin(), text.end());
    for (std::size_t at = lf.find("\r\n"); at != std::string::npos; at = lf.find("\r\n", at)) {
        lf.erase(at, 1);
    }
    std::string no_blank = lf;
    for (std::size_t at = no_blank.find(") \n"); at != std::string::npos;
         at = no_blank.find(") \n", at)) {
        no_blank.erase(at + 1, 1);
    }
    write_file(dir / "lf.txt", lf);
    write_file(dir / "no-blank.txt", no_blank);
    write_file(dir / "bom.txt", "\xEF\xBB\xBF" + std::string(text.begin(), text.end()));
    const Bytes expected = midi_of(ogt::samples::first_tune());
    for (const char* name : {"lf.txt", "no-blank.txt", "bom.txt"}) {
        const RunResult r = ogt({"midi", "-c", name});
        EXPECT_EQ(r.exit_code, 0) << name << r.err;
        EXPECT_TRUE(to_bytes(r.out) == expected) << name;
        EXPECT_EQ(r.err, std::string(name) == "bom.txt"
                             ? "bom.txt: warning: a UTF-8 byte-order mark in front of the score "
                               "text, read past\n"
                             : "")
            << name;
        fs::remove(dir / name);
    }
}

// A few hundred bytes of rests at the slowest tempo would be a roll of miles: refused with
// the reason, and no file.
TEST_F(MusicRun, RollPastItsSizeIsRefused) {
    std::string rests = "t4 l1 ";
    rests.append(100'000, 'r');
    ogt::samples::ScoreParts parts;
    parts[0] = rests;
    write_file(dir / "rests.mlo", ogt::samples::mlo_score(parts));
    const RunResult r = ogt({"roll", "rests.mlo"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("rests.mlo: the roll would be "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("more than the 200000 a roll may be"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "rests.svg"));
    fs::remove(dir / "rests.mlo");
}

// Eight long parts of notes: the MIDI file is the one the library writes, laid out piece by
// piece without holding it whole.
TEST_F(MusicRun, LongScoreMidiIsWrittenInBoundedMemory) {
    ogt::samples::ScoreParts parts;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        parts[n] = "l64 o" + std::to_string(2 + n % 5) + " ";
        while (parts[n].size() < (std::size_t{2} << 20)) {
            parts[n] += "cdefgab>c<bagfed";
        }
    }
    write_file(dir / "long.mlo", ogt::samples::mlo_score(parts));
    const RunResult r = ogt({"midi", "-q", "long.mlo"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::array<std::string_view, 8> v;
    std::copy(parts.begin(), parts.end(), v.begin());
    Bytes expected;
    ogt::VectorSink sink(expected);
    ogt::mml::Performance summary;
    ogt::mml::MidiOptions all_held;
    all_held.held_bytes = std::size_t{1} << 30;
    ASSERT_TRUE(ogt::mml::write_midi(v, sink, summary, all_held));
    ASSERT_GT(expected.size(), ogt::mml::MidiOptions{}.held_bytes); // more than ogt midi holds
    EXPECT_TRUE(read_file(dir / "long.mlo.mid") == expected);
#if !defined(__SANITIZE_ADDRESS__)
    // The largest child so far is the one that wrote the file; it held far less than it.
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, 200L << 10) << "KiB";
#endif
    fs::remove(dir / "long.mlo");
    fs::remove(dir / "long.mlo.mid");
}

TEST_F(MusicRun, ExistingOutputIsKeptWithoutForce) {
    write_file(dir / "march.mlo.mid", std::string("mine"));
    const RunResult r = ogt({"midi", "-q", "march.mlo"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "march.mlo.mid: already exists (use -f to overwrite)\n");
    EXPECT_EQ(read_text(dir / "march.mlo.mid"), "mine");
    EXPECT_EQ(ogt({"midi", "-q", "-f", "march.mlo"}).exit_code, 0);
    EXPECT_EQ(read_file(dir / "march.mlo.mid"), midi_of(ogt::samples::first_tune()));
}

} // namespace
