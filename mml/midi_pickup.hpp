#pragma once
// A pickup bar in a MIDI file that marks none. A file holds a time signature but not where
// the first bar line falls: a tune that starts with a pickup (an upbeat) gets its bar lines a
// beat or more too early, and every note over them is tied. Where the file's first time
// signature stands at its start, the tune's first notes lie before the bar line that the
// rest of its notes keep to, and so many fewer notes cross bar lines drawn that much later,
// the bars are taken to start there.
#include "mml/midi_reader.hpp"

#include <cstdint>
#include <optional>

namespace ogt::mml {

// The pickup's length in ticks (less than a bar, a whole number of the meter's beats), or
// nullopt where the notes do not show one.
std::optional<std::int64_t> find_pickup(const MidiReading& midi);

// The time signatures with the pickup as a bar of its own: a signature of its length at the
// start, the file's first again where the pickup ends. False, and nothing changed, where the
// pickup's length is no signature's (a numerator over a power of two).
bool set_pickup(MidiReading& midi, std::int64_t ticks);

} // namespace ogt::mml
