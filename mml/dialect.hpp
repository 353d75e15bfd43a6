#pragma once
// The music macro dialect, defined once: the table the reader dispatches on, the settings'
// ranges and defaults, the drum strokes, and the reference table of the docs rendered from
// them. A writer of macro text takes its letters from here too, so that what it writes is
// what the reader reads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ogt::mml {

inline constexpr int TICKS_PER_QUARTER = 480;
inline constexpr int TICKS_PER_WHOLE = 4 * TICKS_PER_QUARTER;
inline constexpr std::size_t PART_COUNT = 8;

enum class Command : std::uint8_t {
    none, // not in the dialect: skipped and reported
    note,
    rest,
    stroke, // a drum stroke
    length, // a number behind a note, rest, stroke or chord
    dot,
    sharp,
    flat,
    default_length,
    octave,
    octave_up,
    octave_down,
    tempo,
    volume,
    gate,
    tie,
    chord_open,
    chord_close,
    blank,
    comment,
};

// The values a setting takes, and the one in force before a part sets it.
struct Range {
    int low = 0;
    int high = 0;
    int initial = 0;
};

struct DialectRow {
    Command command;
    std::string_view letters; // the bytes that begin it, letters in lower case; either case reads
    std::string_view text;    // the first column of the reference table; empty for a row
                              // that another row shows (the accidentals, `]`, `<`)
    // The second column; "{low}", "{high}" and "{initial}" stand for the row's range, "{strokes}"
    // for the drum strokes.
    std::string_view meaning;
    Range range{};
};

// The lengths a note may have: a whole note (1) to one tick (1920).
inline constexpr Range LENGTH_RANGE{1, TICKS_PER_WHOLE, 4};
inline constexpr Range OCTAVE_RANGE{0, 9, 4};
// Slower than 4 does not fit the 24-bit tempo of a MIDI file.
inline constexpr Range TEMPO_RANGE{4, 1000, 120};
inline constexpr Range VOLUME_RANGE{0, 15, 8};
inline constexpr Range GATE_RANGE{1, 8, 8};

inline constexpr std::array DIALECT{
    DialectRow{Command::note, "cdefgab", "`c d e f g a b`",
               "a note of the current octave, followed by any number of `+` or `#` (a semitone "
               "up) and `-` (down), then an optional length and dots"},
    DialectRow{Command::sharp, "+#", "", ""},
    DialectRow{Command::flat, "-", "", ""},
    DialectRow{Command::length, "0123456789", "length `n`",
               "a 1/n note: `4` a quarter, `8` an eighth; any whole number from {low} to {high} "
               "(one tick), so `3`, `6`, `12` give triplets; without it the default length",
               LENGTH_RANGE},
    DialectRow{Command::dot, ".", "dots `.`",
               "each adds half of what the one before added: `c4.` is 3/8, `c4..` 7/16"},
    DialectRow{Command::rest, "r", "`r`", "a rest, with the same length and dots"},
    DialectRow{Command::stroke, "ksh", "`k s h`",
               "a drum stroke on the percussion channel (MIDI channel 10): {strokes}; length, "
               "dots, volume, gate and `&` as for a note"},
    DialectRow{Command::chord_open, "[", "`[` ... `]`",
               "a chord: the notes and strokes inside sound at once, for the length and dots "
               "behind `]` (`[ceg]2.`; without them the default length); settings among them "
               "(`o`, `>`, `<`, `v`, `q`, `t`, `l`) hold for the whole chord and after it"},
    DialectRow{Command::chord_close, "]", "", ""},
    DialectRow{Command::default_length, "l", "`l n`",
               "the default length, dots allowed (`l{initial}`)", LENGTH_RANGE},
    DialectRow{Command::octave, "o", "`o n`",
               "the octave, {low} to {high} (`o{initial}`); `o4 a` is 440 Hz, MIDI note 69, and "
               "`o4 c` middle C",
               OCTAVE_RANGE},
    DialectRow{Command::octave_up, ">", "`>` `<`", "one octave up, one down"},
    DialectRow{Command::octave_down, "<", "", ""},
    DialectRow{Command::tempo, "t", "`t n`",
               "the tempo in quarter notes a minute, {low} to {high} (`t{initial}`); one tempo "
               "holds for the whole tune, set by any part from where its `t` stands; where parts "
               "set different tempi at one time the last of them plays, and `ogt` says so",
               TEMPO_RANGE},
    DialectRow{Command::volume, "v", "`v n`",
               "the volume {low} to {high} (`v{initial}`), velocity 127 × n / 15 rounded; a `v0` "
               "note takes its time and sounds nothing",
               VOLUME_RANGE},
    DialectRow{Command::gate, "q", "`q n`",
               "the gate {low} to {high} (`q{initial}`): the eighths of each note that sound, "
               "the rest is silence",
               GATE_RANGE},
    DialectRow{Command::tie, "&", "`&`",
               "ties the next note to this one: the same pitch (also when reached across an "
               "octave change, `b+&>c`) sounds on as one note, the gate cutting only its last "
               "length; another pitch follows without a gap; behind a chord, each pitch that "
               "the next chord holds again sounds on"},
    DialectRow{Command::blank, " \t\r\n", "blanks, tabs, CR, LF", "carry no music"},
    DialectRow{Command::comment, "/", "`/* ... */`",
               "a comment, Shift-JIS text inside it included"},
};

// A drum stroke: its letter, its key in the General MIDI percussion map, and its name.
struct Stroke {
    char letter;
    std::uint8_t key;
    std::string_view name;
};

inline constexpr std::array STROKES{
    Stroke{'k', 36, "bass drum"},
    Stroke{'s', 38, "snare drum"},
    Stroke{'h', 42, "closed hi-hat"},
};

// The command that byte `c` begins (either case of a letter).
constexpr Command command_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') {
        c = static_cast<unsigned char>(c - 'A' + 'a');
    }
    for (const DialectRow& row : DIALECT) {
        if (row.letters.find(static_cast<char>(c)) != std::string_view::npos) {
            return row.command;
        }
    }
    return Command::none;
}

// The first letter of a command, as a writer puts it.
constexpr char letter_of(Command command) {
    for (const DialectRow& row : DIALECT) {
        if (row.command == command) {
            return row.letters[0];
        }
    }
    return '\0';
}

// The semitone of a note letter above C (c 0 ... b 11).
constexpr int semitone_of(char letter) {
    switch (letter) {
    case 'c':
        return 0;
    case 'd':
        return 2;
    case 'e':
        return 4;
    case 'f':
        return 5;
    case 'g':
        return 7;
    case 'a':
        return 9;
    default:
        return 11;
    }
}

// MIDI note number of a note of octave `octave` and semitone `semitone` (o4 c is 60).
constexpr int pitch_of(int octave, int semitone) {
    return 12 * (octave + 1) + semitone;
}

// The stroke that a letter or a percussion key stands for.
std::optional<Stroke> stroke_of_letter(char letter);
std::optional<Stroke> stroke_of_key(int key);

// The reference table in Markdown, as docs/music.md holds it.
std::string dialect_table_markdown();

} // namespace ogt::mml
