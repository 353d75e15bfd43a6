// The way in from MIDI through the real executables, as the README takes it: a MIDI file
// imported, made an MLO score, put into the sample's trailing archive in the march's place,
// taken out again and played: the game's score plays the notes of the file (read by mido where
// it is installed) and imports to the very text that went in; every other member stays.
#include "samples/sample_data.hpp"
#include "tests/mml/played_notes.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ogt::test;
namespace fs = std::filesystem;

class ImportRoundTrip : public ::testing::Test {
protected:
    bool ok(const std::string& tool, const std::vector<std::string>& args) {
        const RunResult r = run_tool(fs::path(OGT_BIN_DIR) / tool, args, in_dir(dir.path()));
        EXPECT_EQ(r.exit_code, 0) << tool << ":\n" << r.out << r.err;
        return r.exit_code == 0;
    }
    TempDir dir;
};

TEST_F(ImportRoundTrip, AMidiFileTakesTheMarchsPlaceAndPlaysTheSame) {
    write_file(dir / "sample.dol",
               ogt::samples::trailing_archive(ogt::samples::trailing_members()));
    const Bytes original = read_file(dir / "sample.dol");
    ASSERT_TRUE(ok("ogt", {"extract", "-q", "sample.dol"}));
    const Bytes waltz = read_file(dir / "sample" / "waltz.mlo");
    ASSERT_TRUE(ok("ogt", {"midi", "-q", "sample/waltz.mlo", "-o", "song.mid"}));
    ASSERT_TRUE(ok("ogt", {"import", "-q", "song.mid"}));
    ASSERT_TRUE(ok("ogt", {"mlo", "-q", "-f", "-o", "sample/MARCH.MLO", "song.txt"}));
    const Bytes score = read_file(dir / "sample" / "MARCH.MLO");
    ASSERT_TRUE(ok("ogt", {"replace", "-q", "sample.dol", "--from", "sample"}));

    // Taken out again: the new score in the march's entry, the waltz as it was.
    ASSERT_TRUE(ok("ogt", {"extract", "-q", "-o", "again", "sample.dol"}));
    EXPECT_EQ(read_file(dir / "again" / "MARCH.MLO"), score);
    EXPECT_EQ(read_file(dir / "again" / "waltz.mlo"), waltz);
    EXPECT_EQ(read_file(dir / "sample.dol").size(), original.size());

    ASSERT_TRUE(ok("ogt", {"midi", "-q", "again/MARCH.MLO", "-o", "back.mid"}));
    ASSERT_TRUE(ok("ogt", {"import", "-q", "back.mid"}));
    EXPECT_EQ(read_file(dir / "back.txt"), read_file(dir / "song.txt"));
    if (have_mido()) {
        const auto played = played_notes(dir.path(), {"song.mid", "back.mid"});
        expect_same_notes(played.at("song.mid"), played.at("back.mid"), 1e-6, "back.mid");
    }
}

} // namespace
