#include "mml/piano_roll.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ogt::mml {

namespace {

// Colour-blind-safe eight-colour palette (orange, sky blue, green, yellow, blue, vermilion,
// purple, black).
constexpr std::array<const char*, PART_COUNT> COLOURS{"#E69F00", "#56B4E9", "#009E73", "#F0E442",
                                                      "#0072B2", "#D55E00", "#CC79A7", "#000000"};

constexpr double MIN_LEFT = 56;
constexpr double RIGHT = 32;     // half of the widest time label fits
constexpr double TITLE_ROW = 32; // the title's baseline is at 20
constexpr double LEGEND_ROW = 20;
constexpr double LEGEND_STEP = 150;
constexpr double HEAD_ROWS = 40; // tempo changes, then bar numbers, above the plot
constexpr double BOTTOM = 40;
constexpr double MIN_PLOT = 480;    // a short tune is drawn wider, not left in a wide frame
constexpr double MAX_TITLE = 1200;  // a longer title is cut
constexpr double TEXT_CHAR = 7.2;   // of the 12-pixel sans-serif text, for the margins
constexpr double TITLE_CHAR = 9.0;  // of the 15-pixel bold title
constexpr double NOTE_GAP = 1.2;    // between notes that touch
constexpr double MIN_LINE_GAP = 4;  // bar lines closer than this are left out
constexpr double MIN_DRUM_ROW = 12; // a drum row holds its 10-pixel label
constexpr std::size_t FLUSH_AT = 64 * 1024;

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

// What the picture is measured from: the notes' counts, pitches and drum keys.
struct NoteSummary {
    std::array<std::uint64_t, PART_COUNT> counts{};
    int low = 128; // the lowest and highest pitch of a note that is not a stroke
    int high = -1;
    std::bitset<128> drum_keys;
    std::int64_t last_end = 0;

    void add(const NoteEvent& n) {
        ++counts[n.part - 1];
        if (n.stroke) {
            drum_keys.set(n.pitch);
        } else {
            low = std::min<int>(low, n.pitch);
            high = std::max<int>(high, n.pitch);
        }
        last_end = std::max(last_end, n.start + n.duration);
    }
    std::uint64_t total() const {
        std::uint64_t t = 0;
        for (const std::uint64_t c : counts) {
            t += c;
        }
        return t;
    }
};

class SummarySink final : public NoteSink {
public:
    void note(const NoteEvent& n) override { summary.add(n); }
    NoteSummary summary;
};

// The SVG text, handed to the sink in blocks.
class Svg {
public:
    explicit Svg(ByteSink& sink) : sink_(sink) { text_.reserve(FLUSH_AT + 4096); }
    Svg& operator<<(std::string_view s) {
        text_ += s;
        return *this;
    }
    Svg& operator<<(char c) {
        text_ += c;
        return *this;
    }
    Svg& operator<<(double v) {
        char buf[32];
        const int n = std::snprintf(buf, sizeof buf, "%.1f", v);
        std::string_view s(buf, static_cast<std::size_t>(n));
        if (s.ends_with(".0")) {
            s.remove_suffix(2); // "12.0" is written "12"
        }
        text_ += s;
        return *this;
    }
    Svg& operator<<(std::uint64_t v) {
        text_ += std::to_string(v);
        return *this;
    }
    Svg& operator<<(int v) {
        text_ += std::to_string(v);
        return *this;
    }
    // Text for an XML attribute or element.
    void escaped(std::string_view text) {
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '&':
                text_ += "&amp;";
                break;
            case '<':
                text_ += "&lt;";
                break;
            case '>':
                text_ += "&gt;";
                break;
            case '"':
                text_ += "&quot;";
                break;
            default:
                // Control characters are not allowed in XML text.
                text_ += (c < 0x20) ? '?' : ch;
            }
        }
    }
    void line(double x1, double y1, double x2, double y2, std::string_view attributes) {
        *this << "<line x1=\"" << x1 << "\" x2=\"" << x2 << "\" y1=\"" << y1 << "\" y2=\"" << y2
              << "\" " << attributes << "/>\n";
    }
    void text(double x, double y, std::string_view attributes, std::string_view content) {
        *this << "<text x=\"" << x << "\" y=\"" << y << '"';
        if (!attributes.empty()) {
            *this << ' ' << attributes;
        }
        *this << '>';
        escaped(content);
        *this << "</text>\n";
    }
    // Hands what is written so far to the sink once it is a block; false once it refuses.
    bool flush(bool all = false) {
        if (ok_ && (all || text_.size() >= FLUSH_AT)) {
            ok_ = sink_.write(reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size());
            text_.clear();
        }
        return ok_;
    }

