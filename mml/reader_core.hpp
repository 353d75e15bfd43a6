#pragma once
// The music macro reader's own workings, for the library alone: the reading of one part as a
// template on where its notes go, so that a sink the compiler knows (the MIDI track) is called
// without a virtual call per note. PartReader is this reading with a NoteSink.
#include "common/shift_jis.hpp"
#include "mml/dialect.hpp"
#include "mml/macro_reader.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ogt::mml::detail {

enum Reason : std::uint8_t {
    NOT_UNDERSTOOD,
    NO_VALUE,
    LENGTH_OUT,
    OUTSIDE_MIDI,
    NOTHING_TO_TIE,
    OPEN_COMMENT,
    OCTAVE_OUT,
    TEMPO_OUT,
    VOLUME_OUT,
    GATE_OUT,
    CHORD_OPEN,
    NO_CHORD,
    IN_CHORD,
    LENGTH_IN_CHORD,
    EMPTY_CHORD,
    SAME_KEY,
    REASON_COUNT
};

constexpr std::array<const char*, REASON_COUNT> REASON_TEXT{
    "not understood",
    "no value, left as it was",
    "length not 1 to 1920, the default length taken",
    "pitch outside MIDI notes 0 to 127, not played",
    "no note before it to tie, ignored",
    "comment not closed, the rest of the part skipped",
    "octave not 0 to 9, held to that range",
    "tempo not 4 to 1000, held to that range",
    "volume not 0 to 15, held to that range",
    "gate not 1 to 8, held to that range",
    "chord not closed, played with the default length",
    "no chord open, ignored",
    "not allowed in a chord, ignored",
    "length inside a chord, the chord's own length taken",
    "chord without a note, taken as a rest",
    "twice in one chord, sounded once",
};

// Numbers are read whole but held below this, so no value can overflow what it feeds.
constexpr long NUMBER_CAP = 1'000'000'000;

inline unsigned char lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Counts the remarks of one part: a table for one-byte commands, as unknown drum letters
// can stand at every other note, and a map for the rest.
class RemarkCounter {
public:
    explicit RemarkCounter(std::size_t part) : part_(part) {}

    void add(char what, Reason reason) {
        std::uint32_t& slot = index_[static_cast<unsigned char>(what) * REASON_COUNT + reason];
        if (slot == 0) {
            remarks_.push_back(Remark{std::string(1, what), REASON_TEXT[reason], 0, part_});
            slot = static_cast<std::uint32_t>(remarks_.size());
        }
        ++remarks_[slot - 1].count;
    }
    void add(std::string what, Reason reason) {
        if (what.size() == 1) {
            add(what[0], reason);
            return;
        }
        const auto [it, added] =
            wide_.try_emplace(std::make_pair(std::move(what), reason), remarks_.size());
        if (added) {
            remarks_.push_back(Remark{it->first.first, REASON_TEXT[reason], 0, part_});
        }
        ++remarks_[it->second].count;
    }
    std::vector<Remark> take() { return std::move(remarks_); }

private:
    std::size_t part_;
    std::vector<Remark> remarks_;
    std::vector<std::uint32_t> index_ = std::vector<std::uint32_t>(256 * REASON_COUNT);
    std::map<std::pair<std::string, Reason>, std::size_t> wide_;
};

constexpr std::array<Command, 256> COMMANDS = [] {
    std::array<Command, 256> t{};
    for (std::size_t c = 0; c < t.size(); ++c) {
        t[c] = command_of(static_cast<unsigned char>(c));
    }
    return t;
}();

constexpr int STROKE_KEY = 128; // a stroke's key is its drum key + 128, apart from the pitches

inline int velocity_of(int volume) {
    return (127 * volume + 7) / 15;
}

