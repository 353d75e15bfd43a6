// The dialect's one table: the reader dispatches on it, a writer takes its letters from it,
// and the reference table in docs/music.md is the one it renders.
#include "mml/dialect.hpp"
#include "mml/macro_reader.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using namespace ogt::mml;

TEST(Dialect, DocsHoldTheTableTheReaderUses) {
    const std::string docs =
        ogt::test::read_text(std::filesystem::path(OGT_SOURCE_DIR) / "docs" / "music.md");
    const std::string table = dialect_table_markdown();
    EXPECT_NE(docs.find("\n\n" + table + "\n"), std::string::npos)
        << "docs/music.md should hold this table as it stands:\n"
        << table;
}

TEST(Dialect, EveryByteBeginsAtMostOneCommand) {
    std::set<char> seen;
    for (const DialectRow& row : DIALECT) {
        for (const char c : row.letters) {
            EXPECT_TRUE(seen.insert(c).second) << "'" << c << "' begins two commands";
        }
    }
    for (const Stroke& s : STROKES) {
        EXPECT_EQ(command_of(static_cast<unsigned char>(s.letter)), Command::stroke) << s.letter;
    }
}

// What a writer of macro text builds from the table reads back as it meant: an octave, a
// note with an accidental and a length, a dotted rest, a tie, a chord and a stroke.
TEST(Dialect, TextWrittenFromTheTableReadsBack) {
    std::string text;
    text += letter_of(Command::octave);
    text += "5";
    text += letter_of(Command::default_length);
    text += "8";
    text += 'f';
    text += letter_of(Command::sharp);
    text += "4";
    text += letter_of(Command::tie);
    text += 'f';
    text += letter_of(Command::sharp);
    text += letter_of(Command::rest);
    text += "4";
    text += letter_of(Command::dot);
    text += letter_of(Command::chord_open);
    text += "ce";
    text += letter_of(Command::octave_up);
    text += 'g';
    text += letter_of(Command::chord_close);
    text += "2";
    text += STROKES[0].letter;
    const Performance p = perform({text});
    EXPECT_TRUE(p.remarks.empty()) << text;
    const int fs5 = pitch_of(5, semitone_of('f') + 1);
    EXPECT_EQ(p.notes, (std::vector<NoteEvent>{
                           {0, 720, 1, static_cast<std::uint8_t>(fs5), 68},
                           {1440, 960, 1, static_cast<std::uint8_t>(pitch_of(5, 0)), 68},
                           {1440, 960, 1, static_cast<std::uint8_t>(pitch_of(5, 4)), 68},
                           {1440, 960, 1, static_cast<std::uint8_t>(pitch_of(6, 7)), 68},
                           {2400, 240, 1, STROKES[0].key, 68, true},
                       }))
        << text;
}

} // namespace