private:
    ByteSink& sink_;
    std::string text_;
    bool ok_ = true;
};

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

// The smallest step of `steps` that keeps labels `min_gap` pixels apart; beyond them, steps
// of ten times the last.
double label_step(std::initializer_list<double> steps, double pixels_per_unit, double min_gap) {
    double step = 1;
    for (double scale = 1; scale < 1e15; scale *= 10) {
        for (const double s : steps) {
            step = s * scale;
            if (step * pixels_per_unit >= min_gap) {
                return step;
            }
        }
    }
    return step;
}

// The number of code points in UTF-8 text, and the text cut to `n` code points.
std::size_t code_points(std::string_view s) {
    return static_cast<std::size_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
std::string cut_to(std::string_view s, std::size_t n) {
    std::size_t points = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && points++ == n) {
            return std::string(s.substr(0, i)) + "\xE2\x80\xA6"; // an ellipsis
        }
    }
    return std::string(s);
}

// "C4", "t120": a letter and a number (g++ 12 warns falsely on a one-letter string plus one).
std::string lettered(char letter, long long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%lld", letter, value);
    return buf;
}

std::string drum_label(int key) {
    const std::optional<Stroke> s = stroke_of_key(key);
    return s ? std::string(s->name) : "drum " + std::to_string(key);
}

// Where everything stands in the picture.
struct Layout {
    Layout(const std::vector<TempoChange>& tempos, const NoteSummary& summary)
        : tempo(tempos), notes(summary) {}

    TempoMap tempo;
    NoteSummary notes;
    std::vector<std::size_t> parts; // the parts with notes, for the legend
    std::vector<int> drum_keys;     // the drum rows, top to bottom
    std::int64_t bar_ticks = 4 * TICKS_PER_QUARTER;
    std::int64_t pickup = 0; // the bars start here, after a pickup bar
    std::int64_t bars = 1;   // whole bars
    double seconds = 0;      // to the end of the last bar
    double pixels_per_second = 0;
    double row = 0;
    double drum_row = 0;
    int low = 60;
    int high = 71;
    double left = MIN_LEFT;
    double top = 0;
    double plot_w = 0;
    double plot_h = 0;
    double width = 0;
    double height = 0;
    std::size_t legend_per_row = 1;
    std::string title;

    double x_at(std::int64_t tick) const { return left + tempo.seconds(tick) * pixels_per_second; }
    double x_at_seconds(double s) const { return left + s * pixels_per_second; }
    double y_of_pitch(int pitch) const { return top + (high - pitch) * row; }
    double y_of_note(const NoteEvent& n) const {
        if (!n.stroke) {
            return y_of_pitch(n.pitch);
        }
        const auto at = std::find(drum_keys.begin(), drum_keys.end(), n.pitch) - drum_keys.begin();
        return y_of_drum_row(static_cast<std::size_t>(at));
    }
    double y_of_drum_row(std::size_t i) const {
        return top + (high - low + 1) * row + static_cast<double>(i) * drum_row;
    }
    double note_height(const NoteEvent& n) const { return n.stroke ? drum_row : row; }
};

