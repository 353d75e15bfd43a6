#pragma once
// Reads a Standard MIDI File of format 0 or 1 into its notes, tempo changes and time
// signatures, on the file's own ticks. Running status, note-on with velocity 0 as note-off,
// system exclusive skipped; the sustain pedal (controller 64) holds the notes let go while it
// is down until it comes up, as heard; other meta and channel events are passed over. A damaged
// file gives one error that names the byte offset where it stops making sense. Memory grows with
// the notes found, never with a length the file announces.
#include "common/bit_layout.hpp"
#include "common/worker_pool.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace ogt::mml {

inline constexpr int MIDI_CHANNELS = 16;
inline constexpr int MIDI_DRUM_CHANNEL = 9;                  // channel 10 as players count them
inline constexpr std::uint32_t MIDI_DEFAULT_TEMPO = 500'000; // microseconds a quarter: 120
// A time no MLO part could ever reach: a part holds at most 2^24 - 1 bytes, one a whole note
// at the least. A track that goes past it is taken for damaged.
inline constexpr std::int64_t MIDI_MAX_WHOLE_NOTES = std::int64_t{1} << 24;

// Sixteen bytes a note: a file of six bytes a note is held a few times over, not many. A tick
// lies below 2^41 (MIDI_MAX_WHOLE_NOTES whole notes of at most 4 * 32767 ticks), and a track
// that goes past it is refused, so 42 bits hold it with its sign.
struct OGT_BIT_LAYOUT MidiNote {
    MidiNote() = default;
    MidiNote(std::int64_t start_tick, std::int64_t end_tick, std::uint16_t track_index,
             std::uint8_t channel_number, std::uint8_t pitch_number, std::uint8_t velocity_value)
        : start(start_tick), channel(channel_number), track(track_index), end(end_tick),
          pitch(pitch_number), velocity(velocity_value) {}

    std::int64_t start : 42 = 0;  // ticks from the start of the file
    std::uint8_t channel : 4 = 0; // 0 to 15, as on the wire
    std::uint16_t track = 0;      // counted from 0 among the track chunks
    std::int64_t end : 42 = 0;    // start or later
    std::uint8_t pitch = 0;       // 0 to 127
    std::uint8_t velocity = 0;    // 1 to 127

    friend bool operator==(const MidiNote&, const MidiNote&) = default;
};
static_assert(sizeof(MidiNote) == 16);

struct MidiTempo {
    std::int64_t tick = 0;
    std::uint32_t micros_per_quarter = MIDI_DEFAULT_TEMPO;

    friend bool operator==(const MidiTempo&, const MidiTempo&) = default;
};

struct MidiMeter {
    std::int64_t tick = 0;
    std::uint8_t numerator = 4;
    std::uint8_t denominator_power = 2; // the denominator is 2 to this power

    friend bool operator==(const MidiMeter&, const MidiMeter&) = default;
};

struct MidiReading {
    int format = 0;
    int ticks_per_quarter = 0; // an SMPTE division read as a quarter note a second
    bool smpte = false;
    std::size_t track_count = 0;
    std::vector<MidiNote> notes;   // track by track, each track's in the order they start
    std::vector<MidiTempo> tempos; // in time order; of several at one tick the last counts
    std::vector<MidiMeter> meters; // in time order, as the tempos
    std::int64_t end_tick = 0;     // the latest end of track

    // What the reading had to decide for the file.
    std::size_t restruck = 0;       // note-ons of a sounding pitch, ending the note before
    std::size_t unmatched_offs = 0; // note-offs with no note sounding at that pitch
    std::size_t hanging = 0;        // notes still sounding at their end of track, ended there
    std::size_t pedal_held = 0;     // notes the sustain pedal held on past their note-off
};

struct MidiError {
    std::size_t offset = 0; // the byte where the reading stopped
    std::string message;

    friend bool operator==(const MidiError&, const MidiError&) = default;
};

// "offset 14: the file ends inside the header".
std::string midi_error_text(const MidiError& error);

// True when `bytes` open like a Standard MIDI File ("MThd").
bool looks_like_midi(std::span<const std::uint8_t> bytes);

// A long file's tracks are read on threads: those beyond the caller's own (up to seven) taken
// from `pool` as it has them free and given back at the end; without one, on the caller's
// thread alone.
std::variant<MidiReading, MidiError> read_midi(std::span<const std::uint8_t> bytes,
                                               WorkerPool* pool = nullptr);

} // namespace ogt::mml
