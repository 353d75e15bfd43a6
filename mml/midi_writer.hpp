#pragma once
// A performance as a Standard MIDI File of format 1 at 480 ticks per quarter note: a tempo
// track (4/4 time and every tempo change), then one track for each part that holds notes,
// part n on channel n (channels counted from 1, so part 1 is 0 on the wire). A note ends
// with a note-on of velocity 0 under running status.
#include "common/byte_stream.hpp"
#include "mml/macro_reader.hpp"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ogt::mml {

std::vector<std::uint8_t> write_midi(const Performance& performance);
// The same bytes to `sink`; false once the sink refuses a write.
bool write_midi(const Performance& performance, ByteSink& sink);

// The same file straight from the parts' text, without holding the note events: each part is
// laid out as its track while it is read (long scores a thread per part). `summary` gets the
// tempo changes, the remarks and the end; its notes stay empty.
bool write_midi(const std::array<std::string_view, PART_COUNT>& parts, ByteSink& sink,
                Performance& summary);

} // namespace ogt::mml
