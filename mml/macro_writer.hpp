#pragma once
// Writes one part of music macro text from notes that lie on a grid of `grid` steps per whole
// note. Every length is an exact sum of the dialect's lengths (1/n notes, dots, ties with "&"),
// so the part lasts exactly to the tune's end and no two parts drift apart. A note or rest that
// crosses a bar line or a tempo change is tied there; bars are set apart by a blank. The
// octave commands, the default length and the gate are chosen to keep the text short.
#include "common/bit_layout.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ogt::mml {

inline constexpr int MIN_GRID = 1;
inline constexpr int MAX_GRID = 1920; // the shortest length of the dialect
inline constexpr int DEFAULT_GRID = 192;

// Sixteen bytes a note, as the notes as read: a step lies below 2^41 (at most 2^24 whole notes
// of MAX_GRID steps), so 42 bits hold it with its sign.
struct OGT_BIT_LAYOUT GridNote {
    GridNote() = default;
    GridNote(std::int64_t start_step, std::int64_t end_step, std::uint8_t pitch_number,
             std::uint8_t volume_value = 8, std::uint8_t stroke_bits = 0)
        : start(start_step), pitch(pitch_number), volume(volume_value), end(end_step),
          strokes(stroke_bits) {}

    std::int64_t start : 42 = 0; // steps from the start of the tune
    std::uint8_t pitch = 0;      // MIDI note number
    std::uint8_t volume = 8;     // the dialect's volume, 1 to 15
    std::int64_t end : 42 = 0;   // after start
    // Drum strokes in place of the pitch, bit i for STROKES[i]: a stroke, or a chord of them.
    std::uint8_t strokes = 0;

    friend bool operator==(const GridNote&, const GridNote&) = default;
};
static_assert(sizeof(GridNote) == 16);

struct GridTempo {
    std::int64_t step = 0;
    int quarters_per_minute = 120;

    friend bool operator==(const GridTempo&, const GridTempo&) = default;
};

// From `step` on, a bar lasts bar_steps_num / bar_steps_den steps (lowest terms); the bar
// lines fall where that rational rounds to the step.
struct GridMeter {
    std::int64_t step = 0;
    std::int64_t bar_steps_num = 0; // 0: no bar lines
    std::int64_t bar_steps_den = 1;
};

// What every part of a tune shares.
struct GridTune {
    int grid = DEFAULT_GRID;
    std::vector<GridTempo> tempos; // rising steps, the first at 0, within 4 to 1000
    std::vector<GridMeter> meters; // rising steps, the first at 0
    std::int64_t end = 0;          // where every part ends
};

// Whether notes that sound part of their time are written with a gate below 8 (`q`) or as
// they sound, a rest after them.
enum class Gates { inferred, none };

// The text of one part: its `notes` (in time order, none overlapping, all before the end),
// rests between and after them to the tune's end, the tempo changes, each at its step. nullopt
// once the text would pass `max_length` bytes. Where the gates are inferred, a note followed by
// silence is written longer under a gate where the player's gate ends it on its step (on a
// grid whose step is a whole number of ticks), wherever that makes the text shorter: the text
// plays the same notes and is never longer than without gates.
std::optional<std::string> write_part(const GridTune& tune, std::span<const GridNote> notes,
                                      std::size_t max_length, Gates gates = Gates::inferred);
// The same for the notes of `pool` that `picked` names, in that order.
std::optional<std::string> write_part(const GridTune& tune, std::span<const GridNote> pool,
                                      std::span<const std::uint32_t> picked, std::size_t max_length,
                                      Gates gates = Gates::inferred);

// The shortest length text for `steps` steps of the grid without a default length, as the
// note lengths of one note tied: "4&16" (for tests and the documentation).
std::string length_text(int grid, std::int64_t steps);

} // namespace ogt::mml
