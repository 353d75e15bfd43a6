#include "mml/piano_roll.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace ogt::mml {

namespace {

// Colour-blind-safe eight-colour palette (orange, sky blue, green, yellow, blue, vermilion,
// purple, black).
constexpr std::array<const char*, PART_COUNT> COLOURS{"#E69F00", "#56B4E9", "#009E73", "#F0E442",
                                                      "#0072B2", "#D55E00", "#CC79A7", "#000000"};

constexpr double LEFT = 56;
constexpr double RIGHT = 24;
constexpr double TOP = 96; // title, legend and bar numbers
constexpr double BOTTOM = 40;
constexpr double LEGEND_STEP = 150;
constexpr int TICKS_PER_BAR = 4 * TICKS_PER_QUARTER; // 4/4

// Seconds at a tick in O(log n) over the tempo changes.
class TempoMap {
public:
    explicit TempoMap(const std::vector<TempoChange>& tempos) {
        double seconds = 0;
        std::int64_t at = 0;
        int tempo = DEFAULT_TEMPO;
        for (const TempoChange& t : tempos) {
            seconds += per_tick(tempo) * static_cast<double>(t.tick - at);
            at = t.tick;
            tempo = t.quarters_per_minute;
            points_.push_back({at, seconds, tempo});
        }
        if (points_.empty()) {
            points_.push_back({0, 0.0, DEFAULT_TEMPO});
        }
    }
    double seconds(std::int64_t tick) const {
        auto it = std::upper_bound(points_.begin(), points_.end(), tick,
                                   [](std::int64_t t, const Point& p) { return t < p.tick; });
        const Point& p = it == points_.begin() ? points_.front() : *(it - 1);
        return p.seconds + per_tick(p.tempo) * static_cast<double>(tick - p.tick);
    }

private:
    static double per_tick(int tempo) { return 60.0 / (tempo * TICKS_PER_QUARTER); }
    struct Point {
        std::int64_t tick;
        double seconds;
        int tempo;
    };
    std::vector<Point> points_;
};

void num(std::string& out, double v) {
    char buf[32];
    const int n = std::snprintf(buf, sizeof buf, "%.1f", v);
    // "12.0" is written "12".
    std::string_view s(buf, static_cast<std::size_t>(n));
    if (s.size() > 2 && s.substr(s.size() - 2) == ".0") {
        s.remove_suffix(2);
    }
    out += s;
}

void escaped(std::string& out, std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Control characters are not allowed in XML text.
            out += (c < 0x20) ? '?' : ch;
        }
    }
}

std::string clock(double seconds) {
    const auto s = static_cast<long>(std::lround(seconds));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

bool black_key(int pitch) {
    switch (pitch % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10:
        return true;
    default:
        return false;
    }
}

// The smallest step of 1, 2, 5, 10, 20, ... units that keeps labels `min_gap` pixels apart;
// a roll squeezed to nothing has no labels after the first.
double label_step(double pixels_per_unit, double min_gap) {
    constexpr double LARGEST = 1e15;
    for (double step = 1; step < LARGEST; step *= 10) {
        for (const double m : {1.0, 2.0, 5.0}) {
            if (step * m * pixels_per_unit >= min_gap) {
                return step * m;
            }
        }
    }
    return LARGEST;
}

} // namespace

const char* part_colour(std::size_t part) {
    return COLOURS[(part - 1) % PART_COUNT];
}