Layout measure(const Performance& p, const NoteSummary& notes, const RollOptions& o) {
    Layout l(p.tempos, notes);
    for (std::size_t n = 1; n <= PART_COUNT; ++n) {
        if (notes.counts[n - 1] != 0) {
            l.parts.push_back(n);
        }
    }
    for (int key = 0; key < 128; ++key) {
        if (notes.drum_keys.test(static_cast<std::size_t>(key))) {
            l.drum_keys.push_back(key);
            l.left = std::max(l.left, 12 + TEXT_CHAR * static_cast<double>(drum_label(key).size()));
        }
    }
    if (notes.high >= 0) {
        l.low = notes.low - notes.low % 12; // whole octaves, C to B
        l.high = std::min(127, notes.high - notes.high % 12 + 11);
    }
    const std::int64_t end_tick = std::max(p.end_tick, notes.last_end);
    // The roll shows whole bars, after the pickup bar where there is one.
    l.bar_ticks = std::max<std::int64_t>(1, o.bar_ticks);
    l.pickup = std::clamp<std::int64_t>(o.pickup_ticks, 0, l.bar_ticks - 1);
    l.bars = std::max<std::int64_t>(1, (end_tick - l.pickup + l.bar_ticks - 1) / l.bar_ticks);
    l.seconds = l.tempo.seconds(l.pickup + l.bars * l.bar_ticks);
    l.pixels_per_second = std::max(o.pixels_per_second, MIN_PLOT / l.seconds);
    l.row = o.pixels_per_semitone;
    l.drum_row = std::max(l.row, MIN_DRUM_ROW);
    l.plot_w = l.seconds * l.pixels_per_second;
    l.plot_h = (l.high - l.low + 1) * l.row + static_cast<double>(l.drum_keys.size()) * l.drum_row;
    l.width = l.left + l.plot_w + RIGHT;
    // The title fits, widening the picture up to a point and cut beyond it.
    const double title_room = std::min(MAX_TITLE, std::max(l.width - 2 * l.left, l.plot_w));
    l.title = code_points(o.title) * TITLE_CHAR > title_room
                  ? cut_to(o.title, static_cast<std::size_t>(title_room / TITLE_CHAR) - 1)
                  : o.title;
    l.width =
        std::max(l.width, l.left + static_cast<double>(code_points(l.title)) * TITLE_CHAR + RIGHT);
    l.legend_per_row =
        std::max<std::size_t>(1, static_cast<std::size_t>((l.width - l.left) / LEGEND_STEP));
    const std::size_t legend_rows =
        std::max<std::size_t>(1, (l.parts.size() + l.legend_per_row - 1) / l.legend_per_row);
    l.top = TITLE_ROW + static_cast<double>(legend_rows) * LEGEND_ROW + HEAD_ROWS;
    l.height = l.top + l.plot_h + BOTTOM;
    return l;
}

// Why a roll is not drawn, or empty when it may be.
std::string refusal(const Layout& l) {
    char buf[256];
    if (l.width > MAX_ROLL_WIDTH) {
        std::snprintf(buf, sizeof buf,
                      "the roll would be %.0f pixels wide for the %s the tune lasts, more than "
                      "the %.0f a roll may be",
                      l.width, clock_text(l.seconds).c_str(), MAX_ROLL_WIDTH);
        return buf;
    }
    if (l.notes.total() > MAX_ROLL_NOTES) {
        std::snprintf(buf, sizeof buf,
                      "the roll would hold %llu notes, more than the %llu a roll may hold",
                      static_cast<unsigned long long>(l.notes.total()),
                      static_cast<unsigned long long>(MAX_ROLL_NOTES));
        return buf;
    }
    return {};
}

void draw_head(Svg& s, const Layout& l) {
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << l.width << "\" height=\""
      << l.height << "\" viewBox=\"0 0 " << l.width << ' ' << l.height
      << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"#FFFFFF\"/>\n";
    s.text(l.left, 20, "font-size=\"15\" font-weight=\"bold\"", l.title);
}

// The parts that hold notes, each with its colour and its number of notes.
void draw_legend(Svg& s, const Layout& l) {
    s << "<g class=\"legend\">\n";
    if (l.parts.empty()) {
        s.text(l.left, TITLE_ROW + 12, "", "no notes");
    }
    for (std::size_t i = 0; i < l.parts.size(); ++i) {
        const std::size_t n = l.parts[i];
        const double x = l.left + static_cast<double>(i % l.legend_per_row) * LEGEND_STEP;
        const double y = TITLE_ROW + static_cast<double>(i / l.legend_per_row) * LEGEND_ROW;
        s << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"14\" height=\"14\" fill=\""
          << part_colour(n) << "\" stroke=\"#333333\" stroke-width=\"0.5\"/>\n";
        const std::uint64_t count = l.notes.counts[n - 1];
        s.text(x + 19, y + 12, "",
               "Part " + std::to_string(n) + " (" + std::to_string(count) +
                   (count == 1 ? " note)" : " notes)"));
    }
    s << "</g>\n";
}

