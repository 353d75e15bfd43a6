// The MusicXML writer in-process. Every score of the table, written and read back by the
// MusicXML reader, plays the notes it played: at the same ticks, as long, as loud, drum
// strokes on the drum channel; ties at bar lines and tempo changes, tuplets, rests and the
// gate come back whole. Beside that, what a notation program needs to see in the text: the
// meter and a pickup bar, the tuplet brackets, the ties, the staccato, the percussion part.
#include "mml/musicxml_reader.hpp"
#include "mml/musicxml_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <variant>

namespace {

using namespace ogt::mml;

Performance play(std::initializer_list<std::string_view> texts) {
    std::array<std::string_view, PART_COUNT> parts{};
    std::size_t i = 0;
    for (const std::string_view t : texts) {
        parts[i++] = t;
    }
    return perform(parts);
}

// start, end, pitch, velocity, stroke; in ticks of a quarter of TICKS_PER_QUARTER.
using Heard = std::tuple<std::int64_t, std::int64_t, int, int, bool>;

std::vector<Heard> heard(const Performance& p) {
    std::vector<Heard> out;
    for (const NoteEvent& n : p.notes) {
        out.emplace_back(n.start, n.start + n.duration, n.pitch, n.velocity, n.stroke);
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<Heard> heard(const MusicXmlReading& r) {
    std::vector<Heard> out;
    const std::int64_t scale = r.midi.ticks_per_quarter / TICKS_PER_QUARTER;
    for (const MidiNote& n : r.midi.notes) {
        out.emplace_back(n.start / scale, n.end / scale, n.pitch, n.velocity,
                         n.channel == MIDI_DRUM_CHANNEL);
    }
    std::sort(out.begin(), out.end());
    return out;
}

MusicXmlReading read_back(const std::string& xml) {
    const auto r =
        read_musicxml(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
    if (const auto* e = std::get_if<MusicXmlError>(&r)) {
        ADD_FAILURE() << e->message;
        return {};
    }
    return std::get<MusicXmlReading>(r);
}

TEST(MusicXmlWriter, ScoresReadBackAsTheyPlay) {
    const struct {
        const char* name;
        std::vector<std::string_view> parts;
        MusicXmlOptions options;
    } cases[] = {
        {"notes, rests, a chord, dots", {"t132 o4 l8 cdr4e.f16 [ceg]2 r1 c1"}, {}},
        {"across bar lines and a tempo change, tied", {"l2 c c1 d t90 e1&e4"}, {}},
        {"triplets, quintuplets and a length of no value", {"l12 cde l20 cdefg l4 c c7 d"}, {}},
        {"the gate: staccato, staccatissimo, portato",
         {"q4 l4 cdef gabc", "q2 o3 l4 cdef", "q6 o5 l8 cdefgab>c"},
         {}},
        {"volumes", {"v15 c v3 d v8 e v11 [ce]"}, {}},
        {"drum strokes of two parts beside the notes", {"l8 c k d s e h f [kh]", "l4 r s r s"}, {}},
        {"three four and six eight", {"l4 cdefgab>c"}, {3, 4, ""}},
        {"six eight", {"l8 cdefgab>c"}, {6, 8, ""}},
        {"a part of rests alone beside another", {"c1", "r1 r1 d4"}, {}},
        {"a pickup bar: a note tied over its end, two voices of drum strokes",
         {"l2 c d e4 f", "l4 k s k s k", "l8 r h h h r h"},
         {3, 4, "", TICKS_PER_QUARTER}},
        {"six eight after a pickup of an eighth",
         {"l8 cdefgab>c"},
         {6, 8, "", TICKS_PER_QUARTER / 2}},
    };
    for (const auto& c : cases) {
        std::array<std::string_view, PART_COUNT> parts{};
        std::copy(c.parts.begin(), c.parts.end(), parts.begin());
        const Performance p = perform(parts);
        const MusicXmlReading back = read_back(write_musicxml(p, c.options));
        EXPECT_EQ(heard(back), heard(p)) << c.name;
        ASSERT_FALSE(p.tempos.empty());
        ASSERT_FALSE(back.midi.tempos.empty()) << c.name;
        EXPECT_EQ(back.midi.tempos.size(), p.tempos.size()) << c.name;
        EXPECT_EQ(back.meter, (MusicXmlMeter{c.options.beats, c.options.beat_type})) << c.name;
        EXPECT_EQ(back.pickup_ticks * TICKS_PER_QUARTER / back.midi.ticks_per_quarter,
                  c.options.pickup_ticks)
            << c.name;
    }
}

TEST(MusicXmlWriter, WhatNotationProgramsSee) {
    const auto text = [](std::initializer_list<std::string_view> parts,
                         const MusicXmlOptions& o = {}) { return write_musicxml(play(parts), o); };
    const auto has = [](const std::string& xml, const std::string& piece) {
        return xml.find(piece) != std::string::npos;
    };
    const std::string triplets = text({"l12 cde"});
    EXPECT_TRUE(has(triplets, "<type>eighth</type><time-modification><actual-notes>3"
                              "</actual-notes><normal-notes>2</normal-notes>"));
    EXPECT_TRUE(has(triplets, "<tuplet type=\"start\"/>"));
    EXPECT_TRUE(has(triplets, "<tuplet type=\"stop\"/>"));

    const std::string tied = text({"l2 r c1"});
    EXPECT_TRUE(has(tied, "<tie type=\"start\"/>"));
    EXPECT_TRUE(has(tied, "<tied type=\"stop\"/>"));
    EXPECT_TRUE(has(tied, "<measure number=\"2\">"));

    // A part played at half its lengths reads as staccato, written whole.
    const std::string staccato = text({"q4 l4 cdef"});
    EXPECT_TRUE(has(staccato, "<type>quarter</type><notations><articulations><staccato/>"));
    EXPECT_FALSE(has(staccato, "<rest/>"));

    const std::string drums = text({"k s h"});
    EXPECT_TRUE(has(drums, "<part-name>Drums</part-name>"));
    EXPECT_TRUE(has(drums, "<midi-channel>10</midi-channel><midi-unpitched>37</midi-unpitched>"));
    EXPECT_TRUE(has(drums, "<clef><sign>percussion</sign></clef>"));
    EXPECT_TRUE(has(drums, "<notehead>x</notehead>"));

    const std::string three = text({"c"}, {3, 8, "A & B <tune>"});
    EXPECT_TRUE(has(three, "<time><beats>3</beats><beat-type>8</beat-type></time>"));
    EXPECT_TRUE(has(three, "<work-title>A &amp; B &lt;tune&gt;</work-title>"));
    EXPECT_TRUE(has(three, "<direction placement=\"above\"><direction-type><metronome>"
                           "<beat-unit>quarter</beat-unit><per-minute>120</per-minute>"));
    // A pickup bar: an implicit measure 0 as long as it is, then bar 1; a half note from the
    // start tied over its end.
    const std::string up = text({"l2 c"}, {3, 4, "", TICKS_PER_QUARTER});
    EXPECT_TRUE(has(up, "<measure number=\"0\" implicit=\"yes\">"));
    EXPECT_TRUE(has(up, "<measure number=\"1\">"));
    EXPECT_FALSE(has(up, "<measure number=\"2\">"));
    EXPECT_TRUE(has(up, "<duration>480</duration><tie type=\"start\"/>"));
    EXPECT_TRUE(has(up, "<duration>480</duration><tie type=\"stop\"/>"));

    // An empty score is one bar of rest.
    const std::string empty = text({});
    EXPECT_TRUE(has(empty, "<rest measure=\"yes\"/>"));
}

} // namespace
