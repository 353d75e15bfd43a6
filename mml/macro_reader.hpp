#pragma once
// The music macro reader: the text of a score's parts into note events on a tick grid of
// 480 ticks per quarter note. The dialect (notes, rests, lengths, octaves, tempo, volume,
// gate, ties and comments) is tabled in the README; anything else is skipped and counted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::mml {

inline constexpr int TICKS_PER_QUARTER = 480;
inline constexpr int TICKS_PER_WHOLE = 4 * TICKS_PER_QUARTER;
inline constexpr std::size_t PART_COUNT = 8;

// Settings in force before a part says otherwise.
inline constexpr int DEFAULT_OCTAVE = 4;
inline constexpr int DEFAULT_LENGTH = 4;
inline constexpr int DEFAULT_TEMPO = 120;
inline constexpr int DEFAULT_VOLUME = 8;
inline constexpr int DEFAULT_GATE = 8;

// The lengths a note may have: a whole note to one tick.
inline constexpr int MAX_LENGTH = TICKS_PER_WHOLE;
inline constexpr int MIN_TEMPO = 4; // slower does not fit the 24-bit tempo of a MIDI file
inline constexpr int MAX_TEMPO = 1000;

struct NoteEvent {
    std::int64_t start = 0;    // ticks from the start of the tune
    std::int64_t duration = 0; // sounding ticks, at least 1
    std::uint8_t part = 1;     // 1 to 8
    std::uint8_t pitch = 0;    // MIDI note number; o4 a is 69 (440 Hz)
    std::uint8_t velocity = 0; // MIDI velocity 1 to 127 (from the volume 1 to 15)

    friend bool operator==(const NoteEvent&, const NoteEvent&) = default;
};

struct TempoChange {
    std::int64_t tick = 0;
    int quarters_per_minute = DEFAULT_TEMPO;

    friend bool operator==(const TempoChange&, const TempoChange&) = default;
};

// Something the reader skipped or bent into range, counted over the whole score: `what` is
// the command as written ("@", "[", "/*", "\x82\xA0"), `reason` the fixed text that says why.
struct Remark {
    std::string what;
    std::string reason;
    std::size_t count = 0;
    std::size_t first_part = 0; // where it was met first

    friend bool operator==(const Remark&, const Remark&) = default;
};

// "@: 12 times, not understood".
std::string remark_text(const Remark& remark);

struct Performance {
    std::vector<NoteEvent> notes;    // part by part, each part's in time order
    std::vector<TempoChange> tempos; // in time order, the first at tick 0, no repeats
    std::vector<Remark> remarks;     // in the order they were first met
    std::int64_t end_tick = 0;       // where the longest part ends, its rests included

    // Seconds from the start of the tune to `tick`, through the tempo changes.
    double seconds_at(std::int64_t tick) const;
};

// Where a part's reader hands each note event as soon as the note has ended.
class NoteSink {
public:
    virtual ~NoteSink() = default;
    virtual void note(const NoteEvent& event) = 0;
};

// What reading one part gives besides its notes.
struct PartReading {
    std::vector<TempoChange> tempos; // as the part sets them, in its time order
    std::vector<Remark> remarks;     // counted over the part, in the order first met
    std::int64_t end_tick = 0;       // where the part ends, its rests included
};

// Reads part `part` (1 to 8); each byte is one character, as the MLO holds them.
PartReading read_part(std::string_view text, std::size_t part, NoteSink& notes);

// The score's tempo changes, remarks and end from its parts' readings (part 1 first): a
// tempo holds for every part from its tick on, and of several set at one tick the last
// part's counts; remarks are counted over the score. `into.notes` is left alone.
void join_readings(const std::array<PartReading, PART_COUNT>& readings, Performance& into);

// Reads the eight parts (part 1 first) into one performance.
Performance perform(const std::array<std::string_view, PART_COUNT>& parts);

} // namespace ogt::mml
