#pragma once
// A performance as an SVG piano roll: time runs across (real time, so bars widen where the
// tempo slows), with bar numbers and tempo changes above and minutes:seconds below; pitch runs
// up, with a label at every C (C4 is o4 c, MIDI note 60), and drum strokes lie in rows of
// their own below. Each note event is one <rect> inside its part's group; the parts have
// eight colours that stay apart for colour-blind eyes, named in a legend above the roll.
#include "common/byte_stream.hpp"
#include "mml/macro_reader.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ogt::mml {

struct RollOptions {
    std::string title;             // UTF-8, shown above the roll
    double pixels_per_second = 40; // a three-minute tune is some 7200 pixels wide
    double pixels_per_semitone = 7;
    std::int64_t bar_ticks = 4 * TICKS_PER_QUARTER; // the meter's bar: 4/4 unless told
    // A pickup bar before the first whole bar, shorter than one: lines where it starts and
    // ends, no number of its own (the bar after it is bar 1, as notation numbers it).
    std::int64_t pickup_ticks = 0;
};

// The largest roll drawn: wider or with more notes, it is refused before a byte is written.
inline constexpr double MAX_ROLL_WIDTH = 200'000; // 83 minutes at 40 pixels a second
inline constexpr std::uint64_t MAX_ROLL_NOTES = 1'000'000;

// The colour of part n (1 to 8), as "#RRGGBB".
const char* part_colour(std::size_t part);

std::string render_roll(const Performance& performance, const RollOptions& options = {});

enum class RollOutcome { written, refused, sink_failed };

// Where the plot lies in the picture, in its pixels: a time of the tune is at
// left + seconds * pixels_per_second across.
struct RollPlot {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double pixels_per_second = 0;
    double picture_width = 0;
    double picture_height = 0;
};

struct RollResult {
    RollOutcome outcome = RollOutcome::written;
    std::string refusal; // why a roll was refused
    RollPlot plot;       // of a roll written
};

// The same picture to `sink`.
RollResult write_roll(const Performance& performance, ByteSink& sink,
                      const RollOptions& options = {});

// The roll straight from the parts' text, without holding the note events: the parts are
// read once to measure the picture and once more to draw their notes into `sink` as they
// come. `summary` gets the tempo changes, conflicts, remarks and end; its notes stay empty.
RollResult write_roll(const std::array<std::string_view, PART_COUNT>& parts, ByteSink& sink,
                      Performance& summary, const RollOptions& options = {});

} // namespace ogt::mml