template <class Sink> class ReaderCore {
public:
    ReaderCore(std::string_view text, std::size_t part, Sink& notes, ReaderState from = {})
        : text_(text), part_(part), notes_(notes), remarks_(part), s_(std::move(from)) {}

    void read(std::size_t until) {
        const std::size_t stop = std::min(until, text_.size());
        while (s_.at < stop) {
            step();
        }
    }
    bool at_end() const { return s_.at >= text_.size(); }
    const ReaderState& state() const { return s_; }

    PartReading finish() {
        close_all(true);
        reading_.end_tick = tick(s_.pos);
        reading_.remarks = remarks_.take();
        return std::move(reading_);
    }

private:
    [[gnu::always_inline]] void step() {
        const auto c = static_cast<unsigned char>(text_[s_.at]);
        const std::size_t at = s_.at++;
        const Command command = COMMANDS[c];
        switch (command) {
        case Command::blank:
            return;
        case Command::note:
            note(at, lower(c));
            return;
        case Command::stroke:
            stroke(at, lower(c));
            return;
        case Command::rest:
            close_all(true);
            s_.pos += length(at);
            return;
        case Command::tie:
            if (!s_.open.empty()) {
                s_.tie_pending = true;
            } else {
                remarks_.add('&', NOTHING_TO_TIE);
            }
            return;
        case Command::chord_open:
            chord(at);
            return;
        case Command::chord_close:
            skip_number_and_dots();
            remarks_.add(']', NO_CHORD);
            return;
        default:
            if (!setting(command, at)) {
                unknown(at);
            }
            return;
        }
    }

    // The commands that change a setting and take no time (and comments): true when `command`
    // is one of them.
    bool setting(Command command, std::size_t at) {
        switch (command) {
        case Command::default_length:
            default_length(at);
            return true;
        case Command::octave:
            if (const auto v = value(at, OCTAVE_RANGE, OCTAVE_OUT)) {
                s_.octave = static_cast<int>(*v);
            }
            return true;
        case Command::octave_up:
            ++s_.octave;
            return true;
        case Command::octave_down:
            --s_.octave;
            return true;
        case Command::tempo:
            if (const auto v = value(at, TEMPO_RANGE, TEMPO_OUT)) {
                reading_.tempos.push_back({tick(s_.pos), static_cast<int>(*v), at, s_.at});
            }
            return true;
        case Command::volume:
            if (const auto v = value(at, VOLUME_RANGE, VOLUME_OUT)) {
                s_.volume = static_cast<int>(*v);
            }
            return true;
        case Command::gate:
            if (const auto v = value(at, GATE_RANGE, GATE_OUT)) {
                s_.gate = static_cast<int>(*v);
            }
            return true;
        case Command::comment:
            if (s_.at < text_.size() && text_[s_.at] == '*') {
                comment(at);
                return true;
            }
            return false;
        default:
            return false;
        }
    }

    // Positions are never negative: rounding half up is rounding to the nearest.
    static std::int64_t tick(double exact) { return static_cast<std::int64_t>(exact + 0.5); }

    // The command the byte at the read position begins; none at the end of the text.
    Command next() const {
        return s_.at < text_.size() ? COMMANDS[static_cast<unsigned char>(text_[s_.at])]
                                    : Command::none;
    }
    bool is(Command command) const { return next() == command; }

    // A run of digits at the read position, or nullopt when none stands there.
    std::optional<long> number() {
        if (!is(Command::length)) {
            return std::nullopt;
        }
        long v = 0;
        while (is(Command::length)) {
            v = std::min(NUMBER_CAP, v * 10 + (text_[s_.at] - '0'));
            ++s_.at;
        }
        return v;
    }

    std::size_t dots() {
        std::size_t n = 0;
        while (is(Command::dot)) {
            ++n;
            ++s_.at;
        }
        return n;
    }

    void skip_number_and_dots() {
        for (Command c = next(); c == Command::length || c == Command::dot; c = next()) {
            ++s_.at;
        }
    }

    // Ticks of a 1/n note; the common lengths from a table, as a division costs more than
    // the rest of a note.
    static double whole_over(long n) {
        static const auto table = [] {
            std::array<double, 97> t{};
            for (std::size_t i = 1; i < t.size(); ++i) {
                t[i] = static_cast<double>(TICKS_PER_WHOLE) / static_cast<double>(i);
            }
            return t;
        }();
        return n < static_cast<long>(table.size())
                   ? table[static_cast<std::size_t>(n)]
                   : static_cast<double>(TICKS_PER_WHOLE) / static_cast<double>(n);
    }

    static double dotted(double base, std::size_t dots) {
        double length = base;
        double add = base;
        for (std::size_t d = 0; d < dots; ++d) {
            add /= 2;
            length += add;
        }
        return length;
    }

    // An optional length and dots behind a note, rest, stroke or chord, in ticks.
    double length(std::size_t at) {
        double base = s_.default_length;
        if (const auto n = number()) {
            if (*n >= LENGTH_RANGE.low && *n <= LENGTH_RANGE.high) {
                base = whole_over(*n);
            } else {
                remarks_.add(text_[at], LENGTH_OUT);
            }
        }
        return dotted(base, dots());
    }

    void default_length(std::size_t at) {
        const auto n = number();
        if (!n) {
            remarks_.add(text_[at], NO_VALUE);
            dots();
            return;
        }
        if (*n < LENGTH_RANGE.low || *n > LENGTH_RANGE.high) {
            remarks_.add(text_[at], LENGTH_OUT);
            dots();
            return;
        }
        s_.default_length =
            dotted(static_cast<double>(TICKS_PER_WHOLE) / static_cast<double>(*n), dots());
    }

    // The value of o, t, v or q, held to its range; nullopt when the letter has none.
    std::optional<long> value(std::size_t at, const Range& range, Reason out_of_range) {
        const auto n = number();
        if (!n) {
            remarks_.add(text_[at], NO_VALUE);
            return std::nullopt;
        }
        if (*n < range.low || *n > range.high) {
            remarks_.add(text_[at], out_of_range);
        }
        return std::clamp<long>(*n, range.low, range.high);
    }

    // The pitch of a note letter and the accidentals behind it.
    int pitch(unsigned char letter) {
        int p = pitch_of(s_.octave, semitone_of(static_cast<char>(letter)));
        for (;; ++s_.at) {
            const Command c = next();
            if (c == Command::sharp) {
                ++p;
            } else if (c == Command::flat) {
                --p;
            } else {
                return p;
            }
        }
    }

    void note(std::size_t at, unsigned char letter) {
        const int p = pitch(letter);
        const double len = length(at);
        if (p < 0 || p > 127) {
            remarks_.add(text_[at], OUTSIDE_MIDI);
            close_all(true);
            s_.pos += len;
            return;
        }
        play(&p, 1, len);
    }

    void stroke(std::size_t at, unsigned char letter) {
        const int key = STROKE_KEY + stroke_of_letter(static_cast<char>(letter))->key;
        play(&key, 1, length(at));
    }

    // "[...]": the keys inside, then the chord's own length.
    void chord(std::size_t at) {
        std::array<int, 256> keys; // a key is added once, and there are 256
        std::size_t count = 0;
        std::bitset<256> in_chord;
        const auto add = [&](std::size_t here, int key) {
            if (in_chord.test(static_cast<std::size_t>(key))) {
                remarks_.add(text_[here], SAME_KEY);
                return;
            }
            in_chord.set(static_cast<std::size_t>(key));
            keys[count++] = key;
        };
        const auto no_length = [&](std::size_t here) {
            if (const Command c = next(); c == Command::length || c == Command::dot) {
                skip_number_and_dots();
                remarks_.add(text_[here], LENGTH_IN_CHORD);
            }
        };
        bool closed = false;
        while (!closed && s_.at < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[s_.at]);
            const std::size_t here = s_.at++;
            const Command command = COMMANDS[c];
            switch (command) {
            case Command::blank:
                break;
            case Command::chord_close:
                closed = true;
                break;
            case Command::note: {
                const int p = pitch(lower(c));
                no_length(here);
                if (p < 0 || p > 127) {
                    remarks_.add(text_[here], OUTSIDE_MIDI);
                } else {
                    add(here, p);
                }
                break;
            }
            case Command::stroke:
                no_length(here);
                add(here, STROKE_KEY + stroke_of_letter(static_cast<char>(lower(c)))->key);
                break;
            case Command::rest:
            case Command::tie:
            case Command::chord_open:
                skip_number_and_dots();
                remarks_.add(static_cast<char>(c), IN_CHORD);
                break;
            default:
                if (!setting(command, here)) {
                    unknown(here);
                }
            }
        }
        double len = s_.default_length;
        if (closed) {
            len = length(at);
        } else {
            remarks_.add('[', CHORD_OPEN);
        }
        if (count == 0) {
            remarks_.add('[', EMPTY_CHORD);
            close_all(true);
            s_.pos += len;
            return;
        }
        std::sort(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(count));
        play(keys.data(), count, len);
    }

    // Sounds `keys` at the read position for `len` ticks: behind "&" the keys already sounding
    // sound on, the others end without a gap; otherwise every note sounding ends first. The
    // common case (one note after at most one) is laid into each caller, the rest is not.
    [[gnu::always_inline]] void play(const int* keys, std::size_t count, double len) {
        if (count == 1 && s_.open.size() <= 1) [[likely]] {
            play_one(keys[0]);
        } else {
            play_many(keys, count);
        }
        s_.last_start = s_.pos;
        s_.last_length = len;
        s_.last_gate = s_.gate;
        s_.tie_pending = false;
        s_.pos += len;
    }

    [[gnu::noinline]] void play_many(const int* keys, std::size_t count) {
        if (s_.tie_pending && !s_.open.empty()) {
            std::bitset<256> playing;
            for (std::size_t k = 0; k < count; ++k) {
                playing.set(static_cast<std::size_t>(keys[k]));
            }
            std::size_t kept = 0;
            for (const OpenNote& o : s_.open) {
                if (playing.test(static_cast<std::size_t>(o.key))) {
                    s_.open[kept++] = o;
                } else {
                    end_note(o, false);
                    s_.open_keys.reset(static_cast<std::size_t>(o.key));
                }
            }
            s_.open.resize(kept);
            begin_new(keys, count);
        } else {
            close_all(true);
            begin_new(keys, count);
        }
    }

    // The common case, one note after at most one: the same as the general one, without sets.
    [[gnu::always_inline]] void play_one(int key) {
        if (!s_.open.empty()) {
            const OpenNote o = s_.open.front();
            if (s_.tie_pending && o.key == key) {
                return; // sounds on
            }
            end_note(o, !s_.tie_pending);
            s_.open_keys.reset(static_cast<std::size_t>(o.key));
            s_.open.clear();
        }
        begin_note(key);
    }

    void begin_new(const int* keys, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            if (!s_.open_keys.test(static_cast<std::size_t>(keys[k]))) {
                begin_note(keys[k]);
            }
        }
    }

    // Notes begin in the order of their keys, and the sounding ones are kept in that order, so
    // that the notes that end at one tick end in that order too: the events of a tick come
    // out ends first, each kind by key, as a list of note events sorted gives them.
    [[gnu::always_inline]] void begin_note(int key) {
        const OpenNote o{key, static_cast<std::uint8_t>(velocity_of(s_.volume)), s_.pos};
        auto at = s_.open.end();
        while (at != s_.open.begin() && (at - 1)->key > key) {
            --at;
        }
        s_.open.insert(at, o);
        s_.open_keys.set(static_cast<std::size_t>(key));
        if (o.velocity != 0) {
            notes_.started(tick(o.start), static_cast<std::uint8_t>(key & 127), o.velocity,
                           key >= STROKE_KEY);
        }
    }

    // Ends a sounding note: with the gate applied to its last length, or sounding to its end.
    [[gnu::always_inline]] void end_note(const OpenNote& o, bool gated) {
        const double end =
            s_.last_start + (gated ? s_.last_length * (s_.last_gate * 0.125) : s_.last_length);
        const std::int64_t s = tick(o.start);
        // At least a tick, and a tick of its last length: a note that sounds on from earlier
        // never ends at the tick where others began beside it.
        const std::int64_t e = std::max(tick(end), std::max(s, tick(s_.last_start)) + 1);
        if (o.velocity == 0) {
            return; // v0 sounds nothing: the note takes its time and leaves no event
        }
        notes_.note(NoteEvent{s, e - s, static_cast<std::uint8_t>(part_),
                              static_cast<std::uint8_t>(o.key & 127), o.velocity,
                              o.key >= STROKE_KEY});
    }

    void close_all(bool gated) {
        s_.tie_pending = false;
        for (const OpenNote& o : s_.open) {
            end_note(o, gated);
        }
        s_.open.clear();
        s_.open_keys.reset();
    }

    void comment(std::size_t at) {
        const std::size_t end = text_.find("*/", s_.at + 1);
        if (end == std::string_view::npos) {
            remarks_.add(std::string(text_.substr(at, 2)), OPEN_COMMENT);
            s_.at = text_.size();
        } else {
            s_.at = end + 2;
        }
    }

    // Anything else: a printable command letter is skipped with the number and dots behind
    // it; other bytes (a double-byte character taken whole) by themselves.
    void unknown(std::size_t at) {
        const auto c = static_cast<unsigned char>(text_[at]);
        if (c > 0x20 && c < 0x7F) {
            skip_number_and_dots();
            remarks_.add(static_cast<char>(c), NOT_UNDERSTOOD);
            return;
        }
        if (is_shift_jis_lead(c) && s_.at < text_.size()) {
            ++s_.at;
        }
        remarks_.add(std::string(text_.substr(at, s_.at - at)), NOT_UNDERSTOOD);
    }

    std::string_view text_;
    std::size_t part_;
    Sink& notes_;
    RemarkCounter remarks_;
    PartReading reading_;
    ReaderState s_;
};

} // namespace ogt::mml::detail
