// The variations of the modding round trip a user falls into, through the real executables: default
// names and names given with -o, both kinds of archive, a name in another case on a file system
// that tells cases apart. Each one either brings the edit into the archive, where the archive's
// own reading finds exactly the edited score, or stops at a step that fails with exit status 1
// and says why, the archive as it was. None ends with exit status 0 and the edit left behind.
#include "lzss/lzss.hpp"
#include "samples/sample_data.hpp"
#include "slot/slot_writer.hpp"
#include "tests/support/test_support.hpp"
#include "trailing/trailing_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace {

using namespace ogt::test;
namespace samples = ogt::samples;
namespace fs = std::filesystem;

// The note edit of the round trip; the tempo comes from ogt tempo.
std::string note_edit(std::string text) {
    // Only the first "l8 c8d8" is changed, so the phrase must first occur at the opening notes of
    // the tune, in a score text as well as in a single part.
    const std::size_t at = text.find("l8 c8d8");
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void.
    // A text without the phrase comes back unchanged, with the failure recorded.
    EXPECT_NE(at, std::string::npos);
    return at == std::string::npos ? text : text.replace(at, 7, "l8 e8d8");
}

// The score of the edit: every tempo 100, the first note an E, no blanks at the ends of a part
// (a score text holds none).
Bytes edited_march() {
    // The expected score is built in memory from the sample tune and never from a file the tools
    // wrote, so an error in a tool cannot slip into both sides of the comparison.
    samples::ScoreParts parts = samples::first_tune();
    for (std::string& p : parts) {
        // A part of blanks only is emptied here, as the search gives npos and erase(0, npos) takes
        // everything. The next line then finds npos again, and npos + 1 wraps to 0, a valid erase
        // on an empty string.
        p.erase(0, p.find_first_not_of(' '));
        p.erase(p.find_last_not_of(' ') + 1);
        // Each search starts from the front again. It ends because "t100" never matches "t132", so
        // every replacement leaves one match fewer.
        for (std::size_t at = p.find("t132"); at != std::string::npos; at = p.find("t132")) {
            p.replace(at, 4, "t100");
        }
    }
    parts[0] = note_edit(parts[0]);
    return samples::mlo_score(parts);
}

// Decodes a whole packed member held in memory. A stream that breaks off yields just the bytes
// decoded up to there, which then differ from the expected score.
Bytes unpacked(const Bytes& packed) {
    Bytes out;
    ogt::MemorySource source(packed);
    ogt::VectorSink sink(out);
    ogt::lzss::lzss_decode(source, static_cast<std::uint32_t>(packed.size()), sink);
    return out;
}

// The score the archive holds where the march was, as the archive's own reading finds it: the
// trailing entry's bytes, or the slot member's bytes unpacked.
std::optional<Bytes> march_in(const std::string& archive, const Bytes& bytes) {
    // The archive's file name alone picks the reader, so a variation with a new archive needs its
    // case here. The result is nullopt when the march is not listed, which equals no score, not
    // even an empty one.
    if (archive == "sample.dol") {
        const auto listing = ogt::trailing::list_trailing_archive(bytes);
        for (const auto& e : listing.entries) {
            // An entry without a place is passed over before its offset and size, both optional
            // values, are dereferenced.
            if (e.name == "MARCH.MLO" && e.has_place()) {
                const auto from = bytes.begin() + *e.data_offset;
                return Bytes(from, from + *e.member_size);
            }
        }
        return std::nullopt;
    }
    // Any name other than sample26.dat that gets this far is read with the 28-byte layout.
    const auto& layout = archive == "sample26.dat" ? ogt::slot::LAYOUT_26 : ogt::slot::LAYOUT_28;
    const auto listing = ogt::slot::list_slot_members(layout, bytes);
    for (const auto& m : listing.members) {
        // The member is unpacked before it is returned, so the comparison is between scores: two
        // different packings of the same score count as equal.
        if (m.member.member_name == "MARCH.ORM") {
            const auto from = bytes.begin() + m.member.member_offset;
            return unpacked(Bytes(from, from + m.member.member_length));
        }
    }
    return std::nullopt;
}

// One row of the table, filled by aggregate initialization in the order of the fields. All paths
// in it are relative to the temporary directory, where the tools run.
struct Variation {
    const char* name;
    const char* archive; // in game/
    // Each step a command line: a tool of bin/, or "edit FILE", the note edit in a text editor.
    std::vector<std::vector<std::string>> steps;
    // -1: the edit arrives; else the step that fails, with a part of its message.
    int fails_at;
    // Looked for anywhere in the failing step's error output; left empty and not consulted when
    // the edit is to arrive.
    std::string message;
    // Set on rows whose expected failure needs march.mlo and MARCH.MLO to be two files. Elsewhere
    // such a row gets a looser check instead of being skipped.
    bool case_sensitive_only = false; // a name in another case is another file only there
};