// Pitch: shaded rows for the black keys, a line and a label at every C; the drum rows below.
void draw_keys(Svg& s, const Layout& l) {
    s << "<g class=\"keys\">\n";
    for (int pitch = l.low; pitch <= l.high; ++pitch) {
        if (black_key(pitch)) {
            s << "<rect x=\"" << l.left << "\" y=\"" << l.y_of_pitch(pitch) << "\" width=\""
              << l.plot_w << "\" height=\"" << l.row << "\" fill=\"#F2F2F2\"/>\n";
        }
        if (pitch % 12 == 0) {
            const double y = l.y_of_pitch(pitch) + l.row;
            s.line(l.left, y, l.left + l.plot_w, y, "stroke=\"#BBBBBB\" stroke-width=\"1\"");
            s.text(l.left - 6, y - 1, "text-anchor=\"end\"", lettered('C', pitch / 12 - 1));
        }
    }
    // At the drum rows' own height, which holds their labels, as the strokes are drawn.
    for (std::size_t i = 0; i < l.drum_keys.size(); ++i) {
        const double y = l.y_of_drum_row(i);
        s << "<rect x=\"" << l.left << "\" y=\"" << y << "\" width=\"" << l.plot_w << "\" height=\""
          << l.drum_row << "\" fill=\"" << (i % 2 == 0 ? "#E8EEF4" : "#F4F7FA") << "\"/>\n";
        s.text(l.left - 6, y + l.drum_row - 1, "text-anchor=\"end\" font-size=\"10\"",
               drum_label(l.drum_keys[i]));
    }
    s << "</g>\n";
}

// Bars (of the meter) with their numbers and the tempo changes above, seconds below; lines and
// labels as many as the width shows apart.
void draw_time(Svg& s, const Layout& l, const std::vector<TempoChange>& tempos) {
    const double axis = l.top + l.plot_h;
    s << "<g class=\"time\" fill=\"#444444\">\n";
    const double bar_px = l.plot_w * static_cast<double>(l.bar_ticks) /
                          static_cast<double>(l.pickup + l.bars * l.bar_ticks);
    const auto bar_step = static_cast<std::int64_t>(label_step({1, 2, 5}, bar_px, 28));
    double last_line = -1e9;
    if (l.pickup != 0) {
        // The pickup bar's start; it has no number of its own.
        last_line = l.x_at(0);
        s.line(last_line, l.top - 4, last_line, axis, "stroke=\"#DDDDDD\" stroke-width=\"1\"");
    }
    for (std::int64_t b = 0; b <= l.bars; ++b) {
        const double x = l.x_at(l.pickup + b * l.bar_ticks);
        if (x - last_line >= MIN_LINE_GAP || b == 0 || b == l.bars) {
            s.line(x, l.top - 4, x, axis, "stroke=\"#DDDDDD\" stroke-width=\"1\"");
            last_line = x;
        }
        if (b < l.bars && b % bar_step == 0) {
            s.text(x + 2, l.top - 8, "", std::to_string(b + 1));
        }
        s.flush();
    }
    s.text(l.left - 6, l.top - 8, "text-anchor=\"end\"", "bar");

    // Tempo changes: a mark at each, a label where it has room.
    const double tempo_y = l.top - 24;
    s.text(l.left - 6, tempo_y, "text-anchor=\"end\"", "tempo");
    double last_mark = -1e9;
    double label_end = -1e9;
    for (const TempoChange& t : tempos) {
        const double x = l.x_at(t.tick);
        if (x - last_mark >= 2) {
            s.line(x, tempo_y + 3, x, l.top - 4, "stroke=\"#888888\" stroke-width=\"1\"");
            last_mark = x;
        }
        const std::string label = lettered('t', t.quarters_per_minute);
        const double w = TEXT_CHAR * static_cast<double>(label.size());
        const double lx = std::min(x + 2, l.width - 4 - w);
        if (lx >= label_end + 6) {
            s.text(lx, tempo_y, "class=\"tempo\"", label);
            label_end = lx + w;
        }
        s.flush();
    }

    const double sec_step = label_step({1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600},
                                       l.pixels_per_second, 48);
    const auto steps = static_cast<std::int64_t>(std::floor(l.seconds / sec_step + 1e-9));
    for (std::int64_t i = 0; i <= steps; ++i) {
        const double t = static_cast<double>(i) * sec_step;
        const double x = l.x_at_seconds(t);
        s.line(x, axis, x, axis + 5, "stroke=\"#444444\"");
        // The first label starts at the axis, clear of the axis' name.
        s.text(x, axis + 18, i == 0 ? "" : "text-anchor=\"middle\"", clock_text(t));
        s.flush();
    }
    s.text(l.left - 6, axis + 18, "text-anchor=\"end\"", "time");
    s << "</g>\n";
}

