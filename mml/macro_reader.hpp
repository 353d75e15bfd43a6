#pragma once
// The music macro reader: the text of a score's parts into note events on a tick grid of
// 480 ticks per quarter note. The dialect is the table in mml/dialect.hpp; anything else is
// skipped and counted.
#include "mml/dialect.hpp"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::mml {

// Settings in force before a part says otherwise.
inline constexpr int DEFAULT_OCTAVE = OCTAVE_RANGE.initial;
inline constexpr int DEFAULT_LENGTH = LENGTH_RANGE.initial;
inline constexpr int DEFAULT_TEMPO = TEMPO_RANGE.initial;
inline constexpr int DEFAULT_VOLUME = VOLUME_RANGE.initial;
inline constexpr int DEFAULT_GATE = GATE_RANGE.initial;
inline constexpr int MAX_LENGTH = LENGTH_RANGE.high;
inline constexpr int MIN_TEMPO = TEMPO_RANGE.low;
inline constexpr int MAX_TEMPO = TEMPO_RANGE.high;

struct NoteEvent {
    std::int64_t start = 0;    // ticks from the start of the tune
    std::int64_t duration = 0; // sounding ticks, at least 1
    std::uint8_t part = 1;     // 1 to 8
    std::uint8_t pitch = 0;    // MIDI note number (o4 a is 69, 440 Hz); a stroke's drum key
    std::uint8_t velocity = 0; // MIDI velocity 1 to 127 (from the volume 1 to 15)
    bool stroke = false;       // a drum stroke, for the percussion channel

    friend bool operator==(const NoteEvent&, const NoteEvent&) = default;
};

struct TempoChange {
    std::int64_t tick = 0;
    int quarters_per_minute = DEFAULT_TEMPO;

    friend bool operator==(const TempoChange&, const TempoChange&) = default;
};

// Something the reader skipped or bent into range, counted over the whole score: `what` is
// the command as written, its bytes as they stand ("@", "[", "/*", or the two bytes of a
// code page 932 character), which whoever shows it decodes or escapes; `reason` the fixed
// text that says why.
struct Remark {
    std::string what;
    std::string reason;
    std::size_t count = 0;
    std::size_t first_part = 0; // where it was met first

    friend bool operator==(const Remark&, const Remark&) = default;
};

// "@: 12 times, not understood".
std::string remark_text(const Remark& remark);

// A time at which parts set different tempi: what each of them sets (part order), and the
// one that plays (the last part's).
struct TempoConflict {
    std::int64_t tick = 0;
    std::vector<std::pair<std::size_t, int>> settings; // part, tempo
    int plays = DEFAULT_TEMPO;

    friend bool operator==(const TempoConflict&, const TempoConflict&) = default;
};

// The conflicts kept in detail; the rest are counted.
inline constexpr std::size_t TEMPO_CONFLICTS_KEPT = 8;

struct Performance {
    std::vector<NoteEvent> notes;    // part by part, each part's in the order the notes end
    std::vector<TempoChange> tempos; // in time order, the first at tick 0, no repeats
    std::vector<Remark> remarks;     // in the order they were first met
    std::vector<TempoConflict> tempo_conflicts; // the first TEMPO_CONFLICTS_KEPT, in time order
    std::size_t tempo_conflict_count = 0;       // all of them
    std::int64_t end_tick = 0;                  // where the longest part ends, its rests included

    // Seconds from the start of the tune to `tick`, through the tempo changes.
    double seconds_at(std::int64_t tick) const;
};

// "part 1 sets t100 at 0:00, part 2 t132: t132 plays".
std::string tempo_conflict_text(const Performance& performance, const TempoConflict& conflict);
// The lines to show for the tempo conflicts: one per conflict kept, and a count of the rest.
std::vector<std::string> tempo_conflict_lines(const Performance& performance);

// "1:05" for 65 seconds, "1:00:05" for an hour more.
std::string clock_text(double seconds);

// Where a part's reader hands its notes: each note's start when it begins, and the whole
// event once it has ended. Starts come in time order; a note's end is never before a start
// handed before it, so the two together are a time-ordered stream of MIDI events.
class NoteSink {
public:
    virtual ~NoteSink() = default;
    virtual void started(std::int64_t tick, std::uint8_t pitch, std::uint8_t velocity,
                         bool stroke) {
        (void)tick, (void)pitch, (void)velocity, (void)stroke;
    }
    virtual void note(const NoteEvent& event) = 0;
};

// A `t` command as a part holds it: where it stands in the text (the letter to the end of its
// number), the tick it sets the tempo at, and the tempo, held to its range.
struct TempoSetting {
    std::int64_t tick = 0;
    int quarters_per_minute = DEFAULT_TEMPO;
    std::size_t text_begin = 0;
    std::size_t text_end = 0;
};

// What reading one part gives besides its notes.
struct PartReading {
    std::vector<TempoSetting> tempos; // as the part sets them, in its time order
    std::vector<Remark> remarks;      // counted over the part, in the order first met
    std::int64_t end_tick = 0;        // where the part ends, its rests included
};

// A note sounding at the read position: a pitch, or a stroke's key + 128.
struct OpenNote {
    int key = 0;
    std::uint8_t velocity = 0;
    double start = 0;
};

// Where the reading of a part stands between two commands, whole: a reader started from a
// copy goes on exactly as the one it was taken from.
struct ReaderState {
    std::size_t at = 0; // the read position in the text
    double pos = 0;     // exact ticks; rounded only where an event is placed
    int octave = DEFAULT_OCTAVE;
    double default_length = static_cast<double>(TICKS_PER_WHOLE) / DEFAULT_LENGTH;
    int volume = DEFAULT_VOLUME;
    int gate = DEFAULT_GATE;
    bool tie_pending = false;
    // The notes sounding, all begun or tied on at `last_start` for `last_length`.
    std::vector<OpenNote> open;
    std::bitset<256> open_keys;
    double last_start = 0;
    double last_length = 0;
    int last_gate = DEFAULT_GATE;
};

// Reads one part (1 to 8); each byte is one character, as the MLO holds them. `read` may be
// called in steps, each up to a text position; `finish` ends the part.
class PartReader {
public:
    PartReader(std::string_view text, std::size_t part, NoteSink& notes, ReaderState from = {});
    ~PartReader();
    PartReader(const PartReader&) = delete;
    PartReader& operator=(const PartReader&) = delete;

    // Reads the commands that begin before `until` (a command begun there is read whole).
    void read(std::size_t until = std::string_view::npos);
    bool at_end() const;
    const ReaderState& state() const;
    // Ends the notes still sounding; the tempo changes, remarks and end of the part.
    PartReading finish();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Reads part `part` (1 to 8) whole.
PartReading read_part(std::string_view text, std::size_t part, NoteSink& notes);

// The score's tempo changes, conflicts, remarks and end from its parts' readings (part 1
// first): a tempo holds for every part from its tick on, and of several set at one tick the
// last part's counts; remarks are counted over the score. `into.notes` is left alone.
void join_readings(const std::array<PartReading, PART_COUNT>& readings, Performance& into);

// Reads the eight parts (part 1 first) into one performance.
Performance perform(const std::array<std::string_view, PART_COUNT>& parts);

} // namespace ogt::mml
