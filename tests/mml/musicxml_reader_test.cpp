// The MusicXML reader in-process: small documents of our own, each showing one thing the
// reading decides (chords, voices, ties, tuplets, grace notes, the gate, dynamics,
// transposition, percussion, repeats and endings, the pickup bar, tempo marks), the refusals
// (damaged XML, timewise scores, entity definitions, deep nesting), and the compressed form,
// whose zip archives are written here with zlib.
#include "mml/musicxml_reader.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

namespace {

using namespace ogt::mml;
using Bytes = std::vector<std::uint8_t>;

// Q is 960 so that the fractions in the expected lists come out whole: a third is 320 ticks, a
// quarter 240, an eighth 120. A case needing a finer fraction must check that 960 still divides by
// it, since the integer division would round silently.
constexpr std::int64_t Q = 960; // the reader's ticks in a quarter note, for divisions up to 960

// The bytes are the characters alone, without the closing zero of a C string, so a message that
// gives a byte position counts in the document itself.
Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// `before` goes ahead of the pitch, where MusicXML wants <chord/>; `more` goes after the duration,
// where ties, voice, staff and notations belong. Neither is escaped, so both must be well-formed
// XML. Without a <voice> or <staff> in `more` the note names none.
std::string note(const std::string& step, int octave, int duration, const std::string& more = "",
                 const std::string& before = "") {
    return "<note>" + before + "<pitch><step>" + step + "</step><octave>" + std::to_string(octave) +
           "</octave></pitch><duration>" + std::to_string(duration) + "</duration>" + more +
           "</note>";
}

// A rest moves the time forward by its duration and adds no note to the reading; the cases see it
// as a gap between the ticks of its neighbours.
std::string rest(int duration) {
    return "<note><rest/><duration>" + std::to_string(duration) + "</duration></note>";
}

// A one-part score: `measures` each the inside of a <measure>; the first gets `divisions`.
std::string score(const std::vector<std::string>& measures, int divisions = 1,
                  const std::string& score_part = "<score-part id=\"P1\"><part-name>Flute"
                                                  "</part-name></score-part>") {
    // The declaration names an outside DTD but defines nothing itself, so each test built on this
    // helper also needs such a document type to be accepted, unlike the one with entity
    // definitions in RefusalsInOneLine.
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.1 "
                    "Partwise//EN\" \"http://www.musicxml.org/dtds/partwise.dtd\">\n"
                    "<score-partwise version=\"3.1\"><part-list>" +
                    score_part + "</part-list><part id=\"P1\">";
    for (std::size_t i = 0; i < measures.size(); ++i) {
        s += "<measure number=\"" + std::to_string(i + 1) + "\">";
        // Divisions are given once, in the first measure, and the later measures count in them.
        // They come ahead of the case's own text, so a meter or transposition in a case arrives in
        // a second <attributes> of the same measure.
        if (i == 0) {
            s +=
                "<attributes><divisions>" + std::to_string(divisions) + "</divisions></attributes>";
        }
        s += measures[i] + "</measure>";
    }
    return s + "</part></score-partwise>";
}

// A refused document is recorded as a failure with the reader's message, and an empty reading
// comes back so that the caller's other rows still run. A caller that indexes into the notes,
// meters or parts must therefore check their count with an ASSERT first.
MusicXmlReading read(const std::string& xml) {
    auto r = read_musicxml(bytes_of(xml));
    if (const auto* e = std::get_if<MusicXmlError>(&r)) {
        ADD_FAILURE() << e->message;
        return {};
    }
    return std::get<MusicXmlReading>(r);
}

using Played = std::tuple<std::int64_t, std::int64_t, int, int>; // start, end, channel, pitch

// The sort is by start, then end, channel and pitch, so an expected list must be written in that
// order. With two voices, {0, 2 * Q, 1, 60} comes before {0, 4 * Q, 0, 72}: the shorter note goes
// first although its channel is higher.
std::vector<Played> played(const MusicXmlReading& r) {
    std::vector<Played> out;
    for (const MidiNote& n : r.midi.notes) {
        out.emplace_back(n.start, n.end, n.channel, n.pitch);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Each row is a score of one or two measures and the notes it must give in ticks. With one
// division to a quarter, a duration of 2 lasts 2 * Q.
TEST(MusicXmlReader, NotesOnTheirTimeLine) {
    // The tie is written here as the <tie> element for sound; IdiomsOfOtherWriters does the same
    // with the <tied> notation.
    const std::string tie_start = "<tie type=\"start\"/>";
    const std::string tie_stop = "<tie type=\"stop\"/>";
    // Worked from the rows: a D5 is 74, down 2 semitones and an octave is 60. A slashed eighth
    // takes a quarter of Q / 2, which is Q / 8. With two divisions a note of duration 1 lasts Q /
    // 2, so a quarter grace note, twice as long as it, is held to half, Q / 4.
    const struct {
        const char* name;
        std::string xml;
        std::vector<Played> notes;
    } cases[] = {
        {"a chord, a rest, a longer note",
         score({note("C", 4, 1) + note("E", 4, 1, "", "<chord/>") + rest(1) + note("G", 4, 2)}),
         {{0, Q, 0, 60}, {0, Q, 0, 64}, {2 * Q, 4 * Q, 0, 67}}},
        {"two voices after a backup, each a channel of its own",
         score({note("C", 5, 4, "<voice>1</voice>") + "<backup><duration>4</duration></backup>" +
                note("C", 4, 2, "<voice>2</voice>") + note("D", 4, 2, "<voice>2</voice>")}),
         {{0, 2 * Q, 1, 60}, {0, 4 * Q, 0, 72}, {2 * Q, 4 * Q, 1, 62}}},
        {"a tie across the bar line is one note",
         score({rest(2) + note("C", 4, 2, tie_start), note("C", 4, 1, tie_stop) + rest(3)}),
         {{2 * Q, 5 * Q, 0, 60}}},
        {"a tie into a note of another pitch ties nothing",
         score({note("C", 4, 4, tie_start), note("D", 4, 4, tie_stop)}),
         {{0, 4 * Q, 0, 60}, {4 * Q, 8 * Q, 0, 62}}},
        {"triplets in divisions of three",
         score({note("C", 4, 1) + note("D", 4, 1) + note("E", 4, 1)}, 3),
         {{0, Q / 3, 0, 60}, {Q / 3, 2 * Q / 3, 0, 62}, {2 * Q / 3, Q, 0, 64}}},
        {"a grace note takes its value from the note it ornaments",
         score({"<note><grace/><pitch><step>D</step><octave>4</octave></pitch><type>eighth"
                "</type></note>" +
                note("C", 4, 1)}),
         {{0, Q / 2, 0, 62}, {Q / 2, Q, 0, 60}}},
        {"a slashed grace note a quarter of its value",
         score({"<note><grace slash=\"yes\"/><pitch><step>D</step><octave>4</octave></pitch>"
                "<type>eighth</type></note>" +
                note("C", 4, 1)}),
         {{0, Q / 8, 0, 62}, {Q / 8, Q, 0, 60}}},
        {"grace notes take at most half the note",
         score({"<note><grace/><pitch><step>D</step><octave>4</octave></pitch><type>quarter"
                "</type></note>" +
                note("C", 4, 1)},
               2),
         {{0, Q / 4, 0, 62}, {Q / 4, Q / 2, 0, 60}}},
        {"staccato and staccatissimo sound half and a quarter, tenuto all",
         score({note("C", 4, 1,
                     "<notations><articulations><staccato/></articulations>"
                     "</notations>") +
                note("D", 4, 1,
                     "<notations><articulations><staccatissimo/></articulations>"
                     "</notations>") +
                note("E", 4, 1,
                     "<notations><articulations><tenuto/></articulations>"
                     "</notations>")}),
         {{0, Q / 2, 0, 60}, {Q, Q + Q / 4, 0, 62}, {2 * Q, 3 * Q, 0, 64}}},
        {"a transposing instrument sounds as transposed",
         score({"<attributes><transpose><chromatic>-2</chromatic><octave-change>-1"
                "</octave-change></transpose></attributes>" +
                note("D", 5, 1)}),
         {{0, Q, 0, 60}}},
        {"alterations",
         score({note("F", 4, 1, "", "") + "<note><pitch><step>B</step><alter>-1</alter>"
                                          "<octave>3</octave></pitch><duration>1</duration>"
                                          "</note>"}),
         {{0, Q, 0, 65}, {Q, 2 * Q, 0, 58}}},
    };
    for (const auto& c : cases) {
        const MusicXmlReading r = read(c.xml);
        EXPECT_EQ(played(r), c.notes) << c.name;
        // The tick unit stays at Q whatever the divisions of the row are (1, 2 or 3), and that is
        // what lets the expected ticks be written as fractions of Q.
        EXPECT_EQ(r.midi.ticks_per_quarter, Q) << c.name;
    }
}

// Each measure holds one whole note, so the order of the notes is the order in which the measures
// are played.
TEST(MusicXmlReader, RepeatsAndEndingsPlayedOut) {
    const std::string forward = "<barline location=\"left\"><repeat direction=\"forward\"/>"
                                "</barline>";
    // `times` is the attribute as text with its leading blank, as in " times=\"3\"". An empty
    // string leaves it out, and the repeat then plays twice.
    const auto backward = [](const std::string& times) {
        return "<barline location=\"right\"><repeat direction=\"backward\"" + times +
               "/></barline>";
    };
    // The number is a string because one ending may serve several passes, as "1, 2" does. The type
    // is "start" on the first measure of the ending, and "stop" or "discontinue" on its last.
    const auto ending = [](const char* number, const char* type) {
        return std::string("<barline><ending number=\"") + number + "\" type=\"" + type +
               "\"/></barline>";
    };
    // A whole note is 4 * Q, so dividing the start by it gives the bar counted from 0 in playing
    // order, not the measure number in the score. The notes are not sorted here: the reader must
    // already give them in the order they sound.
    const auto starts = [](const MusicXmlReading& r) {
        std::vector<std::pair<std::int64_t, int>> s;
        for (const MidiNote& n : r.midi.notes) {
            s.emplace_back(n.start / (4 * Q), n.pitch);
        }
        return s;
    };
    using Starts = std::vector<std::pair<std::int64_t, int>>;
    // In the last row the section plays three times: C and D on the first two passes, C and E on
    // the third, six bars from three written measures. The ending \"1, 2\" has to be split into
    // its numbers for the second pass to find D again.
    const struct {
        const char* name;
        std::string xml;
        Starts bars; // the bar each note starts in, and its pitch
        // Measures played, with repeats counted each time. In these rows it equals the length of
        // `bars`, but it is the reader's own count and is checked apart from the notes.
        std::size_t played;
    } cases[] = {
        {"a repeat sign with no start goes back to the beginning",
         score({note("C", 4, 4), note("D", 4, 4) + backward("")}),
         {{0, 60}, {1, 62}, {2, 60}, {3, 62}},
         4},
        {"from the start repeat, three times",
         score({note("C", 4, 4), forward + note("D", 4, 4) + backward(" times=\"3\""),
                note("E", 4, 4)}),
         {{0, 60}, {1, 62}, {2, 62}, {3, 62}, {4, 64}},
         5},
        {"first and second endings",
         score({forward + note("C", 4, 4),
                ending("1", "start") + note("D", 4, 4) + ending("1", "stop") + backward(""),
                ending("2", "start") + note("E", 4, 4) + ending("2", "discontinue"),
                note("F", 4, 4)}),
         {{0, 60}, {1, 62}, {2, 60}, {3, 64}, {4, 65}},
         5},
        {"an ending for the first two passes of three",
         score({forward + note("C", 4, 4),
                ending("1, 2", "start") + note("D", 4, 4) + ending("1, 2", "stop") +
                    backward(" times=\"3\""),
                ending("3", "start") + note("E", 4, 4) + ending("3", "stop")}),
         {{0, 60}, {1, 62}, {2, 60}, {3, 62}, {4, 60}, {5, 64}},
         6},
    };
    for (const auto& c : cases) {
        const MusicXmlReading r = read(c.xml);
        EXPECT_EQ(starts(r), c.bars) << c.name;
        EXPECT_EQ(r.played_measures, c.played) << c.name;
    }
}

// A row is checked in two ways, by the measure ranges the reader reports and by the notes it lays
// out, so a fault in the order and a fault in the timing show separately.
TEST(MusicXmlReader, JumpsPlayedOut) {
    // Measure k plays one whole note of pitch 59 + k, so that the notes tell the measures
    // played; each is given its marks.
    const auto bar = [](int k, const std::string& marks = "") {
        // The step stays C4, which is 60, and the alteration raises it by k - 1 semitones: measure
        // 3 has alter 2 and pitch 62. The marks follow the note, so a jump stands at the end of
        // its measure.
        return "<note><pitch><step>C</step><alter>" + std::to_string(k - 1) +
               "</alter><octave>4</octave></pitch><duration>4</duration></note>" + marks;
    };
    // The word \"mark\" names no jump, so what is played depends on the attributes of the <sound>.
    // The last row, in contrast, writes words and signs without attributes.
    const auto sound = [](const std::string& attributes) {
        return "<direction><direction-type><words>mark</words></direction-type><sound " +
               attributes + "/></direction>";
    };
    const std::string forward = "<barline location=\"left\"><repeat direction=\"forward\"/>"
                                "</barline>";
    const std::string backward = "<barline location=\"right\"><repeat direction=\"backward\"/>"
                                 "</barline>";
    const auto ending = [](const char* number, const char* type) {
        return std::string("<barline><ending number=\"") + number + "\" type=\"" + type +
               "\"/></barline>";
    };
    // A fine given as an attribute ends the play after a da capo given as an attribute, though
    // nothing says \"al Fine\". Jumps written as words differ: there a plain D.C. plays on past
    // the fine.
    const std::string fine = sound("fine=\"yes\"");
    const std::string dacapo = sound("dacapo=\"yes\"");
    // Two of the orders traced: a da capo in measure 3 of a repeat over 1 to 4 waits for the
    // second pass, giving 1 2 3 4, 1 2 3, then 1 2 3 4 5 with the repeat not taken again. In the
    // D.S. al Coda, 4 goes back to 2, and the to coda in 3 then goes on to 5.
    const struct {
        const char* name;
        std::string xml;
        std::vector<int> measures; // as played
        // Jumps actually taken. A to coda counts as one of its own, so a D.S. al Coda makes 2.
        std::size_t jumps;
        // A missing segno stops its jump altogether (no jumps counted), while a missing coda lets
        // the da capo be taken and the play go on past the to coda.
        std::size_t missing; // segnos and codas
        // Marks written as words that were not played. It is 0 in each row here; a jump given by
        // attribute whose segno is missing counts under `missing` instead.
        std::size_t unplayed;
    } cases[] = {
        {"D.C. al Fine: the fine ends the play after the jump, not before",
         score({bar(1), bar(2, fine), bar(3), bar(4, dacapo)}),
         {1, 2, 3, 4, 1, 2},
         1,
         0,
         0},
        {"D.S. al Coda: the to coda goes to the coda after the jump; a sound alone in a measure",
         score({bar(1), bar(2, sound("segno=\"segno\"")), bar(3, sound("tocoda=\"coda\"")),
                bar(4, "<sound dalsegno=\"segno\"/>"), bar(5, sound("coda=\"coda\"")), bar(6)}),
         {1, 2, 3, 4, 2, 3, 5, 6},
         2,
         0,
         0},
        {"a repeat played before the jump plays once after it, its last ending",
         score({forward + bar(1), ending("1", "start") + bar(2) + ending("1", "stop") + backward,
                ending("2", "start") + bar(3) + ending("2", "discontinue"), bar(4),
                bar(5, dacapo)}),
         {1, 2, 1, 3, 4, 5, 1, 3, 4, 5},
         1,
         0,
         0},
        {"a jump inside a repeat is taken on its last pass",
         score({forward + bar(1), bar(2), bar(3, dacapo), bar(4) + backward, bar(5)}),
         {1, 2, 3, 4, 1, 2, 3, 1, 2, 3, 4, 5},
         1,
         0,
         0},
        {"a repeat first reached after the jump plays whole",
         score({bar(1), bar(2), bar(3, dacapo), forward + bar(4), bar(5) + backward}),
         {1, 2, 3, 1, 2, 3, 4, 5, 4, 5},
         1,
         0,
         0},
        {"after-jump=\"yes\" plays a repeat again after the jump",
         score({bar(1), forward + bar(2),
                bar(3) + "<barline><repeat direction=\"backward\" after-jump=\"yes\"/></barline>",
                bar(4, fine), bar(5, dacapo)}),
         {1, 2, 3, 2, 3, 4, 5, 1, 2, 3, 2, 3, 4},
         1,
         0,
         0},
        {"each jump is taken once: two da capos",
         score({bar(1), bar(2, dacapo), bar(3, dacapo)}),
         {1, 2, 1, 2, 3, 1, 2, 3},
         2,
         0,
         0},
        {"a dal segno whose segno comes after it goes forward",
         score({bar(1), bar(2, sound("dalsegno=\"s\"")), bar(3), bar(4, sound("segno=\"s\"")),
                bar(5)}),
         {1, 2, 4, 5},
         1,
         0,
         0},
        {"a to coda back to a coda before it, once",
         score(
             {bar(1, sound("coda=\"c\"")), bar(2, sound("tocoda=\"c\"")), bar(3, dacapo), bar(4)}),
         {1, 2, 3, 1, 2, 1, 2, 3, 4},
         2,
         0,
         0},
        {"a dal segno goes to the segno it names",
         score({bar(1, sound("segno=\"a\"")), bar(2), bar(3, sound("segno=\"b\"")),
                bar(4, sound("dalsegno=\"b\""))}),
         {1, 2, 3, 4, 3, 4},
         1,
         0,
         0},
        {"a dal segno naming no segno goes to the first",
         score({bar(1), bar(2, sound("segno=\"a\"")), bar(3, sound("segno=\"b\"")),
                bar(4, sound("dalsegno=\"x\""))}),
         {1, 2, 3, 4, 2, 3, 4},
         1,
         0,
         0},
        {"with no segno in the score a dal segno is not played",
         score({bar(1), bar(2, sound("dalsegno=\"segno\""))}),
         {1, 2},
         0,
         1,
         0},
        {"with no coda in the score a to coda plays on",
         score({bar(1), bar(2, sound("tocoda=\"coda\"")), bar(3, dacapo), bar(4)}),
         {1, 2, 3, 1, 2, 3, 4},
         1,
         1,
         0},
        {"marks written only as words or signs play as the words say",
         score({bar(1, "<direction><direction-type><words>Fine</words></direction-type>"
                       "</direction>"),
                bar(2, "<direction><direction-type><segno/></direction-type></direction>"),
                bar(3, "<direction><direction-type><words>D.C. al Fine</words></direction-type>"
                       "</direction>")}),
         {1, 2, 3, 1},
         1,
         0,
         0},
    };
    for (const auto& c : cases) {
        const MusicXmlReading r = read(c.xml);
        std::vector<int> measures;
        // The reader gives the order as runs of consecutive measures, numbered from 1, with both
        // ends included. The runs are spread out here so that they can be compared with a plain
        // list; a run of one measure has the same first and last.
        for (const auto& [first, last] : r.played) {
            for (std::size_t k = first; k <= last; ++k) {
                measures.push_back(static_cast<int>(k));
            }
        }
        EXPECT_EQ(measures, c.measures) << c.name;
        EXPECT_EQ(r.played_measures, c.measures.size()) << c.name;
        std::vector<int> heard;
        for (const MidiNote& n : r.midi.notes) {
            // heard.size() is the number of notes seen so far, so the nth note counted from 0 must
            // start at n whole notes. This catches a gap or an overlap at a jump, which the
            // pitches alone would not show.
            EXPECT_EQ(n.start, static_cast<std::int64_t>(heard.size()) * 4 * Q) << c.name;
            heard.push_back(n.pitch - 59);
        }
        EXPECT_EQ(heard, c.measures) << c.name;
        EXPECT_EQ(r.jumps, c.jumps) << c.name;
        // The two counts are added, so a row does not tell a missing segno from a missing coda;
        // its marks do.
        EXPECT_EQ(r.segnos_missing + r.codas_missing, c.missing) << c.name;
        EXPECT_EQ(r.marks_unplayed, c.unplayed) << c.name;
    }
}

// Jump marks written as words, with no playback attributes: each row as MuseScore 3 plays the
// same marks (its MIDI file of a score of ours).
TEST(MusicXmlReader, JumpsWrittenAsWords) {
    using Marks = std::vector<std::pair<int, std::string>>; // measure, directions
    // The text goes in as it stands, blanks, tabs and line breaks included, because the rows
    // depend on them: \"D.C. \" with a blank at its end is not read as \"D.C.\".
    const auto words = [](const std::string& text) {
        return "<direction><direction-type><words>" + text +
               "</words></direction-type></direction>";
    };
    const auto sign = [](const std::string& name) {
        return "<direction><direction-type><" + name + "/></direction-type></direction>";
    };
    // Unlike the helper of the same name in JumpsPlayedOut, this direction holds no words at all,
    // so a row can set an attribute against words written elsewhere.
    const auto sound = [](const std::string& attributes) {
        return "<direction><sound " + attributes + "/></direction>";
    };
    // Builds a score of whole notes with the same pitches as in JumpsPlayedOut, 59 + k for measure
    // k. A measure with no mark gets its note alone; marks for the same measure are joined in the
    // order of the list, ahead of the note.
    const auto scored = [](int measures, const Marks& marks) {
        std::vector<std::string> m;
        for (int k = 1; k <= measures; ++k) {
            std::string inside;
            for (const auto& [at, xml] : marks) {
                inside += at == k ? xml : "";
            }
            m.push_back(inside + "<note><pitch><step>C</step><alter>" + std::to_string(k - 1) +
                        "</alter><octave>4</octave></pitch><duration>4</duration></note>");
        }
        return score(m);
    };
    // These three are the outcomes for a score of four measures with a fine in 2 and a da capo in
    // 3: stopped at the fine, played on to the end, or the jump not taken.
    const std::vector<int> dc_al_fine = {1, 2, 3, 1, 2};
    const std::vector<int> dc_to_end = {1, 2, 3, 1, 2, 3, 4};
    const std::vector<int> dc_unplayed = {1, 2, 3, 4};
    const struct {
        // Spellings that must all behave alike. A row multiplies out: each form makes a score of
        // its own with the same other marks and the same expected play.
        std::vector<const char*> forms; // each in place of the words of the first mark
        int measures;
        // The first entry is a slot: its measure counts, but its empty text is replaced by the
        // form under test. A new row must put the mark it varies first, even when another mark
        // stands earlier in the score.
        Marks marks; // the first mark's words: the form
        std::vector<int> played;
        // Marks the reader took for a jump or its target but could not play. Words too far from
        // any form count nothing: \"D.Segno\" gives 1 and \"Dal S.\" gives 0, though neither
        // jumps. A spoiled mark can cost its partner too: \"Fine.\" beside \"D.C. al Fine\" gives
        // 2, one for each.
        std::size_t unplayed;
    } cases[] = {
        {{"D.C. al Fine", "D. C. al Fine", "da capo al fine", "DA CAPO AL FINE", "DCal Fine",
          "D.C.alFine", "D.C.  al  Fine", "D.C al Fine"},
         4,
         {{3, ""}, {2, words("Fine")}},
         dc_al_fine,
         0},
        // A da capo alone plays to the end, past the fine.
        {{"D.C.", "D. C.", "DC", "D.C", "d.c", "D C", "Da Capo", "Dacapo", "Da  Capo"},
         4,
         {{3, ""}, {2, words("Fine")}},
         dc_to_end,
         0},
        // Words in no form: a stop or a blank out of place, a word split or cut short.
        {{"D.C. al Fine.", " D.C.", "D.C. ", "D.C.\nal Fine", "D.C.\tal Fine", "D.Capo", "D.C. al",
          "Da Capo!"},
         4,
         {{3, ""}, {2, words("Fine")}},
         dc_unplayed,
         1},
        {{"Da C.", "D .C. al Fine", "Da Ca po", "D..C."},
         4,
         {{3, ""}, {2, words("Fine")}},
         dc_unplayed,
         0},
        {{"fine", "FINE", "FiNe"}, 4, {{2, ""}, {3, words("D.C. al Fine")}}, dc_al_fine, 0},
        // With no fine in a form, the D.C. al Fine is not played.
        {{"Fine.", " Fine", "Fine Fine"}, 4, {{2, ""}, {3, words("D.C. al Fine")}}, dc_unplayed, 2},
        {{"Fi ne", "al Fine"}, 4, {{2, ""}, {3, words("D.C. al Fine")}}, dc_unplayed, 1},
        {{"D.S.", "D. S.", "DS", "D.S", "Dal Segno", "dal segno", "Del Segno", "Dalsegno"},
         5,
         {{4, ""}, {2, sign("segno")}},
         {1, 2, 3, 4, 2, 3, 4, 5},
         0},
        {{"Dal S.", "Des Segno"}, 5, {{4, ""}, {2, sign("segno")}}, {1, 2, 3, 4, 5}, 0},
        {{"D.Segno"}, 5, {{4, ""}, {2, sign("segno")}}, {1, 2, 3, 4, 5}, 1},
        {{"D.S. al Fine", "DS al Fine", "D. S. al Fine", "Dal segno al fine"},
         5,
         {{4, ""}, {2, sign("segno")}, {3, words("Fine")}},
         {1, 2, 3, 4, 2, 3},
         0},
        // "Segno" and "Coda" as words are no signs.
        {{"D.S."}, 5, {{4, ""}, {2, words("Segno")}}, {1, 2, 3, 4, 5}, 1},
        {{"To Coda", "to  coda", "TO CODA", "ToCoda"},
         6,
         {{3, ""}, {2, sign("segno")}, {4, words("D.S. al Coda")}, {5, sign("coda")}},
         {1, 2, 3, 4, 2, 3, 5, 6},
         0},
        {{"To Coda.", "To Coda (2)"},
         6,
         {{3, ""}, {2, sign("segno")}, {4, words("D.S. al Coda")}, {5, sign("coda")}},
         {1, 2, 3, 4, 5, 6},
         2},
        {{"Coda", "Fine", "T o Co da"},
         6,
         {{3, ""}, {2, sign("segno")}, {4, words("D.S. al Coda")}, {5, sign("coda")}},
         {1, 2, 3, 4, 5, 6},
         1},
        {{"D.S. al Coda"},
         6,
         {{4, ""}, {2, sign("segno")}, {3, words("To Coda")}, {5, words("Coda")}},
         {1, 2, 3, 4, 5, 6},
         1},
        {{"D.C. al Coda"},
         4,
         {{3, ""}, {2, words("To Coda")}, {4, sign("coda")}},
         {1, 2, 3, 1, 2, 4},
         0},
        // A dal segno alone passes the to coda; later jumps are each taken once.
        {{"D.S."},
         6,
         {{4, ""}, {2, sign("segno")}, {3, words("To Coda")}, {5, sign("coda")}},
         {1, 2, 3, 4, 2, 3, 4, 5, 6},
         0},
        {{"D.S."},
         7,
         {{4, ""}, {2, sign("segno")}, {3, words("D.C. al Fine")}, {6, words("Fine")}},
         {1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5, 6, 7},
         0},
        {{"D.C. al Fine"}, 4, {{2, ""}, {3, words("Fine")}}, {1, 2, 1, 2, 3}, 0},
        // The score's first fine or to coda before the segno: the jump ends the play, or goes
        // straight on to the coda.
        {{"D.S. al Fine"},
         6,
         {{5, ""}, {4, sign("segno")}, {3, words("Fine")}, {6, words("Fine")}},
         {1, 2, 3, 4, 5},
         0},
        {{"D.S. al Coda"},
         7,
         {{5, ""}, {4, sign("segno")}, {3, words("To Coda")}, {7, sign("coda")}},
         {1, 2, 3, 4, 5, 7},
         0},
        // The first coda, even before the to coda.
        {{"D.C. al Coda"},
         6,
         {{4, ""}, {2, sign("coda")}, {3, words("To Coda")}, {5, sign("coda")}},
         {1, 2, 3, 4, 1, 2, 3, 2, 3, 4, 5, 6},
         0},
        // Playback attributes: a fine and a segno serve words; a to coda alone does not.
        {{"D.S. al Fine"},
         5,
         {{4, ""}, {2, sign("segno")}, {3, sound("fine=\"yes\"")}},
         {1, 2, 3, 4, 2, 3},
         0},
        {{"D.S."}, 5, {{4, ""}, {2, sound("segno=\"segno\"")}}, {1, 2, 3, 4, 2, 3, 4, 5}, 0},
        {{"D.S. al Coda"},
         6,
         {{4, ""}, {2, sign("segno")}, {3, sound("tocoda=\"coda\"")}, {5, sign("coda")}},
         {1, 2, 3, 4, 5, 6},
         1},
    };
    for (const auto& c : cases) {
        for (const char* form : c.forms) {
            // The row is const and serves several forms, so each form writes into a copy of the
            // marks.
            Marks marks = c.marks;
            marks[0].second = words(form);
            const MusicXmlReading r = read(scored(c.measures, marks));
            std::vector<int> heard;
            for (const MidiNote& n : r.midi.notes) {
                heard.push_back(n.pitch - 59);
            }
            // Only the notes are compared with the expected order here; the form in the message
            // tells which spelling failed.
            EXPECT_EQ(heard, c.played) << form;
            EXPECT_EQ(r.marks_unplayed, c.unplayed) << form;
        }
    }

    // Words and playback attributes in one direction are one jump, played to where the words
    // say.
    const std::string dc_sound = "<sound dacapo=\"yes\"/></direction>";
    // The attribute is the same in both rows and only the words differ. \"D.C. al Fine\" must give
    // 5 measures and \"D.C.\" 7, so the words decide where the play ends.
    for (const auto& [text, played] :
         {std::pair<std::string, std::vector<int>>{"D.C. al Fine", dc_al_fine},
          {"D.C.", dc_to_end}}) {
        std::string mark = words(text);
        // Cuts the closing </direction> off the end and puts the <sound> and a new closing tag
        // there, so that words and attribute share one direction. Two directions in the same
        // measure would not test this.
        mark.replace(mark.size() - std::string("</direction>").size(), std::string::npos, dc_sound);
        const MusicXmlReading r = read(scored(4, {{3, mark}, {2, words("Fine")}}));
        // Were the words and the attribute each counted as a da capo, the start would play a third
        // time and this would be 2.
        EXPECT_EQ(r.jumps, 1U) << text;
        EXPECT_EQ(r.played_measures, played.size()) << text;
    }
    // Beside a segno or coda sign in one direction, words name no jump; the sign counts.
    const auto beside = [](const std::string& sign_name, const std::string& text) {
        // The sign and the words sit in two <direction-type> elements of one <direction>; that
        // sharing is what the rows below test.
        return "<direction><direction-type><" + sign_name +
               "/></direction-type><direction-type><words>" + text +
               "</words></direction-type></direction>";
    };
    // In the first row \"To Coda\" beside a coda sign is no to coda, so the D.S. al Coda in 4 has
    // nowhere to leave from and the score plays straight through, with both marks counted. In the
    // second the sign in 3 is still a coda: after the da capo the to coda in 2 goes on to 3.
    const struct {
        int measures;
        Marks marks;
        std::vector<int> played;
        std::size_t unplayed;
    } signed_words[] = {
        {6,
         {{2, sign("segno")},
          {3, beside("coda", "To Coda")},
          {4, words("D.S. al Coda")},
          {5, sign("coda")}},
         {1, 2, 3, 4, 5, 6},
         2},
        {5,
         {{2, words("To Coda")}, {3, beside("coda", "Coda")}, {4, words("D.C. al Coda")}},
         {1, 2, 3, 4, 1, 2, 3, 4, 5},
         0},
        {5, {{2, beside("segno", "D.S. al Fine")}, {4, words("Fine")}}, {1, 2, 3, 4, 5}, 1},
        {5, {{2, beside("segno", "Segno")}, {4, words("D.S.")}}, {1, 2, 3, 4, 2, 3, 4, 5}, 0},
    };
    for (const auto& c : signed_words) {
        const MusicXmlReading r = read(scored(c.measures, c.marks));
        std::vector<int> heard;
        for (const MidiNote& n : r.midi.notes) {
            heard.push_back(n.pitch - 59);
        }
        // The label is the XML of the row's first mark, since these rows have no names.
        EXPECT_EQ(heard, c.played) << c.marks[0].second;
        EXPECT_EQ(r.marks_unplayed, c.unplayed) << c.marks[0].second;
    }
    // The words of several elements are read as one text.
    const MusicXmlReading split = read(scored(
        4, {{3, "<direction><direction-type><words>D.C.</words></direction-type><direction-type>"
                "<words> al </words><words font-weight=\"bold\">Fine</words></direction-type>"
                "</direction>"},
            {2, words("Fine")}}));
    // Five measures show that the whole text was read: with \"D.C.\" alone the play would run to
    // the end, 7 measures.
    EXPECT_EQ(split.played_measures, dc_al_fine.size());
}

// A jump must bring back the state at the place it goes to, not carry over the state it left.
TEST(MusicXmlReader, AfterAJumpTheDynamicsAreThoseWrittenThere) {
    // No mark at the start; f and a tempo of 60 in the second measure; a da capo in the
    // third: the start plays again at mezzo-forte and the score's first tempo, 120.
    const MusicXmlReading r =
        read(score({note("C", 4, 4),
                    "<direction><direction-type><dynamics><f/></dynamics></direction-type>"
                    "<sound tempo=\"60\"/></direction>" +
                        note("D", 4, 4),
                    note("E", 4, 4) + "<sound dacapo=\"yes\"/>"}));
    std::vector<int> velocities;
    for (const MidiNote& n : r.midi.notes) {
        velocities.push_back(n.velocity);
    }
    // Measures 1 2 3 and then 1 2 3 again: 80 is the level with no mark, 96 the f, which lasts
    // through the third measure. Carrying the f over the jump would make the fourth value 96.
    EXPECT_EQ(velocities, (std::vector<int>{80, 96, 96, 80, 96, 96}));
    // The first tempo is not listed at tick 0, because the score sets none there. The jump at 12 *
    // Q must write 500'000 microseconds, which is 120 a minute, or the repeated start would go on
    // at 60; the mark in measure 2 then comes round again at 16 * Q.
    EXPECT_EQ(r.midi.tempos,
              (std::vector<MidiTempo>{{4 * Q, 1'000'000}, {12 * Q, 500'000}, {16 * Q, 1'000'000}}));
}

// One score of four measures serves for the meter, the pickup, the tempo and the dynamics, so the
// ticks in the checks depend on each other.
TEST(MusicXmlReader, MeterPickupTempoAndDynamics) {
    const std::string time34 = "<attributes><time><beats>3</beats><beat-type>4</beat-type>"
                               "</time></attributes>";
    // The first measure holds one quarter of a 3/4 bar, which makes it a pickup of Q ticks. The
    // second is full, so the third starts at Q + 3 * Q = 4 * Q, where both the 6/8 and the tempo
    // of 60 must land.
    const MusicXmlReading r = read(score(
        {time34 +
             "<direction><direction-type><dynamics><f/></dynamics></direction-type>"
             "</direction><sound tempo=\"90\"/>" +
             note("G", 4, 1),
         note("C", 5, 3),
         "<attributes><time><beats>6</beats><beat-type>8</beat-type></time></attributes>"
         "<direction><direction-type><words>slower</words></direction-type><sound tempo=\"60\" "
         "dynamics=\"50\"/></direction>" +
             note("C", 5, 3),
         "<note dynamics=\"100\"><pitch><step>C</step><octave>5</octave></pitch><duration>3"
         "</duration></note>"}));
    EXPECT_TRUE(r.has_meter);
    EXPECT_EQ(r.meter, (MusicXmlMeter{3, 4}));
    EXPECT_EQ(r.pickup_ticks, Q);
    // Only the change to 6/8 counts; the bar made for the pickup is in the list of meters below
    // but is no change in the score.
    EXPECT_EQ(r.meter_changes, 1U);
    // The pickup bar as a bar of its own, then the meters where they start.
    ASSERT_EQ(r.midi.meters.size(), 3U);
    // The last number is the power of two of the beat, as in a MIDI file: 2 is a quarter and 3 an
    // eighth. So this is 1/4 for the pickup, then 3/4, then 6/8.
    EXPECT_EQ(r.midi.meters[0], (MidiMeter{0, 1, 2}));
    EXPECT_EQ(r.midi.meters[1], (MidiMeter{Q, 3, 2}));
    EXPECT_EQ(r.midi.meters[2], (MidiMeter{4 * Q, 6, 3}));
    ASSERT_EQ(r.midi.tempos.size(), 2U);
    // 60,000,000 microseconds over 90 is 666,666.67, rounded to the nearest.
    EXPECT_EQ(r.midi.tempos[0], (MidiTempo{0, 666'667}));
    EXPECT_EQ(r.midi.tempos[1], (MidiTempo{4 * Q, 1'000'000}));
    // f, kept into the next bar; a sound's dynamics as a percentage of 90; a note's own.
    ASSERT_EQ(r.midi.notes.size(), 4U);
    EXPECT_EQ(r.midi.notes[0].velocity, 96);
    EXPECT_EQ(r.midi.notes[1].velocity, 96);
    // 50 percent of 90 is 45. The last note's own 100 percent gives 90 and overrides the 45 still
    // in force.
    EXPECT_EQ(r.midi.notes[2].velocity, 45);
    EXPECT_EQ(r.midi.notes[3].velocity, 90);
}

// What other programs write where MuseScore's own files differ: each document plays as the
// format says and a notation program plays it.
TEST(MusicXmlReader, IdiomsOfOtherWriters) {
    // The transposition has number=\"2\", so it holds for the second staff alone: C4 there sounds
    // an octave lower, at 48, and C5 on the first staff stays at 72.
    const std::string piano = "<attributes><staves>2</staves><transpose number=\"2\"><chromatic>"
                              "-12</chromatic></transpose></attributes>";
    // The staff is written without a voice, so both staves' notes come out on the same channel.
    const auto on_staff = [](const std::string& step, int octave, int duration, int staff) {
        return note(step, octave, duration, "<staff>" + std::to_string(staff) + "</staff>");
    };
    // The notation alone, with no <tie> beside it, and the rows that use it never write a stop.
    const std::string tie_start = "<notations><tied type=\"start\"/></notations>";
    // Written out in full because score() makes a single part. The repeat stands in part B only
    // but must send part A back as well: both play the first measure twice and then the second, 12
    // * Q in all.
    const std::string two_parts =
        "<score-partwise><part-list><score-part id=\"A\"/><score-part id=\"B\"/></part-list>"
        "<part id=\"A\"><measure><attributes><divisions>1</divisions></attributes>" +
        note("C", 4, 4) + "</measure><measure>" + note("D", 4, 4) + "</measure></part>" +
        "<part id=\"B\"><measure><attributes><divisions>1</divisions></attributes>" +
        note("C", 3, 4) + "<barline><repeat direction=\"backward\"/></barline></measure><measure>" +
        note("D", 3, 4) + "</measure></part></score-partwise>";
    // MusicXML counts channels and drum keys from 1 and MIDI from 0, so channel 10 and key 41 come
    // out as 9 and 40.
    const std::string one_drum =
        "<score-part id=\"P1\"><part-name>Drums</part-name><score-instrument id=\"P1-I1\">"
        "<instrument-name>Snare</instrument-name></score-instrument><midi-instrument "
        "id=\"P1-I1\"><midi-channel>10</midi-channel><midi-unpitched>41</midi-unpitched>"
        "</midi-instrument></score-part>";
    // The display step and octave say where the stroke is drawn on the staff. They do not choose
    // the key: it comes from the part's single instrument.
    const std::string stroke = "<note><unpitched><display-step>C</display-step><display-octave>5"
                               "</display-octave></unpitched><duration>1</duration></note>";
    // Grace notes traced: before a dotted note of 3 * Q / 2, two of them share two thirds, Q, so
    // each gets Q / 2 and the note keeps Q / 2. After the last note they take its second half, Q /
    // 2, a quarter of Q each. In the split number, \"1\" and \"0\" join to 10 divisions, one
    // quarter.
    const struct {
        const char* name;
        std::string xml;
        std::vector<Played> notes;
    } cases[] = {
        {"each staff transposed by its own number",
         score({piano + on_staff("C", 5, 4, 1) + "<backup><duration>4</duration></backup>" +
                on_staff("C", 4, 4, 2)}),
         {{0, 4 * Q, 0, 48}, {0, 4 * Q, 0, 72}}},
        {"a chord's note without a duration lasts as the chord",
         score({note("C", 4, 2) +
                "<note><chord/><pitch><step>E</step><octave>4</octave></pitch></note>" +
                note("D", 4, 2)}),
         {{0, 2 * Q, 0, 60}, {0, 2 * Q, 0, 64}, {2 * Q, 4 * Q, 0, 62}}},
        {"repeat signs written in a later part only",
         two_parts,
         {{0, 4 * Q, 0, 48},
          {0, 4 * Q, 0, 60},
          {4 * Q, 8 * Q, 0, 48},
          {4 * Q, 8 * Q, 0, 60},
          {8 * Q, 12 * Q, 0, 50},
          {8 * Q, 12 * Q, 0, 62}}},
        {"a part that gives no divisions counts in those of the part before",
         "<score-partwise><part-list><score-part id=\"A\"/><score-part id=\"B\"/></part-list>"
         "<part id=\"A\"><measure><attributes><divisions>2</divisions></attributes>" +
             note("C", 4, 4) + "</measure></part><part id=\"B\"><measure>" + note("C", 3, 2) +
             note("D", 3, 2) + "</measure></part></score-partwise>",
         {{0, Q, 0, 48}, {0, 2 * Q, 0, 60}, {Q, 2 * Q, 0, 50}}},
        {"strokes that name no instrument, of the part's only one",
         score({stroke + stroke}, 1, one_drum),
         {{0, Q, 9, 40}, {Q, 2 * Q, 9, 40}}},
        {"a tie whose stop is not written ends on the next note of its pitch",
         score({note("C", 4, 2) + note("D", 4, 2, tie_start), note("D", 4, 2) + note("E", 4, 2)}),
         {{0, 2 * Q, 0, 60}, {2 * Q, 6 * Q, 0, 62}, {6 * Q, 8 * Q, 0, 64}}},
        {"but not on one after a rest",
         score({note("D", 4, 2, tie_start) + rest(2), note("D", 4, 4)}),
         {{0, 2 * Q, 0, 62}, {4 * Q, 8 * Q, 0, 62}}},
        {"an appoggiatura takes half the note, whatever its written value",
         score({"<note><grace/><pitch><step>D</step><octave>4</octave></pitch><type>16th"
                "</type></note>" +
                note("C", 4, 1)}),
         {{0, Q / 2, 0, 62}, {Q / 2, Q, 0, 60}}},
        {"two of them share two thirds of a dotted note",
         score({"<note><grace/><pitch><step>D</step><octave>4</octave></pitch><type>16th"
                "</type></note><note><grace/><pitch><step>E</step><octave>4</octave></pitch>"
                "<type>16th</type></note>" +
                note("C", 4, 3, "<dot/>")},
               2),
         {{0, Q / 2, 0, 62}, {Q / 2, Q, 0, 64}, {Q, 3 * Q / 2, 0, 60}}},
        {"grace notes after the last note take its second half",
         score({note("C", 4, 1) + note("E", 4, 1) +
                "<note><grace/><pitch><step>F</step><octave>4</octave></pitch><type>16th"
                "</type></note><note><grace/><pitch><step>G</step><octave>4</octave></pitch>"
                "<type>16th</type></note>"}),
         {{0, Q, 0, 60},
          {Q, 3 * Q / 2, 0, 64},
          {3 * Q / 2, 7 * Q / 4, 0, 65},
          {7 * Q / 4, 2 * Q, 0, 67}}},
        {"numbers and names split by comments and processing instructions",
         score({"<note><pitch><step><?x?>E</step><octave>4<!-- -->"
                "</octave></pitch><duration>1<!-- split -->0</duration></note>"},
               10),
         {{0, Q, 0, 64}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(played(read(c.xml)), c.notes) << c.name;
    }
}

// Tempo and dynamics where they take effect: a metronome mark alone sets the tempo; a
// direction's offset counts where it says sound="yes", a <sound>'s own offset always; an
// accent mark (sf, fp) is the velocity of the notes struck where it stands.
TEST(MusicXmlReader, WhereTempoAndDynamicsMarksTakeEffect) {
    // `more` goes between the beat unit and the number, the place of <beat-unit-dot/>. The number
    // is a string so that a row can pass text such as \"c. 72\", which sets no tempo.
    const auto metronome = [](const std::string& unit, const std::string& per_minute,
                              const std::string& more = "") {
        return "<direction><direction-type><metronome><beat-unit>" + unit + "</beat-unit>" + more +
               "<per-minute>" + per_minute +
               "</per-minute></metronome></direction-type></direction>";
    };
    // The inside of a direction without its wrapper, so that a row can put an <offset> and a
    // <sound> beside it in the same direction. The helper below makes a whole direction.
    const std::string f = "<direction-type><dynamics><f/></dynamics></direction-type>";
    const auto dynamics = [](const std::string& mark) {
        return "<direction><direction-type><dynamics><" + mark +
               "/></dynamics></direction-type></direction>";
    };
    // Four quarters starting at 0, Q, 2 * Q and 3 * Q: the four velocities of a row show at which
    // beat a mark takes effect.
    const std::string bar = note("C", 4, 1) + note("D", 4, 1) + note("E", 4, 1) + note("F", 4, 1);
    using Tempos = std::vector<std::pair<std::int64_t, double>>; // tick, quarters a minute
    // A dotted quarter at 60 is 90 quarters a minute, a half at 50 is 100. The offset of 2
    // divisions moves both f and tempo to 2 * Q, so the first two notes stay at 80. The offset of
    // -2 after one quarter would fall before the measure; it is held at its start, and the first
    // note is already at 96.
    const struct {
        const char* name;
        std::string measure;
        // Always compared, so an empty list asks that no tempo be set at all.
        Tempos tempos;
        // Left empty where the row is about tempo alone; the velocities are then not checked.
        std::vector<int> velocities;
    } cases[] = {
        {"a metronome mark alone", metronome("quarter", "60") + bar, {{0, 60}}, {80, 80, 80, 80}},
        {"a dotted beat", metronome("quarter", "60", "<beat-unit-dot/>") + bar, {{0, 90}}, {}},
        {"a half note beat after the second",
         note("C", 4, 2) + metronome("half", "50") + bar,
         {{2 * Q, 100}},
         {}},
        {"a metronome mark beside a sound's tempo gives way",
         "<direction><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>60"
         "</per-minute></metronome></direction-type><sound tempo=\"72\"/></direction>" +
             bar,
         {{0, 72}},
         {}},
        {"a metronome mark with no plain number", metronome("quarter", "c. 72") + bar, {}, {}},
        {"an offset for playback",
         "<direction>" + f + "<offset sound=\"yes\">2</offset><sound tempo=\"60\"/></direction>" +
             bar,
         {{2 * Q, 60}},
         {80, 80, 96, 96}},
        {"an offset for the eye only",
         "<direction>" + f + "<offset>2</offset><sound tempo=\"60\"/></direction>" + bar,
         {{0, 60}},
         {96, 96, 96, 96}},
        {"a sound's own offset",
         "<sound tempo=\"60\"><offset>3</offset></sound>" + bar,
         {{3 * Q, 60}},
         {}},
        {"sforzando accents the note struck there, and the level goes on",
         dynamics("p") + note("C", 4, 1) + dynamics("sf") + note("D", 4, 1) + note("E", 4, 1),
         {},
         {49, 112, 49}},
        {"forte-piano and sforzando-piano: loud, then the piano",
         dynamics("fp") + note("C", 4, 1) + note("D", 4, 1) + dynamics("sfp") + note("E", 4, 1) +
             note("F", 4, 1),
         {},
         {96, 49, 112, 49}},
        {"an offset back before the measure stays in it",
         note("C", 4, 1) + "<direction>" + f + "<offset sound=\"yes\">-2</offset></direction>" +
             note("D", 4, 1),
         {},
         {96, 96}},
    };
    for (const auto& c : cases) {
        const MusicXmlReading r = read(score({c.measure}));
        Tempos tempos;
        for (const MidiTempo& t : r.midi.tempos) {
            // The reading holds whole microseconds, so the way back is not exact: 72 a minute is
            // 833,333, which gives 72.00003. Rounding makes it equal the number in the row; a row
            // with a fractional tempo would not work here.
            tempos.emplace_back(t.tick, std::round(60e6 / t.micros_per_quarter));
        }
        EXPECT_EQ(tempos, c.tempos) << c.name;
        if (!c.velocities.empty()) {
            std::vector<int> velocities;
            for (const MidiNote& n : r.midi.notes) {
                velocities.push_back(n.velocity);
            }
            EXPECT_EQ(velocities, c.velocities) << c.name;
        }
    }
}

// The part declares two instruments, so a stroke that names none cannot be settled as in the
// one-drum row of IdiomsOfOtherWriters.
TEST(MusicXmlReader, PercussionGoesToTheDrumChannelByInstrumentKey) {
    const std::string part =
        "<score-part id=\"P1\"><part-name>Drums</part-name>"
        "<score-instrument id=\"P1-I36\"><instrument-name>Bass Drum</instrument-name>"
        "</score-instrument><midi-instrument id=\"P1-I36\"><midi-channel>10</midi-channel>"
        "<midi-unpitched>37</midi-unpitched></midi-instrument>"
        "<score-instrument id=\"P1-I40\"><instrument-name>Snare</instrument-name>"
        "</score-instrument><midi-instrument id=\"P1-I40\"><midi-channel>10</midi-channel>"
        "<midi-unpitched>41</midi-unpitched></midi-instrument></score-part>";
    // Of two instruments, a note that names neither is struck as the snare.
    const auto hit = [](const char* instrument, const char* voice) {
        std::string n = "<note><unpitched><display-step>F</display-step><display-octave>4"
                        "</display-octave></unpitched><duration>1</duration>";
        // A null instrument leaves the element out, which is how a row writes a stroke that names
        // none. The staff position is the same for each stroke and so cannot tell them apart.
        if (instrument != nullptr) {
            n += std::string("<instrument id=\"") + instrument + "\"/>";
        }
        return n + "<voice>" + voice + "</voice></note>";
    };
    const MusicXmlReading r =
        read(score({hit("P1-I36", "1") + hit(nullptr, "1") +
                    "<backup><duration>2</duration></backup>" + hit("P1-I36", "2")},
                   1, part));
    // The keys are 37 - 1 = 36 for the named drum and 38 for the guess, which is neither of the
    // declared keys. Both voices go to channel 9 instead of one each, and the two equal strokes at
    // tick 0 are both kept.
    EXPECT_EQ(played(r), (std::vector<Played>{{0, Q, 9, 36}, {0, Q, 9, 36}, {Q, 2 * Q, 9, 38}}));
    EXPECT_EQ(r.unpitched_guessed, 1U);
    // Stops the test here if the count is wrong, since the next lines index the first part.
    ASSERT_EQ(r.parts.size(), 1U);
    EXPECT_TRUE(r.parts[0].percussion);
    EXPECT_EQ(r.parts[0].name, "Drums");
}

// A document that is read after all gives \"(read)\", so that a row expecting a refusal fails with
// a clear text instead of an exception from the variant.
std::string refusal(const Bytes& b) {
    const auto r = read_musicxml(b);
    return std::holds_alternative<MusicXmlError>(r) ? std::get<MusicXmlError>(r).message
                                                    : std::string("(read)");
}

TEST(MusicXmlReader, RefusalsInOneLine) {
    std::string deep = "<score-partwise>";
    // A hundred elements inside the root, well past the limit of 64. They are closed again below,
    // so the depth is the one reason to refuse the document.
    for (int i = 0; i < 100; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 100; ++i) {
        deep += "</a>";
    }
    deep += "</score-partwise>";
    // A row gives only the beginning of a message where the rest varies, such as the position
    // after \"at byte\".
    const struct {
        const char* name;
        std::string xml;
        std::string message; // the start of it
    } cases[] = {
        {"timewise", "<score-timewise><measure/></score-timewise>", "a timewise MusicXML score"},
        {"another document", "<html><body/></html>",
         "not a MusicXML score: the document is <html>, not <score-partwise>"},
        {"not well-formed", "<score-partwise><part>", "not well-formed XML at byte"},
        {"entities of its own",
         "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
         "\"&lol;&lol;&lol;&lol;&lol;\">]><score-partwise>&lol2;</score-partwise>",
         "the document type declaration defines entities of its own"},
        {"nested too deep", deep, "elements nested more than 64 deep"},
        {"no part", "<score-partwise><part-list/></score-partwise>", "the score has no part"},
        {"divisions of nothing", score({note("C", 4, 1)}, 0), "divisions 0 of a quarter note"},
        {"a duration past any score",
         score({note("C", 4, 1) + "<forward><duration>1e300</duration></forward>"}),
         "a duration of 1e300 divisions"},
    };
    for (const auto& c : cases) {
        // The message is cut to the length of the expected start. A shorter message is taken whole
        // and then differs, so it fails the row without going out of range.
        EXPECT_EQ(refusal(bytes_of(c.xml)).substr(0, c.message.size()), c.message) << c.name;
    }
    // Repeats of a hundred times, each going back over the one before: played out, more
    // measures than any score has, refused before they take the memory.
    std::vector<std::string> nested{
        "<barline location=\"left\"><repeat direction=\"forward\"/></barline>" + note("C", 4, 1)};
    // One forward sign and four backward ones, so each outer pass replays the inner repeats. The
    // first makes 200 measures, the second about 100 times that, 20,100, and the third about two
    // million, already past the limit of 1,048,576.
    for (int i = 0; i < 4; ++i) {
        nested.push_back(note("C", 4, 1) +
                         "<barline location=\"right\"><repeat direction=\"backward\" "
                         "times=\"100\"/></barline>");
    }
    EXPECT_EQ(refusal(bytes_of(score(nested))),
              "the repeats play out to more than 1048576 measures; not read");
    // A repeat of a hundred times and a run of da capos, each going back over a long ending
    // that none of them plays: few measures played, many passed over, refused as well.
    std::vector<std::string> passed{"<barline location=\"left\"><repeat direction=\"forward\"/>"
                                    "</barline>" +
                                    note("C", 4, 1)};
    // The ending opens here and closes about 40,000 measures later. What is measured is the work
    // of passing over it, which the limit on played measures would not catch.
    passed.push_back("<barline><ending number=\"2\" type=\"start\"/></barline>");
    // Fills up with empty strings, which score() writes as empty measures inside the ending.
    passed.resize(40'000);
    passed.push_back("<barline><ending number=\"2\" type=\"stop\"/></barline>");
    passed.push_back(note("C", 4, 1) + "<barline location=\"right\"><repeat "
                                       "direction=\"backward\" times=\"100\"/></barline>");
    // Neither part reaches the limit alone: 100 passes over 40,000 measures are 4,000,000 and 400
    // da capos 16,000,000; together they go past 16,777,216. The measures played stay near 80,000,
    // below the other limit, so the message shows which one was hit. Changed sizes must keep both
    // conditions.
    for (int i = 0; i < 400; ++i) {
        passed.push_back(note("D", 4, 1) + "<sound dacapo=\"yes\"/>");
    }
    EXPECT_EQ(refusal(bytes_of(score(passed))),
              "the repeats and jumps pass more than 16777216 measures, endings passed over "
              "included; not read");
}

// A zip archive of (name, bytes, deflated) members, with what its directory says of each
// member's size given or true.
struct Member {
    std::string name;
    Bytes data;
    // True packs the data with deflate; false stores them as they are, the other method these
    // archives use.
    bool deflate = true;
    std::uint32_t claimed_size = 0; // 0: the true size
};

// Zip fields are little-endian, low byte first. Bits above the sixteenth are dropped without a
// word, so the lengths and counts passed here must fit in 16 bits.
void le16(Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void le32(Bytes& b, std::uint32_t v) {
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

// The checks are EXPECT because an ASSERT cannot stand in a function that returns a value.
Bytes deflated(const Bytes& data) {
    z_stream z{};
    // The negative window size asks zlib for raw deflate data, without its own header and
    // checksum. A zip member must be in that form; its checksum is in the zip headers.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives a size the result cannot exceed, so the single call with Z_FINISH can end
    // the stream and no loop is needed.
    Bytes out(deflateBound(&z, data.size()));
    // zlib's input pointer is not const by default, but deflate does not write through it.
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer from the bound down to what was written. The count is in the stream's state,
    // so it is read before deflateEnd.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Writes each member as a local header and its data, gathers the directory entries aside
// meanwhile, and puts the directory and its end record last. The offsets are right only while
// nothing is put in front of what is already in `file`.
Bytes zip(const std::vector<Member>& members) {
    Bytes file;
    Bytes directory;
    for (const Member& m : members) {
        const Bytes body = m.deflate ? deflated(m.data) : m.data;
        // The checksum is of the data before packing and is always the true one, even where
        // claimed_size gives a false size. The zip bomb test depends on that.
        const auto crc =
            static_cast<std::uint32_t>(crc32(0, m.data.data(), static_cast<uInt>(m.data.size())));
        const auto size =
            m.claimed_size != 0 ? m.claimed_size : static_cast<std::uint32_t>(m.data.size());
        // Taken before the local header is written, so it is where that header starts, the
        // position the directory entry must give.
        const auto offset = static_cast<std::uint32_t>(file.size());
        // Both kinds of header share their middle fields in the same order, so one function writes
        // both; the directory's has a version ahead of them and the comment length, disk,
        // attributes and offset after.
        const auto header = [&](Bytes& b, bool central) {
            le32(b, central ? 0x02014b50 : 0x04034b50);
            if (central) {
                le16(b, 20);
            }
            le16(b, 20);
            // No flags, so the checksum and sizes stand in the header itself and not in a record
            // after the data.
            le16(b, 0);
            // Method 8 is deflate, 0 is stored; it must agree with how `body` was made above.
            le16(b, m.deflate ? 8 : 0);
            le32(b, 0); // time and date
            le32(b, crc);
            le32(b, static_cast<std::uint32_t>(body.size()));
            // A claimed size goes into both headers, so they agree with each other and only the
            // data contradict them. The packed size above it is always true.
            le32(b, size);
            le16(b, static_cast<std::uint32_t>(m.name.size()));
            // No extra field, so the data start right after the name.
            le16(b, 0);
            if (central) {
                le16(b, 0);
                le16(b, 0);
                le16(b, 0);
                le32(b, 0);
                le32(b, offset);
            }
            b.insert(b.end(), m.name.begin(), m.name.end());
        };
        header(file, false);
        file.insert(file.end(), body.begin(), body.end());
        // The directory entry goes to a buffer of its own, since the directory must follow the
        // data of the last member.
        header(directory, true);
    }
    const auto at = static_cast<std::uint32_t>(file.size());
    file.insert(file.end(), directory.begin(), directory.end());
    // The end record, by which a reader finds the directory: two disk numbers, the member count
    // twice (on this disk and in all), then the directory's size and start, and the length of a
    // comment, none here.
    le32(file, 0x06054b50);
    le16(file, 0);
    le16(file, 0);
    le16(file, static_cast<std::uint32_t>(members.size()));
    le16(file, static_cast<std::uint32_t>(members.size()));
    le32(file, static_cast<std::uint32_t>(directory.size()));
    le32(file, at);
    le16(file, 0);
    return file;
}

// The path is pasted in unescaped, so it must hold no quote, ampersand or angle bracket.
Bytes container(const std::string& root) {
    return bytes_of("<?xml version=\"1.0\"?><container><rootfiles><rootfile full-path=\"" + root +
                    "\" media-type=\"application/vnd.recordare.musicxml+xml\"/></rootfiles>"
                    "</container>");
}

TEST(MusicXmlReader, CompressedScores) {
    // The same two-note score goes into the archives below, so `two` is the answer wherever the
    // right member is found.
    const Bytes doc = bytes_of(score({note("C", 4, 1) + note("E", 4, 1)}));
    const std::vector<Played> two{{0, Q, 0, 60}, {Q, 2 * Q, 0, 64}};
    // A refusal is recorded with its message and gives no notes, so the comparison fails as well
    // and the later archives are still tried.
    const auto notes_of = [](const Bytes& archive) {
        const auto r = read_musicxml(archive);
        if (const auto* e = std::get_if<MusicXmlError>(&r)) {
            ADD_FAILURE() << e->message;
            return std::vector<Played>{};
        }
        return played(std::get<MusicXmlReading>(r));
    };
    // The root file the container names, among others; stored or deflated.
    const Bytes archive = zip({{"mimetype", bytes_of("application/vnd.recordare.musicxml"), false},
                               {"META-INF/container.xml", container("score/tune.musicxml")},
                               {"other.musicxml", bytes_of("<html/>")},
                               {"score/tune.musicxml", doc}});
    EXPECT_TRUE(looks_like_musicxml(archive));
    // other.musicxml comes first and holds <html/>, which the reader refuses. Two notes therefore
    // show that the container's path was followed and not the first file with a fitting name.
    EXPECT_EQ(notes_of(archive), two);
    EXPECT_EQ(notes_of(zip(
                  {{"META-INF/container.xml", container("a.xml"), false}, {"a.xml", doc, false}})),
              two);
    // Without a container, the one document there is.
    EXPECT_EQ(notes_of(zip({{"tune.xml", doc}})), two);
    // As other programs write them: the mimetype file and a text beside the one XML document,
    // no container; a container that lists a PDF of the score first, or names the score "./".
    EXPECT_EQ(notes_of(zip({{"mimetype", bytes_of("application/vnd.recordare.musicxml"), false},
                            {"readme.txt", bytes_of("made by hand")},
                            {"tune.xml", doc}})),
              two);
    // The PDF is both the first root file listed and an earlier member, so neither order may
    // decide; the score's entry has to be picked.
    EXPECT_EQ(notes_of(zip({{"META-INF/container.xml",
                             bytes_of("<container><rootfiles><rootfile full-path=\"tune.pdf\" "
                                      "media-type=\"application/pdf\"/><rootfile "
                                      "full-path=\"tune.xml\" media-type=\"application/"
                                      "vnd.recordare.musicxml+xml\"/></rootfiles></container>")},
                            {"tune.pdf", bytes_of("%PDF-1.4")},
                            {"tune.xml", doc}})),
              two);
    // The member is stored as tune.xml, so the leading \"./\" has to be dropped before the names
    // are compared.
    EXPECT_EQ(
        notes_of(zip({{"META-INF/container.xml", container("./tune.xml")}, {"tune.xml", doc}})),
        two);

    // The row with the false size carries a tiny score and claims one byte over
    // MAX_MUSICXML_BYTES: the refusal must come from the claim, with no large data needed. The
    // archive without a directory has the bytes that open a local header, enough to be taken for a
    // zip, and then ends.
    const struct {
        const char* name;
        Bytes archive;
        std::string message;
    } cases[] = {
        {"the root file missing", zip({{"META-INF/container.xml", container("gone.xml")}}),
         "compressed MusicXML: gone.xml is not in the archive"},
        {"no container and two documents", zip({{"a.xml", doc}, {"b.xml", doc}}),
         "compressed MusicXML without META-INF/container.xml and more than one file in it"},
        {"a container that names nothing",
         zip({{"META-INF/container.xml", bytes_of("<container/>")}}),
         "compressed MusicXML: META-INF/container.xml names no root file"},
        {"a directory that claims more than is read",
         zip({{"META-INF/container.xml", container("a.xml")},
              {"a.xml", doc, true, static_cast<std::uint32_t>(MAX_MUSICXML_BYTES + 1)}}),
         "compressed MusicXML: a.xml: more than 67108864 bytes uncompressed"},
        {"a damaged member",
         [&] {
             Bytes z = zip({{"META-INF/container.xml", container("a.xml")}, {"a.xml", doc}});
             // Flipping the byte in the middle spoils a.xml, the larger of the two members. If the
             // members change in size, that byte must still fall within its data, or the message
             // would not name it. The expected text stops after the name, since what comes next
             // depends on how the damage shows.
             z[z.size() / 2] ^= 0xFF;
             return z;
         }(),
         "compressed MusicXML: a.xml: "},
        {"no directory", Bytes{'P', 'K', 3, 4, 0, 0}, "compressed MusicXML: not a zip archive"},
        {"no container, and a member with no name", zip({{"", doc}}),
         "compressed MusicXML with no score in it"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.archive).substr(0, c.message.size()), c.message) << c.name;
    }
}

TEST(MusicXmlReader, AZipBombIsReadNoFurtherThanItsDirectorySays) {
    // The directory says 1 KiB; the data inflate to 8 MiB. The reading stops at the size
    // claimed, and the checksum tells the member is not what the directory says.
    const Bytes blanks(std::size_t{8} << 20, ' ');
    // The last value is the claimed size, 1024, against 8 MiB of blanks; the container is true in
    // its sizes, so that a.xml is reached.
    const Bytes bomb =
        zip({{"META-INF/container.xml", container("a.xml")}, {"a.xml", blanks, true, 1024}});
    // Under 64 KiB: the blanks really were packed small, so the archive is a fair example of
    // little data that inflates to much.
    EXPECT_LT(bomb.size(), std::size_t{1} << 16);
    // The checksum in the headers was taken over the full 8 MiB, so the first 1024 bytes cannot be
    // expected to match it. A message about the size limit would mean the reading took another
    // path.
    EXPECT_EQ(refusal(bomb), "compressed MusicXML: a.xml: its data does not match its checksum");
}

} // namespace
