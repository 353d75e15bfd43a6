#pragma once
// A performance as a Standard MIDI File of format 1 at 480 ticks per quarter note: a tempo
// track (4/4 time and every tempo change), then one track for each part that holds notes,
// part n on channel n (channels counted from 1, so part 1 is 0 on the wire) and its drum
// strokes on the percussion channel 10. A note ends with a note-on of velocity 0 under
// running status.
#include "common/byte_stream.hpp"
#include "common/worker_pool.hpp"
#include "mml/macro_reader.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ogt::mml {

inline constexpr std::uint8_t PERCUSSION_CHANNEL = 9; // channel 10 as players count

struct MidiOptions {
    // A General MIDI program (0 to 127 on the wire) for a part, set at its start; without
    // one the player's default (piano) plays.
    std::array<std::optional<std::uint8_t>, PART_COUNT> programs{};
    // Parts whose notes go to the percussion channel, their pitches as written.
    std::array<bool, PART_COUNT> drums{};
    // The time signature of the tempo track: beats of 2^beat_power.
    std::uint8_t beats = 4;
    std::uint8_t beat_power = 2;
    // A pickup bar at the start, as notation programs write one: a time signature of its
    // length (pickup_beats of 2^pickup_power) at 0, the meter's where it ends; none when
    // pickup_beats is 0.
    std::uint8_t pickup_beats = 0;
    std::uint8_t pickup_power = 0;
    // Track bytes held at once while the parts are read: a longer file is written as it is
    // laid out, each part read twice (once to learn its track's length).
    std::size_t held_bytes = std::size_t{32} << 20;
    // Long scores are read a part a thread, and the pieces not held laid out again ahead of
    // the writing, on the threads this pool has free; without one, on the caller's thread.
    WorkerPool* pool = nullptr;
};

std::vector<std::uint8_t> write_midi(const Performance& performance,
                                     const MidiOptions& options = {});
// The same bytes to `sink`; false once the sink refuses a write.
bool write_midi(const Performance& performance, ByteSink& sink, const MidiOptions& options = {});

// The same file straight from the parts' text, without holding the note events: each part is
// laid out as its track while it is read (long scores a thread per part), in bounded memory.
// `summary` gets the tempo changes, the conflicts, the remarks and the end; its notes stay
// empty.
bool write_midi(const std::array<std::string_view, PART_COUNT>& parts, ByteSink& sink,
                Performance& summary, const MidiOptions& options = {});

} // namespace ogt::mml
