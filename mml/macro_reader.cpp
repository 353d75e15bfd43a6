#include "mml/macro_reader.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>

namespace ogt::mml {

namespace {

constexpr const char* NOT_UNDERSTOOD = "not understood";
constexpr const char* NO_VALUE = "no value, left as it was";
constexpr const char* LENGTH_RANGE = "length not 1 to 1920, the default length taken";
constexpr const char* OUTSIDE_MIDI = "pitch outside MIDI notes 0 to 127, not played";
constexpr const char* NOTHING_TO_TIE = "no note before it to tie, ignored";
constexpr const char* OPEN_COMMENT = "comment not closed, the rest of the part skipped";

// Numbers are read whole but held below this, so no value can overflow what it feeds.
constexpr long NUMBER_CAP = 1'000'000'000;

bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_sjis_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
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

struct RawTempo {
    std::int64_t tick;
    int value;
};

// What all parts report into: the notes, the tempo settings and the remarks, counted once
// per command and reason.
struct Collector {
    Performance performance;
    std::vector<RawTempo> tempos;
    std::map<std::pair<std::string, std::string>, std::size_t> remark_index;

    void remark(std::string what, const char* reason, std::size_t part) {
        auto key = std::make_pair(std::move(what), std::string(reason));
        const auto [it, added] = remark_index.try_emplace(key, performance.remarks.size());
        if (added) {
            performance.remarks.push_back(Remark{key.first, key.second, 0, part});
        }
        ++performance.remarks[it->second].count;
    }
};

class PartReader {
public:
    PartReader(std::string_view text, std::size_t part, Collector& out)
        : text_(text), part_(part), out_(out) {}

    std::int64_t read() {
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
                if (const auto v = setting(at, 0, 9)) {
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
                if (const auto v = setting(at, MIN_TEMPO, MAX_TEMPO)) {
                    out_.tempos.push_back({tick(pos_), static_cast<int>(*v)});
                }
                break;
            case 'v':
                if (const auto v = setting(at, 0, 15)) {
                    volume_ = static_cast<int>(*v);
                }
                break;
            case 'q':
                if (const auto v = setting(at, 1, 8)) {
                    gate_ = static_cast<int>(*v);
                }
                break;
            case '&':
                if (open_) {
                    tie_pending_ = true;
                } else {
                    out_.remark("&", NOTHING_TO_TIE, part_);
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
        return tick(pos_);
    }

private:
    static std::int64_t tick(double exact) { return std::llround(exact); }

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
                base = static_cast<double>(TICKS_PER_WHOLE) / static_cast<double>(*n);
            } else {
                out_.remark(std::string(1, text_[at]), LENGTH_RANGE, part_);
            }
        }
        return dotted(base, dots());
    }

    void default_length(std::size_t at) {
        const auto n = number();
        if (!n) {
            out_.remark(std::string(1, text_[at]), NO_VALUE, part_);
            dots();
            return;
        }
        if (*n < 1 || *n > MAX_LENGTH) {
            out_.remark(std::string(1, text_[at]), LENGTH_RANGE, part_);
            dots();
            return;
        }
        default_length_ =
            dotted(static_cast<double>(TICKS_PER_WHOLE) / static_cast<double>(*n), dots());
    }

    // The value of o, t, v or q, held to its range; nullopt when the letter has none.
    std::optional<long> setting(std::size_t at, long low, long high) {
        const auto n = number();
        const std::string what(1, text_[at]);
        if (!n) {
            out_.remark(what, NO_VALUE, part_);
            return std::nullopt;
        }
        if (*n < low || *n > high) {
            static const std::map<std::string, const char*> reasons{
                {"o", "octave not 0 to 9, held to that range"},
                {"t", "tempo not 4 to 1000, held to that range"},
                {"v", "volume not 0 to 15, held to that range"},
                {"q", "gate not 1 to 8, held to that range"}};
            out_.remark(what, reasons.at(std::string(1, static_cast<char>(lower(what[0])))), part_);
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
            out_.remark(std::string(1, text_[at]), OUTSIDE_MIDI, part_);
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
        const double end = last_start_ + (gated ? last_length_ * last_gate_ / 8.0 : last_length_);
        const std::int64_t s = tick(start_);
        const std::int64_t e = std::max(tick(end), s + 1);
        if (velocity_ == 0) {
            return; // v0 sounds nothing: the note takes its time and leaves no event
        }
        out_.performance.notes.push_back(NoteEvent{s, e - s, static_cast<std::uint8_t>(part_),
                                                   static_cast<std::uint8_t>(pitch_), velocity_});
    }

    void comment(std::size_t at) {
        const std::size_t end = text_.find("*/", i_ + 1);
        if (end == std::string_view::npos) {
            out_.remark(std::string(text_.substr(at, 2)), OPEN_COMMENT, part_);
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
            out_.remark(std::string(1, static_cast<char>(c)), NOT_UNDERSTOOD, part_);
            return;
        }
        if (is_sjis_lead(c) && i_ < text_.size()) {
            ++i_;
        }
        out_.remark(hex_bytes(text_.substr(at, i_ - at)), NOT_UNDERSTOOD, part_);
    }

    std::string_view text_;
    std::size_t i_ = 0;
    std::size_t part_;
    Collector& out_;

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

Performance perform(const std::array<std::string_view, PART_COUNT>& parts) {
    Collector out;
    std::size_t text_size = 0;
    for (const std::string_view p : parts) {
        text_size += p.size();
    }
    out.performance.notes.reserve(text_size / 3);
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        const std::int64_t end = PartReader(parts[n], n + 1, out).read();
        out.performance.end_tick = std::max(out.performance.end_tick, end);
    }
    // A tempo holds for every part from its tick on; of several set at one tick the last
    // part's counts.
    std::stable_sort(out.tempos.begin(), out.tempos.end(),
                     [](const RawTempo& a, const RawTempo& b) { return a.tick < b.tick; });
    std::vector<TempoChange>& tempos = out.performance.tempos;
    tempos.push_back({0, DEFAULT_TEMPO});
    for (const RawTempo& t : out.tempos) {
        if (t.tick == tempos.back().tick) {
            tempos.back().quarters_per_minute = t.value;
        } else {
            tempos.push_back({t.tick, t.value});
        }
        if (tempos.size() > 1 &&
            tempos.back().quarters_per_minute == tempos[tempos.size() - 2].quarters_per_minute) {
            tempos.pop_back();
        }
    }
    return std::move(out.performance);
}

} // namespace ogt::mml