std::string render_roll(const Performance& p, const RollOptions& o) {
    const TempoMap tempo(p.tempos);
    std::int64_t end_tick = p.end_tick;
    int low = 127;
    int high = 0;
    std::array<std::size_t, PART_COUNT> counts{};
    for (const NoteEvent& n : p.notes) {
        end_tick = std::max(end_tick, n.start + n.duration);
        low = std::min<int>(low, n.pitch);
        high = std::max<int>(high, n.pitch);
        ++counts[n.part - 1];
    }
    if (p.notes.empty()) {
        low = 60;
        high = 71;
    }
    low -= low % 12; // whole octaves, C to B
    high = std::min(127, high - high % 12 + 11);

    const double pps = o.pixels_per_second;
    const double row = o.pixels_per_semitone;
    // The roll shows whole bars.
    const std::int64_t bars =
        std::max<std::int64_t>(1, (end_tick + TICKS_PER_BAR - 1) / TICKS_PER_BAR);
    const double total_seconds = tempo.seconds(bars * TICKS_PER_BAR);
    const double plot_w = std::max(total_seconds * pps, LEGEND_STEP * PART_COUNT);
    const double plot_h = (high - low + 1) * row;
    const double width = LEFT + plot_w + RIGHT;
    const double height = TOP + plot_h + BOTTOM;
    const auto x_at = [&](std::int64_t tick) { return LEFT + tempo.seconds(tick) * pps; };
    const auto y_at = [&](int pitch) { return TOP + (high - pitch) * row; };

    std::string s;
    s.reserve(4096 + p.notes.size() * 64);
    s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    num(s, width);
    s += "\" height=\"";
    num(s, height);
    s += "\" viewBox=\"0 0 ";
    num(s, width);
    s += ' ';
    num(s, height);
    s += "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    s += "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    s += "<text x=\"";
    num(s, LEFT);
    s += "\" y=\"20\" font-size=\"15\" font-weight=\"bold\">";
    escaped(s, o.title);
    s += "</text>\n";

    // Legend: the eight parts, each with its colour and its number of notes.
    s += "<g class=\"legend\">\n";
    for (std::size_t n = 1; n <= PART_COUNT; ++n) {
        const double x = LEFT + static_cast<double>(n - 1) * LEGEND_STEP;
        s += "<rect x=\"";
        num(s, x);
        s += "\" y=\"32\" width=\"14\" height=\"14\" fill=\"";
        s += part_colour(n);
        s += "\" stroke=\"#333333\" stroke-width=\"0.5\"/><text x=\"";
        num(s, x + 19);
        s += "\" y=\"44\">Part " + std::to_string(n) + " (" +
             (counts[n - 1] == 0
                  ? std::string("no notes")
                  : std::to_string(counts[n - 1]) + (counts[n - 1] == 1 ? " note" : " notes")) +
             ")</text>\n";
    }
    s += "</g>\n";

    // Pitch: shaded rows for the black keys, a line and a label at every C.
    s += "<g class=\"keys\">\n";
    for (int pitch = low; pitch <= high; ++pitch) {
        if (black_key(pitch)) {
            s += "<rect x=\"";
            num(s, LEFT);
            s += "\" y=\"";
            num(s, y_at(pitch));
            s += "\" width=\"";
            num(s, plot_w);
            s += "\" height=\"";
            num(s, row);
            s += "\" fill=\"#F2F2F2\"/>\n";
        }
        if (pitch % 12 == 0) {
            const double y = y_at(pitch) + row;
            s += "<line x1=\"";
            num(s, LEFT);
            s += "\" x2=\"";
            num(s, LEFT + plot_w);
            s += "\" y1=\"";
            num(s, y);
            s += "\" y2=\"";
            num(s, y);
            s += "\" stroke=\"#BBBBBB\" stroke-width=\"1\"/><text x=\"";
            num(s, LEFT - 6);
            s += "\" y=\"";
            num(s, y - 1);
            s += "\" text-anchor=\"end\">C" + std::to_string(pitch / 12 - 1) + "</text>\n";
        }
    }
    s += "</g>\n";

    // Bars (4/4) with their numbers above, seconds below.
    s += "<g class=\"time\" fill=\"#444444\">\n";
    const double bar_px = total_seconds * pps / static_cast<double>(bars);
    const auto bar_step = static_cast<std::int64_t>(label_step(bar_px, 28));
    for (std::int64_t b = 0; b <= bars; ++b) {
        const double x = x_at(b * TICKS_PER_BAR);
        s += "<line x1=\"";
        num(s, x);
        s += "\" x2=\"";
        num(s, x);
        s += "\" y1=\"";
        num(s, TOP - 4);
        s += "\" y2=\"";
        num(s, TOP + plot_h);
        s += "\" stroke=\"#DDDDDD\" stroke-width=\"1\"/>\n";
        if (b < bars && b % bar_step == 0) {
            s += "<text x=\"";
            num(s, x + 2);
            s += "\" y=\"";
            num(s, TOP - 8);
            s += "\">" + std::to_string(b + 1) + "</text>\n";
        }
    }
    s += "<text x=\"";
    num(s, LEFT - 6);
    s += "\" y=\"";
    num(s, TOP - 8);
    s += "\" text-anchor=\"end\">bar</text>\n";
    const double sec_step = label_step(pps, 48);
    for (double t = 0; t <= total_seconds + 1e-9; t += sec_step) {
        const double x = LEFT + t * pps;
        s += "<line x1=\"";
        num(s, x);
        s += "\" x2=\"";
        num(s, x);
        s += "\" y1=\"";
        num(s, TOP + plot_h);
        s += "\" y2=\"";
        num(s, TOP + plot_h + 5);
        s += "\" stroke=\"#444444\"/><text x=\"";
        num(s, x + 2);
        s += "\" y=\"";
        num(s, TOP + plot_h + 18);
        s += "\">" + clock(t) + "</text>\n";
    }
    s += "<text x=\"";
    num(s, LEFT - 6);
    s += "\" y=\"";
    num(s, TOP + plot_h + 18);
    s += "\" text-anchor=\"end\">time</text>\n";
    s += "</g>\n";

    // The notes: one rectangle per note event, part by part.
    for (std::size_t i = 0; i < p.notes.size();) {
        const std::size_t part = p.notes[i].part;
        s += "<g class=\"part\" data-part=\"" + std::to_string(part) + "\" fill=\"";
        s += part_colour(part);
        s += "\" fill-opacity=\"0.9\" stroke=\"#222222\" stroke-width=\"0.4\">\n";
        for (; i < p.notes.size() && p.notes[i].part == part; ++i) {
            const NoteEvent& n = p.notes[i];
            const double x = x_at(n.start);
            s += "<rect x=\"";
            num(s, x);
            s += "\" y=\"";
            num(s, y_at(n.pitch) + 0.5);
            s += "\" width=\"";
            num(s, std::max(1.0, x_at(n.start + n.duration) - x));
            s += "\" height=\"";
            num(s, row - 1);
            s += "\"/>\n";
        }
        s += "</g>\n";
    }
    s += "</svg>\n";
    return s;
}

} // namespace ogt::mml
