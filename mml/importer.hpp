#pragma once
// A Standard MIDI File's notes into the eight parts of a score. Each note's start and end are
// rounded once to the grid from its absolute tick; each channel of each track is a group of
// voices, a voice a part; the parts are shared out among the groups so that as many notes as
// possible find one, and within a group a note goes to the free voice whose line it most
// likely goes on. The rules are set out in docs/import.md.
#include "mml/macro_reader.hpp"
#include "mml/macro_writer.hpp"
#include "mml/midi_reader.hpp"

#include "common/worker_pool.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ogt::mml {

struct ImportOptions {
    int grid = DEFAULT_GRID;         // steps per whole note, MIN_GRID to MAX_GRID
    std::size_t parts = PART_COUNT;  // parts to fill at most, 1 to 8
    bool merge = false;              // a note with no free part cuts a sounding one short
    std::size_t max_part_length = 0; // bytes a part may hold; 0: no limit
    // A long file's threads beyond the caller's own (up to seven) taken from it as it has them
    // free, and given back at the end; null: the caller's thread alone.
    WorkerPool* pool = nullptr;
};

// A note as the file has it, for the report.
struct NotePlace {
    std::int64_t tick = 0;
    double seconds = 0;
    std::uint16_t track = 0;  // counted from 0
    std::uint8_t channel = 0; // 0 to 15
    std::uint8_t pitch = 0;

    friend bool operator==(const NotePlace&, const NotePlace&) = default;
};

// The place of each note of a reading: its tick, its time through the file's tempo map, its
// track, channel and pitch. Holds a reference to the reading.
class NotePlaces {
public:
    explicit NotePlaces(const MidiReading& midi);
    NotePlace operator()(std::uint32_t note) const; // an index in the reading's notes

private:
    struct Mark {
        std::int64_t tick;
        double seconds;
        std::uint32_t tempo;
    };
    double span(std::int64_t ticks, std::uint32_t tempo) const;
    double seconds(std::int64_t tick) const;

    const MidiReading& midi_;
    std::vector<Mark> marks_;
};

// Notes of one kind of change, the first of them, and (where it applies) how far the farthest
// was moved, in grid steps.
struct NoteCount {
    std::size_t count = 0;
    std::optional<NotePlace> first;
    double most_steps = 0;
};

// Where each part's notes come from.
struct PartSource {
    std::size_t part = 0; // 1 to 8
    std::uint16_t track = 0;
    std::uint8_t channel = 0;
    std::size_t voice = 0; // 1 for the group's highest voice
    std::size_t notes = 0;
    std::size_t bytes = 0;
};

// A channel of a track whose notes found no part at all.
struct GroupLeftOut {
    std::uint16_t track = 0;
    std::uint8_t channel = 0;
    std::uint32_t notes = 0; // eight bytes in all: a file may have a million such groups
};

// Notes of a drum key without a stroke of its own in the dialect, struck as another.
struct DrumKey {
    std::uint8_t key = 0;
    char stroke = 0; // the letter struck instead
    std::size_t count = 0;

    friend bool operator==(const DrumKey&, const DrumKey&) = default;
};

struct ImportReport {
    int grid = DEFAULT_GRID;
    int ticks_per_quarter = 0;
    bool smpte = false;
    std::size_t notes = 0;   // read from the file
    std::size_t written = 0; // in the parts
    std::int64_t end_step = 0;
    double seconds = 0; // the tune's length

    NoteCount moved;      // start or end more than 1 / MOVED_DIVISOR of a step off
    NoteCount lengthened; // shorter than half a step, given one step
    NoteCount cut;        // ended early for a note that took its part (with merge)
    // Notes that found no part, in time order, as indices in the reading's notes (NotePlaces
    // tells where each is): a file of millions of such notes holds four bytes for each.
    std::vector<std::uint32_t> left_out;
    std::vector<GroupLeftOut> groups_left_out;

    std::size_t restruck = 0; // from the reading: see MidiReading
    std::size_t unmatched_offs = 0;
    std::size_t hanging = 0;
    std::size_t tempos = 0;         // tempo changes written
    std::size_t tempos_rounded = 0; // not a whole number of quarter notes a minute
    std::size_t tempos_held = 0;    // outside 4 to 1000, held to that range
    std::size_t tempos_moved = 0;   // more than 1 / MOVED_DIVISOR of a step off

    std::vector<DrumKey> drums_struck_as; // by key
    std::size_t drums_doubled = 0;        // strokes struck twice at one step, struck once

    std::vector<PartSource> parts;
};

// A note or tempo change that moves by more than 1 / MOVED_DIVISOR of a grid step is reported.
inline constexpr int MOVED_DIVISOR = 4;

struct Imported {
    std::array<std::string, PART_COUNT> parts;
    ImportReport report;
};

struct ImportError {
    std::size_t part = 0; // the part that does not fit, or 0
    std::string message;
    // For a part that does not fit: the track and channel it comes from, and what the
    // message says of it after "part N (track N, channel N) ".
    std::uint16_t track = 0;
    std::uint8_t channel = 0;
    std::string what;
};

std::variant<Imported, ImportError> import_midi(const MidiReading& midi,
                                                const ImportOptions& options);
// The same for a reading the import may consume: the notes as read are let go once they lie on
// the grid and the report need not name them, so that a long file is not held twice over. On
// return `midi.notes` keeps the notes the report's left_out names (its indices are in the notes
// as left, which NotePlaces reads) and perhaps others; the rest of the reading is untouched.
std::variant<Imported, ImportError> import_midi_releasing(MidiReading& midi,
                                                          const ImportOptions& options);

} // namespace ogt::mml