void open_part(Svg& s, std::size_t part) {
    s << "<g class=\"part\" data-part=\"" << static_cast<std::uint64_t>(part) << "\" fill=\""
      << part_colour(part) << "\" fill-opacity=\"0.9\" stroke=\"#222222\" stroke-width=\"0.4\">\n";
}

// One rectangle, a hairline short of where the note ends, so that touching notes stay apart.
void draw_note(Svg& s, const Layout& l, const NoteEvent& n) {
    const double x = l.x_at(n.start);
    const double w = l.x_at(n.start + n.duration) - x;
    s << "<rect x=\"" << x << "\" y=\"" << l.y_of_note(n) + 0.5 << "\" width=\""
      << std::max(0.5, w - NOTE_GAP) << "\" height=\"" << l.note_height(n) - 1 << "\"/>\n";
    s.flush();
}

// Draws the picture with `notes(part, draw)` calling `draw` for each note of a part.
template <class Notes>
RollResult draw(const Performance& p, const NoteSummary& summary, const RollOptions& o,
                ByteSink& sink, const Notes& notes) {
    const Layout l = measure(p, summary, o);
    if (std::string why = refusal(l); !why.empty()) {
        return {RollOutcome::refused, std::move(why), {}};
    }
    Svg s(sink);
    draw_head(s, l);
    draw_legend(s, l);
    draw_keys(s, l);
    draw_time(s, l, p.tempos);
    for (const std::size_t part : l.parts) {
        open_part(s, part);
        notes(part, [&](const NoteEvent& n) { draw_note(s, l, n); });
        s << "</g>\n";
    }
    s << "</svg>\n";
    const RollPlot plot{l.left, l.top, l.plot_w, l.plot_h, l.pixels_per_second, l.width, l.height};
    return {s.flush(true) ? RollOutcome::written : RollOutcome::sink_failed, {}, plot};
}

} // namespace

const char* part_colour(std::size_t part) {
    return COLOURS[(part - 1) % PART_COUNT];
}

RollResult write_roll(const Performance& p, ByteSink& sink, const RollOptions& o) {
    NoteSummary summary;
    for (const NoteEvent& n : p.notes) {
        summary.add(n);
    }
    return draw(p, summary, o, sink, [&p](std::size_t part, const auto& drawn) {
        for (const NoteEvent& n : p.notes) {
            if (n.part == part) {
                drawn(n);
            }
        }
    });
}

std::string render_roll(const Performance& p, const RollOptions& o) {
    std::vector<std::uint8_t> bytes;
    VectorSink sink(bytes);
    write_roll(p, sink, o);
    return std::string(bytes.begin(), bytes.end());
}

RollResult write_roll(const std::array<std::string_view, PART_COUNT>& parts, ByteSink& sink,
                      Performance& summary, const RollOptions& o) {
    SummarySink measured;
    std::array<PartReading, PART_COUNT> readings;
    for (std::size_t n = 0; n < PART_COUNT; ++n) {
        readings[n] = read_part(parts[n], n + 1, measured);
    }
    summary.notes.clear();
    join_readings(readings, summary);
    return draw(summary, measured.summary, o, sink, [&parts](std::size_t part, const auto& drawn) {
        struct Drawing final : NoteSink {
            explicit Drawing(const decltype(drawn)& d) : draw(d) {}
            void note(const NoteEvent& n) override { draw(n); }
            const decltype(drawn)& draw;
        } drawing(drawn);
        read_part(parts[part - 1], part, drawing);
    });
}

} // namespace ogt::mml