class RoundTripVariations : public ::testing::Test {
protected:
    // The locale is fixed before any tool runs, since the table compares the wording of messages.
    // The samples are made once here and then copied afresh for each variation.
    void SetUp() override {
        ::setenv("LC_ALL", "C", 1);
        fs::create_directory(dir / "samples");
        const RunResult r =
            run_tool(fs::path(OGT_BIN_DIR) / "make_samples", {"samples"}, in_dir(dir.path()));
        // A fatal failure in SetUp keeps gtest from running the test body, which could do nothing
        // without the samples.
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Asks the file system that holds the temporary directory instead of judging by platform:
        // if a file written as "probe" is also found as "PROBE", case is not told apart.
        write_file(dir / "probe", std::string("a"));
        case_sensitive = !fs::exists(dir / "PROBE");
        fs::remove(dir / "probe");
    }
    TempDir dir;
    bool case_sensitive = true;
};

// Every variation runs in this one test, from a clean directory and a fresh archive. The checks in
// the loop are EXPECTs, so a variation that goes wrong does not keep the later ones from running.
TEST_F(RoundTripVariations, EveryEditArrivesOrAStepFails) {
    using S = std::vector<std::string>;
    // Without -o the members land in a directory named after the archive, here sample/, which is
    // where the steps below look for them.
    const S extract_dol{"ogt", "extract", "game/sample.dol"};
    const S score_march{"ogt", "score", "sample/MARCH.MLO"};
    // With --in-place the text keeps its name, so the edit and the ogt mlo step after it read the
    // file with the new tempo.
    const S tempo_march{"ogt", "tempo", "--set", "100", "--in-place", "sample/MARCH.MLO.txt"};
    const S edit_march{"edit", "sample/MARCH.MLO.txt"};
    const S replace_dol{"ogt", "replace", "game/sample.dol", "--from", "sample"};
    // This tool leaves its files next to the archive in game/, so the rows that use it name
    // game/MARCH.MLO and call replace without --from.
    const S cut{"Quenby_Dol_RuvSlicer", "game/sample.dol"};
    const S extract_dat{"ogt", "extract", "game/sample28.dat"};
    const S replace_dat{"ogt", "replace", "game/sample28.dat", "--from", "sample28"};
    // Reading the packed member directly writes the text but no MARCH.ORM.unpacked, so the ogt mlo
    // step after it needs no -f. The row that runs ogt unpack first has that file already and does
    // need it.
    const S score_packed{"ogt", "score", "sample28/MARCH.ORM"};
    const S tempo_packed{"ogt", "tempo",      "--set",
                         "100", "--in-place", "sample28/MARCH.ORM.unpacked.txt"};
    const S edit_packed{"edit", "sample28/MARCH.ORM.unpacked.txt"};
    // fails_at counts steps from 0, with "edit" and "cp" included. In the second row extract,
    // score, tempo and edit are 0 to 3, so the refused ogt mlo is 4 and replace, step 5, is never
    // reached.
    const std::vector<Variation> variations{
        // The trailing-directory archive.
        {"default names",
         "sample.dol",
         {extract_dol,
          score_march,
          tempo_march,
          edit_march,
          {"ogt", "mlo", "-f", "sample/MARCH.MLO.txt"},
          replace_dol},
         -1,
         ""},
        {"default names, the score there already",
         "sample.dol",
         {extract_dol,
          score_march,
          tempo_march,
          edit_march,
          {"ogt", "mlo", "sample/MARCH.MLO.txt"},
          replace_dol},
         4,
         "sample/MARCH.MLO: already exists (use -f to overwrite)"},
        {"tempo's own name for its text",
         "sample.dol",
         {extract_dol,
          score_march,
          {"ogt", "tempo", "--set", "100", "sample/MARCH.MLO.txt"},
          {"edit", "sample/MARCH.MLO.tempo.txt"},
          {"ogt", "mlo", "-f", "sample/MARCH.MLO.tempo.txt"},
          replace_dol},
         -1,
         ""},
        {"the cut files beside the archive",
         "sample.dol",
         {cut,
          {"ogt", "score", "game/MARCH.MLO"},
          {"ogt", "tempo", "--set", "100", "--in-place", "game/MARCH.MLO.txt"},
          {"edit", "game/MARCH.MLO.txt"},
          {"ogt", "mlo", "-f", "game/MARCH.MLO.txt"},
          {"ogt", "replace", "game/sample.dol"}},
         -1,
         ""},
        {"a text named by hand as the member is",
         "sample.dol",
         {cut,
          {"ogt", "score", "-o", "game/MARCH.txt", "game/MARCH.MLO"},
          {"ogt", "tempo", "--set", "100", "--in-place", "game/MARCH.txt"},
          {"edit", "game/MARCH.txt"},
          {"ogt", "mlo", "-f", "game/MARCH.txt"},
          {"ogt", "replace", "game/sample.dol"}},
         -1,
         ""},
        {"a text named by hand in another case",
         "sample.dol",
         {cut,
          {"ogt", "score", "-o", "game/march.txt", "game/MARCH.MLO"},
          {"ogt", "tempo", "--set", "100", "--in-place", "game/march.txt"},
          {"edit", "game/march.txt"},
          {"ogt", "mlo", "game/march.txt"},
          {"ogt", "replace", "game/sample.dol"}},
         5,
         "game/march.mlo: no member of that name; the archive holds MARCH.MLO",
         true},
        {"-o in another case",
         "sample.dol",
         {extract_dol,
          score_march,
          tempo_march,
          edit_march,
          {"ogt", "mlo", "-o", "sample/march.mlo", "sample/MARCH.MLO.txt"},
          replace_dol},
         5,
         "sample/march.mlo: no member of that name; the archive holds MARCH.MLO",
         true},
        {"-o names and NAME=FILE, one output",
         "sample.dol",
         {{"ogt", "extract", "-o", "work", "game/sample.dol", "MARCH.MLO"},
          {"ogt", "score", "-o", "march.txt", "work/MARCH.MLO"},
          {"ogt", "tempo", "--set", "100", "--in-place", "march.txt"},
          {"edit", "march.txt"},
          {"ogt", "mlo", "-o", "new.mlo", "march.txt"},
          {"ogt", "replace", "game/sample.dol", "MARCH.MLO=new.mlo"}},
         -1,
         ""},
        {"the text where the score belongs",
         "sample.dol",
         {extract_dol,
          score_march,
          tempo_march,
          edit_march,
          {"cp", "sample/MARCH.MLO.txt", "sample/MARCH.MLO"},
          replace_dol},
         5,
         "it is a score text (ogt mlo turns it into an MLO score)"},
        // The slot archive, whose score is packed.
        {"unpack, score, mlo, pack",
         "sample28.dat",
         {extract_dat,
          {"ogt", "unpack", "sample28/MARCH.ORM"},
          {"ogt", "score", "sample28/MARCH.ORM.unpacked"},
          tempo_packed,
          edit_packed,
          {"ogt", "mlo", "-f", "sample28/MARCH.ORM.unpacked.txt"},
          {"ogt", "pack", "-f", "sample28/MARCH.ORM.unpacked"},
          replace_dat},
         -1,
         ""},
        {"the packed score read directly",
         "sample28.dat",
         {extract_dat,
          score_packed,
          tempo_packed,
          edit_packed,
          {"ogt", "mlo", "sample28/MARCH.ORM.unpacked.txt"},
          {"ogt", "pack", "-f", "sample28/MARCH.ORM.unpacked"},
          replace_dat},
         -1,
         ""},
        {"pack over the packed member without -f",
         "sample28.dat",
         {extract_dat,
          score_packed,
          tempo_packed,
          edit_packed,
          {"ogt", "mlo", "sample28/MARCH.ORM.unpacked.txt"},
          {"ogt", "pack", "sample28/MARCH.ORM.unpacked"},
          replace_dat},
         5,
         "sample28/MARCH.ORM: already exists (use -f to overwrite)"},
        {"the score not packed",
         "sample28.dat",
         {extract_dat,
          score_packed,
          tempo_packed,
          edit_packed,
          {"ogt", "mlo", "-f", "-o", "sample28/MARCH.ORM", "sample28/MARCH.ORM.unpacked.txt"},
          replace_dat},
         5,
         "it is an MLO score that is not packed (ogt pack packs it)"},
        {"the text packed instead of the score",
         "sample28.dat",
         {extract_dat,
          score_packed,
          tempo_packed,
          edit_packed,
          {"ogt", "pack", "-f", "-o", "sample28/MARCH.ORM", "sample28/MARCH.ORM.unpacked.txt"},
          replace_dat},
         5,
         "that are no MLO score"},
        {"-o names and NAME=FILE, packed",
         "sample28.dat",
         {{"ogt", "extract", "-o", "work", "game/sample28.dat", "MARCH.ORM"},
          {"ogt", "unpack", "-o", "tune.mlo", "work/MARCH.ORM"},
          {"ogt", "score", "tune.mlo"},
          {"ogt", "tempo", "--set", "100", "--in-place", "tune.mlo.txt"},
          {"edit", "tune.mlo.txt"},
          {"ogt", "mlo", "-f", "tune.mlo.txt"},
          {"ogt", "pack", "-o", "new.orm", "tune.mlo"},
          {"ogt", "replace", "game/sample28.dat", "MARCH.ORM=new.orm"}},
         -1,
         ""},
        {"pack -o in another case",
         "sample28.dat",
         {extract_dat,
          score_packed,
          tempo_packed,
          edit_packed,
          {"ogt", "mlo", "sample28/MARCH.ORM.unpacked.txt"},
          {"ogt", "pack", "-o", "sample28/march.orm", "sample28/MARCH.ORM.unpacked"},
          replace_dat},
         6,
         "sample28/march.orm: no member of that name; the archive holds MARCH.ORM",
         true},
        {"26-byte slots, default names",
         "sample26.dat",
         {{"ogt", "extract", "game/sample26.dat"},
          {"ogt", "score", "sample26/MARCH.ORM"},
          {"ogt", "tempo", "--set", "100", "--in-place", "sample26/MARCH.ORM.unpacked.txt"},
          {"edit", "sample26/MARCH.ORM.unpacked.txt"},
          {"ogt", "mlo", "sample26/MARCH.ORM.unpacked.txt"},
          {"ogt", "pack", "-f", "sample26/MARCH.ORM.unpacked"},
          {"ogt", "replace", "game/sample26.dat", "--from", "sample26"}},
         -1,
         ""},
    };
    // One expected score serves all rows, because each makes the same tempo and note change to the
    // same tune, whichever archive holds it.
    const Bytes edited = edited_march();
    for (const Variation& v : variations) {
        SCOPED_TRACE(v.name);
        // Output left from the row before could cause an "already exists" failure or be taken up
        // by replace. A row that extracts into another directory must have it added here;
        // remove_all accepts names that do not exist.
        for (const char* d : {"game", "sample", "sample26", "sample28", "work"}) {
            fs::remove_all(dir / d);
        }
        // Clears loose files such as march.txt or new.mlo. fs::remove throws on a directory that
        // is not empty, so the directories have to be gone by now.
        for (const std::string& f : list_dir(dir.path())) {
            if (f != "samples") {
                fs::remove(dir / f);
            }
        }
        fs::create_directory(dir / "game");
        fs::copy_file(dir / "samples" / v.archive, dir / "game" / v.archive);
        // Kept to show later that a failed variation left the archive untouched.
        const Bytes original = read_file(dir / "game" / v.archive);

        // Uses the same coding as fails_at, -1 for no failure, so that the two can be compared
        // directly.
        int failed_at = -1;
        RunResult failure;
        // Stops after the first failing step, so the archive is judged in the state that step left
        // it in.
        for (std::size_t i = 0; i < v.steps.size() && failed_at < 0; ++i) {
            const std::vector<std::string>& step = v.steps[i];
            // Done by the test itself, with no exit status; a missing phrase is reported by
            // note_edit.
            if (step[0] == "edit") {
                write_file(dir / step[1], note_edit(read_text(dir / step[1])));
                continue;
            }
            // The target was extracted earlier, and copy_file would throw on an existing file
            // without this option.
            if (step[0] == "cp") {
                fs::copy_file(dir / step[1], dir / step[2], fs::copy_options::overwrite_existing);
                continue;
            }
            const RunResult r = run_tool(fs::path(OGT_BIN_DIR) / step[0],
                                         std::vector<std::string>(step.begin() + 1, step.end()),
                                         in_dir(dir.path()));
            // Any status other than 0 ends the steps; whether it was exactly 1 is checked further
            // down.
            if (r.exit_code != 0) {
                failed_at = static_cast<int>(i);
                failure = r;
            }
        }
        const Bytes after = read_file(dir / "game" / v.archive);
        // The row's fails_at and message hold only where case is told apart, so neither is
        // compared here.
        if (v.case_sensitive_only && !case_sensitive) {
            // The other case names the member's own file: the edit arrives, or an existing file
            // stops a step; never exit status 0 without the edit.
            EXPECT_TRUE(failed_at >= 0 ? failure.exit_code == 1 && after == original
                                       : march_in(v.archive, after) == edited);
            continue;
        }
        if (v.fails_at < 0) {
            EXPECT_EQ(failed_at, -1) << failure.out << failure.err;
            // A member that has vanished from the archive fails here too, since nullopt is unequal
            // to any score.
            EXPECT_EQ(march_in(v.archive, after), edited);
            continue;
        }
        // If every step succeeded, failed_at is still -1 and this check reports it.
        EXPECT_EQ(failed_at, v.fails_at) << failure.err;
        EXPECT_EQ(failure.exit_code, 1);
        EXPECT_NE(failure.err.find(v.message), std::string::npos) << failure.err;
        // Compares the whole archive, not just the march, so a partial write anywhere in it is
        // noticed.
        EXPECT_EQ(after, original);
    }
}

} // namespace
