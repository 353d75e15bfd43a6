#pragma once
// Reads a partwise MusicXML document (plain, or compressed as .mxl) into the same timed notes
// as a Standard MIDI File gives: each note on one time line of ticks, with the tempo marks and
// time signatures, repeats, endings and jumps (da capo, dal segno, to coda, fine, by the
// playback attributes of <sound> or written as words and signs) played out as a notation
// program plays them. A part of the document is a "track", and each of its voices a "channel"
// of it, so the importer keeps every voice to a part of its own; a percussion part's voices
// all go to the drum channel.
// Grace notes take their time from the note they ornament, staccato and its kin shorten the
// sounding note (the gate), dynamics set the velocity. Nothing is fetched: a document type
// declaration with an internal subset (entity definitions) is refused, and so are documents
// nested deeper, bigger, or played out longer than the limits below.
#include "mml/midi_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ogt::mml {

// The most bytes of XML read, as a file or uncompressed from an .mxl.
inline constexpr std::size_t MAX_MUSICXML_BYTES = std::size_t{64} << 20;
inline constexpr std::size_t MAX_MUSICXML_DEPTH = 64; // elements inside one another
inline constexpr std::size_t MAX_PLAYED_MEASURES = std::size_t{1} << 20;
inline constexpr std::size_t MAX_MUSICXML_NOTES = std::size_t{1} << 22;
// Measures played and endings passed over while playing out, together.
inline constexpr std::size_t MAX_PLAY_STEPS = std::size_t{1} << 24;

struct MusicXmlPart {
    std::string id;
    std::string name;
    bool percussion = false;
    std::vector<std::string> voices; // by channel: the voice numbers as the document has them
};

struct MusicXmlMeter {
    int numerator = 4;
    int denominator = 4;
    friend bool operator==(const MusicXmlMeter&, const MusicXmlMeter&) = default;
};

struct MusicXmlReading {
    MidiReading midi; // track: the part, counted from 0; channel: see MusicXmlPart::voices
    std::vector<MusicXmlPart> parts;

    std::size_t measures = 0;        // in the document
    std::size_t played_measures = 0; // with the repeats and jumps played out
    MusicXmlMeter meter;             // the first time signature
    bool has_meter = false;
    std::int64_t pickup_ticks = 0;  // the length of a first bar shorter than the meter's
    std::size_t meter_changes = 0;  // time signatures after the first
    std::size_t graces = 0;         // grace notes given time from the note they ornament
    std::size_t graces_dropped = 0; // with no note after them to take it from
    std::size_t articulated = 0;    // notes sounding shorter for staccato and its kin
    std::size_t dynamics = 0;       // dynamics marks read
    std::size_t unpitched_guessed =
        0;                          // percussion notes with no instrument key, struck as the snare
    std::size_t out_of_range = 0;   // notes outside MIDI's 0 to 127, left out
    std::size_t voices_folded = 0;  // notes of voices past the fifteenth of a part
    std::size_t jumps = 0;          // jumps played: da capo, dal segno, to coda
    std::size_t segnos_missing = 0; // dal segnos by <sound> with no segno in the score, not played
    std::size_t codas_missing = 0;  // to coda marks with no coda in the score, played on
    // Jump marks written as words, not played: words in no form that plays, or a jump whose
    // segno, fine, to coda or coda the score lacks.
    std::size_t marks_unplayed = 0;
    std::size_t odd_meters = 0; // time signatures whose denominator is no power of two
    // The measures in the order played, as runs of consecutive measures counted from 1.
    std::vector<std::pair<std::size_t, std::size_t>> played;
};

struct MusicXmlError {
    std::string message;
    friend bool operator==(const MusicXmlError&, const MusicXmlError&) = default;
};

// True when `bytes` open like an XML document (after a byte order mark and blanks) or a zip
// archive, the two forms of MusicXML.
bool looks_like_musicxml(std::span<const std::uint8_t> bytes);

std::variant<MusicXmlReading, MusicXmlError> read_musicxml(std::span<const std::uint8_t> bytes);

} // namespace ogt::mml
