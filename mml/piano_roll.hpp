#pragma once
// A performance as an SVG piano roll: time runs across (real time, so bars widen where the
// tempo slows), with bar numbers above and minutes:seconds below; pitch runs up, with a label
// at every C (C4 is o4 c, MIDI note 60). Each note event is one <rect> inside its part's
// group; the eight parts have eight colours that stay apart for colour-blind eyes, named in
// a legend above the roll.
#include "mml/macro_reader.hpp"

#include <string>

namespace ogt::mml {

struct RollOptions {
    std::string title;             // UTF-8, shown above the roll
    double pixels_per_second = 40; // a three-minute tune is some 7200 pixels wide
    double pixels_per_semitone = 7;
};

// The colour of part n (1 to 8), as "#RRGGBB".
const char* part_colour(std::size_t part);

std::string render_roll(const Performance& performance, const RollOptions& options = {});

} // namespace ogt::mml
