// ogt midi and ogt roll through the real executable: a table of command lines with their
// output, exit status and the files they add; the MIDI file is the one the library writes for
// the score's parts, from an MLO score and from a score text edited by hand alike.
#include "tests/ogt/fixtures.hpp"

#include "mml/midi_writer.hpp"
#include "mml/piano_roll.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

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

const std::string MARCH_REMARKS = "march.mlo: [: 4 times, not understood\n"
                                  "march.mlo: ]: 4 times, not understood\n"
                                  "march.mlo: h: 18 times, not understood\n"
                                  "march.mlo: s: 14 times, not understood\n";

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
        {"midi to the default name",
         {"midi", "march.mlo"},
         0,
         "march.mlo -> march.mid: 733 -> " + midi_size + " bytes\n",
         MARCH_REMARKS,
         {"march.mid"}},
        {"-q leaves the remarks out", {"midi", "-q", "march.mlo"}, 0, "", "", {"march.mid"}},
        {"midi of a score text", {"midi", "-q", "edited.txt"}, 0, "", "", {"edited.mid"}},
        {"midi to a named file", {"midi", "-q", "-o", "x.mid", "march.mlo"}, 0, "", "", {"x.mid"}},
        {"roll to the default name", {"roll", "-q", "march.mlo"}, 0, "", "", {"march.svg"}},
        {"several inputs, a missing one among them",
         {"midi", "-q", "nothere.mlo", "edited.txt"},
         1,
         "",
         "nothere.mlo: no such file\n",
         {"edited.mid"}},
        {"a packed stream is named, not read",
         {"roll", "march.orm"},
         1,
         "",
         "~(it reads as LZSS-packed stream; unpack it first)",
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
         "~march.mlo: line 1: ",
         {}},
        {"a format midi does not read",
         {"midi", "--format", "slot28", "march.mlo"},
         2,
         "",
         "~--format slot28: not one of mlo, score-text",
         {}},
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

    // The roll of the edited text has no notes of part 2.
    ASSERT_EQ(ogt({"roll", "-q", "edited.txt"}).exit_code, 0);
    const std::string svg = read_text(dir / "edited.svg");
    EXPECT_EQ(svg.find("data-part=\"2\""), std::string::npos);
    EXPECT_NE(svg.find("Part 2 (no notes)"), std::string::npos);
    EXPECT_NE(svg.find("edited.txt"), std::string::npos);
}

TEST_F(MusicRun, ExistingOutputIsKeptWithoutForce) {
    write_file(dir / "march.mid", std::string("mine"));
    const RunResult r = ogt({"midi", "-q", "march.mlo"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "march.mid: already exists (use -f to overwrite)\n");
    EXPECT_EQ(read_text(dir / "march.mid"), "mine");
    EXPECT_EQ(ogt({"midi", "-q", "-f", "march.mlo"}).exit_code, 0);
    EXPECT_EQ(read_file(dir / "march.mid"), midi_of(ogt::samples::first_tune()));
}

} // namespace
