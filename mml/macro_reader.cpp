#include "mml/macro_reader.hpp"

#include "common/shift_jis.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

namespace ogt::mml {

namespace {

enum Reason : std::uint8_t {
    NOT_UNDERSTOOD,
    NO_VALUE,
    LENGTH_RANGE,
    OUTSIDE_MIDI,
    NOTHING_TO_TIE,
    OPEN_COMMENT,
    OCTAVE_RANGE,
    TEMPO_RANGE,
    VOLUME_RANGE,
    GATE_RANGE,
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
};

// Numbers are read whole but held below this, so no value can overflow what it feeds.
constexpr long NUMBER_CAP = 1'000'000'000;

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
unsigned char lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

std::string hex_bytes(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        s += "\\x";
        s += digits[c >> 4];
        s += digits[c & 0xF];
    }
    return s;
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

class PartReader {
public:
    PartReader(std::string_view text, std::size_t part, NoteSink& notes)
        : text_(text), part_(part), notes_(notes), remarks_(part) {}

    PartReading read() {
        while (i_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[i_]);
            if (is_blank(c)) {
                ++i_;
                continue;
            }
            const std::size_t at = i_++;
            switch (lower(c)) {
            case 'c':
            case 'd':
            case 'e':
            case 'f':
            case 'g':
            case 'a':
            case 'b':
                note(at, lower(c));
                break;
            case 'r':
                rest(at);
                break;
            case 'l':
                default_length(at);
                break;
            case 'o':
                if (const auto v = setting(at, 0, 9, OCTAVE_RANGE)) {
                    octave_ = static_cast<int>(*v);
                }
                break;
            case '>':
                ++octave_;
                break;
            case '<':
                --octave_;
                break;
            case 't':
                if (const auto v = setting(at, MIN_TEMPO, MAX_TEMPO, TEMPO_RANGE)) {
                    reading_.tempos.push_back({tick(pos_), static_cast<int>(*v)});
                }
                break;
            case 'v':
                if (const auto v = setting(at, 0, 15, VOLUME_RANGE)) {
                    volume_ = static_cast<int>(*v);
                }
                break;
            case 'q':
                if (const auto v = setting(at, 1, 8, GATE_RANGE)) {
                    gate_ = static_cast<int>(*v);
                }
                break;
            case '&':
                if (open_) {
                    tie_pending_ = true;
                } else {
                    remarks_.add('&', NOTHING_TO_TIE);
                }
                break;
            case '/':
                if (i_ < text_.size() && text_[i_] == '*') {
                    comment(at);
                } else {
                    unknown(at);
                }
                break;
            default:
                unknown(at);
                break;
            }
        }
        close_note(true);
        reading_.end_tick = tick(pos_);
        reading_.remarks = remarks_.take();
        return std::move(reading_);
    }

private:
    // Positions are never negative: rounding half up is rounding to the nearest.
    static std::int64_t tick(double exact) { return static_cast<std::int64_t>(exact + 0.5); }

    // A run of digits at the read position, or nullopt when none stands there.
    std::optional<long> number() {
        if (i_ >= text_.size() || !is_digit(static_cast<unsigned char>(text_[i_]))) {
            return std::nullopt;
        }
        long v = 0;
        while (i_ < text_.size() && is_digit(static_cast<unsigned char>(text_[i_]))) {
            v = std::min(NUMBER_CAP, v * 10 + (text_[i_] - '0'));
            ++i_;
        }
        return v;
    }

