// The default output names: the table as a user meets it, and the way back, on which every
// name a command gives is turned into the member's own name again by the next command.
#include "ogt/conventions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ogt::cli::default_output_name;
using ogt::cli::Output;

TEST(DefaultNames, TableOfSuffixes) {
    const struct {
        Output output;
        std::string input;
        std::string name;
    } cases[] = {
        // score keeps the whole name; a packed score's text is named for its unpacked bytes.
        {Output::score_text, "waltz.mlo", "waltz.mlo.txt"},
        {Output::score_text, "game/MARCH.MLO", "game/MARCH.MLO.txt"},
        {Output::score_text_of_packed, "MARCH.ORM", "MARCH.ORM.unpacked.txt"},
        {Output::score_text_of_packed, "MARCH.MLO.lzss", "MARCH.MLO.txt"},
        // mlo takes off what score, tempo and midi added, and names a bare text's score itself,
        // in capitals for a name in capitals.
        {Output::mlo, "waltz.mlo.txt", "waltz.mlo"},
        {Output::mlo, "MARCH.MLO.TXT", "MARCH.MLO"},
        {Output::mlo, "waltz.mlo.tempo.txt", "waltz.mlo"},
        {Output::mlo, "waltz.mlo.mid", "waltz.mlo"},
        {Output::mlo, "MARCH.ORM.unpacked.txt", "MARCH.ORM.unpacked"},
        {Output::mlo, "song.txt", "song.mlo"},
        {Output::mlo, "MARCH.txt", "MARCH.MLO"},
        {Output::mlo, "Song.txt", "Song.mlo"},
        {Output::mlo, "notes", "notes.mlo"},
        {Output::mlo, "dir.v2/song.txt", "dir.v2/song.mlo"},
        // A suffix alone is no name: ".txt" is a file name without an extension.
        {Output::mlo, ".txt", ".txt.mlo"},
        {Output::mlo, "..txt", "..txt.mlo"},
        {Output::unpacked, "MARCH.ORM", "MARCH.ORM.unpacked"},
        {Output::unpacked, "MARCH.ORM.lzss", "MARCH.ORM"},
        {Output::unpacked, "X.LZSS", "X"},
        {Output::packed, "MARCH.ORM.unpacked", "MARCH.ORM"},
        {Output::packed, "MARCH.ORM", "MARCH.ORM.lzss"},
        {Output::midi, "waltz.mlo", "waltz.mlo.mid"},
        {Output::midi, "waltz.mlo.txt", "waltz.mlo.mid"},
        {Output::midi, "march-mod.txt", "march-mod.mid"},
        {Output::roll, "waltz.mlo.txt", "waltz.mlo.svg"},
        {Output::tempo, "waltz.mlo.txt", "waltz.mlo.tempo.txt"},
        {Output::tempo, "MARCH.MLO", "MARCH.tempo.MLO"},
        {Output::tempo, "notes", "notes.tempo"},
        {Output::imported_text, "song.mid", "song.txt"},
        {Output::imported_text, "waltz.mlo.mid", "waltz.mlo.txt"},
        {Output::imported_text, "SONG.MIDI", "SONG.txt"},
        {Output::imported_text, "song.smf", "song.smf.txt"},
        {Output::imported_text, "Song.MusicXML", "Song.txt"},
        {Output::imported_text, "song.mxl", "song.txt"},
        {Output::imported_text, "waltz.mlo.xml", "waltz.mlo.txt"},
        {Output::musicxml, "waltz.mlo.txt", "waltz.mlo.musicxml"},
        {Output::musicxml, "MARCH.MLO", "MARCH.MLO.musicxml"},
        // A double-byte character whose second byte is 0x5C, the byte of "\": on POSIX a
        // byte of the name like any other.
        {Output::score_text, "\x95\x5C.MLO", "\x95\x5C.MLO.txt"},
        {Output::mlo, "\x95\x5C.MLO.txt", "\x95\x5C.MLO"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_output_name(c.output, c.input), c.name) << c.input;
    }
}

// The commands of the way back, each on what the one before wrote by default, lead to the
// member's own name, whatever its case: the edits arrive under the name replace looks for.
TEST(DefaultNames, TheWayBackEndsAtTheMembersName) {
    const struct {
        const char* round_trip;
        std::vector<Output> steps;
    } round_trips[] = {
        {"score, mlo", {Output::score_text, Output::mlo}},
        {"score, tempo, mlo", {Output::score_text, Output::tempo, Output::mlo}},
        {"score, midi, import, mlo",
         {Output::score_text, Output::midi, Output::imported_text, Output::mlo}},
        {"midi, mlo", {Output::midi, Output::mlo}},
        {"score, musicxml, import, mlo",
         {Output::score_text, Output::musicxml, Output::imported_text, Output::mlo}},
        {"unpack, pack", {Output::unpacked, Output::packed}},
        {"unpack, score, mlo, pack",
         {Output::unpacked, Output::score_text, Output::mlo, Output::packed}},
        {"score of the packed file, mlo, pack",
         {Output::score_text_of_packed, Output::mlo, Output::packed}},
    };
    for (const char* member : {"waltz.mlo", "MARCH.MLO", "MARCH.ORM", "Tune.Mlo", "x.dat.mlo"}) {
        for (const auto& r : round_trips) {
            std::string name = member;
            for (const Output step : r.steps) {
                name = default_output_name(step, name);
            }
            EXPECT_EQ(name, member) << r.round_trip;
        }
    }
}

} // namespace