    std::size_t dots() {
        std::size_t n = 0;
        while (i_ < text_.size() && text_[i_] == '.') {
            ++n;
            ++i_;
        }
        return n;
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

    // An optional length and dots behind a note or rest letter, in ticks.
    double length(std::size_t at) {
        double base = default_length_;
        if (const auto n = number()) {
            if (*n >= 1 && *n <= MAX_LENGTH) {
                base = whole_over(*n);
            } else {
                remarks_.add(text_[at], LENGTH_RANGE);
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
        if (*n < 1 || *n > MAX_LENGTH) {
            remarks_.add(text_[at], LENGTH_RANGE);
            dots();
            return;
        }
        default_length_ =
            dotted(static_cast<double>(TICKS_PER_WHOLE) / static_cast<double>(*n), dots());
    }

    // The value of o, t, v or q, held to its range; nullopt when the letter has none.
    std::optional<long> setting(std::size_t at, long low, long high, Reason out_of_range) {
        const auto n = number();
        if (!n) {
            remarks_.add(text_[at], NO_VALUE);
            return std::nullopt;
        }
        if (*n < low || *n > high) {
            remarks_.add(text_[at], out_of_range);
        }
        return std::clamp(*n, low, high);
    }

    void note(std::size_t at, unsigned char letter) {
        static constexpr int semitone[] = {9, 11, 0, 2, 4, 5, 7}; // a b c d e f g
        int pitch = 12 * (octave_ + 1) + semitone[letter - 'a'];
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (c == '+' || c == '#') {
                ++pitch;
            } else if (c == '-') {
                --pitch;
            } else {
                break;
            }
            ++i_;
        }
        const double len = length(at);
        if (pitch < 0 || pitch > 127) {
            remarks_.add(text_[at], OUTSIDE_MIDI);
            close_note(true);
            pos_ += len;
            return;
        }
        if (open_ && tie_pending_ && pitch == pitch_) {
            // The same pitch behind "&": one note that sounds on.
            last_start_ = pos_;
            last_length_ = len;
            last_gate_ = gate_;
        } else {
            // A different pitch behind "&" follows without a gap (legato).
            close_note(!tie_pending_);
            open_ = true;
            pitch_ = pitch;
            velocity_ = static_cast<std::uint8_t>((127 * volume_ + 7) / 15);
            start_ = pos_;
            last_start_ = pos_;
            last_length_ = len;
            last_gate_ = gate_;
        }
        tie_pending_ = false;
        pos_ += len;
    }

    void rest(std::size_t at) {
        close_note(true);
        pos_ += length(at);
    }

    // Ends the open note: with the gate applied to its last length, or sounding to its end.
    void close_note(bool gated) {
        tie_pending_ = false;
        if (!open_) {
            return;
        }
        open_ = false;
        const double end =
            last_start_ + (gated ? last_length_ * (last_gate_ * 0.125) : last_length_);
        const std::int64_t s = tick(start_);
        const std::int64_t e = std::max(tick(end), s + 1);
        if (velocity_ == 0) {
            return; // v0 sounds nothing: the note takes its time and leaves no event
        }
        notes_.note(NoteEvent{s, e - s, static_cast<std::uint8_t>(part_),
                              static_cast<std::uint8_t>(pitch_), velocity_});
    }

    void comment(std::size_t at) {
        const std::size_t end = text_.find("*/", i_ + 1);
        if (end == std::string_view::npos) {
            remarks_.add(std::string(text_.substr(at, 2)), OPEN_COMMENT);
            i_ = text_.size();
        } else {
            i_ = end + 2;
        }
    }

    // Anything else: a printable command letter is skipped with the number and dots behind
    // it; other bytes (a double-byte character taken whole) by themselves.
    void unknown(std::size_t at) {
        const auto c = static_cast<unsigned char>(text_[at]);
        if (c > 0x20 && c < 0x7F) {
            while (i_ < text_.size() &&
                   (is_digit(static_cast<unsigned char>(text_[i_])) || text_[i_] == '.')) {
                ++i_;
            }
            remarks_.add(static_cast<char>(c), NOT_UNDERSTOOD);
            return;
        }
        if (is_shift_jis_lead(c) && i_ < text_.size()) {
            ++i_;
        }
        remarks_.add(hex_bytes(text_.substr(at, i_ - at)), NOT_UNDERSTOOD);
    }

    std::string_view text_;
    std::size_t i_ = 0;
    std::size_t part_;
    NoteSink& notes_;
    RemarkCounter remarks_;
    PartReading reading_;

    double pos_ = 0; // exact ticks; rounded only where an event is placed
    int octave_ = DEFAULT_OCTAVE;
    double default_length_ = static_cast<double>(TICKS_PER_WHOLE) / DEFAULT_LENGTH;
    int volume_ = DEFAULT_VOLUME;
    int gate_ = DEFAULT_GATE;

    bool open_ = false;
    bool tie_pending_ = false;
    int pitch_ = 0;
    std::uint8_t velocity_ = 0;
    double start_ = 0;
    double last_start_ = 0;
    double last_length_ = 0;
    int last_gate_ = DEFAULT_GATE;
};

} // namespace

std::string remark_text(const Remark& remark) {
    return remark.what + ": " + std::to_string(remark.count) +
           (remark.count == 1 ? " time, " : " times, ") + remark.reason;
}

double Performance::seconds_at(std::int64_t tick) const {
    double seconds = 0;
    std::int64_t at = 0;
    int tempo = DEFAULT_TEMPO;
    for (const TempoChange& t : tempos) {
        if (t.tick >= tick) {
            break;
        }
        seconds += static_cast<double>(t.tick - at) * 60.0 / (tempo * TICKS_PER_QUARTER);
        at = t.tick;
        tempo = t.quarters_per_minute;
    }
    return seconds + static_cast<double>(tick - at) * 60.0 / (tempo * TICKS_PER_QUARTER);
}

PartReading read_part(std::string_view text, std::size_t part, NoteSink& notes) {
    return PartReader(text, part, notes).read();
}

void join_readings(const std::array<PartReading, PART_COUNT>& readings, Performance& into) {
    std::vector<TempoChange> all;
    std::map<std::pair<std::string, std::string>, std::size_t> index;
    into.remarks.clear();
    into.end_tick = 0;
    for (const PartReading& r : readings) {
        // Each part's own are in time order already; a stable merge keeps part order at a tick.
        const auto middle = static_cast<std::ptrdiff_t>(all.size());
        all.insert(all.end(), r.tempos.begin(), r.tempos.end());
        std::inplace_merge(
            all.begin(), all.begin() + middle, all.end(),
            [](const TempoChange& a, const TempoChange& b) { return a.tick < b.tick; });
        for (const Remark& m : r.remarks) {
            const auto [it, added] =
                index.try_emplace(std::make_pair(m.what, m.reason), into.remarks.size());
            if (added) {
                into.remarks.push_back(m);
            } else {
                into.remarks[it->second].count += m.count;
            }
        }
        into.end_tick = std::max(into.end_tick, r.end_tick);
    }
    std::vector<TempoChange>& tempos = into.tempos;
    tempos.assign(1, TempoChange{0, DEFAULT_TEMPO});
    for (const TempoChange& t : all) {
        if (t.tick == tempos.back().tick) {
            tempos.back().quarters_per_minute = t.quarters_per_minute;
        } else {
            tempos.push_back(t);
        }
        if (tempos.size() > 1 &&
            tempos.back().quarters_per_minute == tempos[tempos.size() - 2].quarters_per_minute) {
            tempos.pop_back();
        }
    }
}

namespace {

class VectorNotes final : public NoteSink {
public:
    explicit VectorNotes(std::vector<NoteEvent>& notes) : notes_(notes) {}
    void note(const NoteEvent& event) override { notes_.push_back(event); }

private:
    std::vector<NoteEvent>& notes_;
};

} // namespace

Performance perform(const std::array<std::string_view, PART_COUNT>& parts) {
    Performance p;
    VectorNotes notes(p.notes);
    std::array<PartReading, PART_COUNT> readings;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        readings[n] = read_part(parts[n], n + 1, notes);
    }
    join_readings(readings, p);
    return p;
}

} // namespace ogt::mml
