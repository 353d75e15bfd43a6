#include "mml/importer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>

namespace ogt::mml {

namespace {

constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::min();
constexpr int FRESH_VOICE_COST = 1000; // dearer than any leap, so a used voice is taken first
constexpr std::uint32_t NOT_PLACED = 0xFFFFFFFF;
constexpr int MAX_METER_POWER = 16; // a denominator of 2^16: past it, no bar lines are drawn

// Ticks to grid steps, rounded half up, and the distance of the rounding in steps.
class Grid {
public:
    Grid(int ticks_per_quarter, int steps_per_whole)
        : whole_(4 * std::int64_t{ticks_per_quarter}), steps_(steps_per_whole) {}

    std::int64_t step(std::int64_t tick) const {
        return (2 * tick * steps_ + whole_) / (2 * whole_);
    }

    // How far `tick` lies from `step`, in steps.
    double off(std::int64_t tick, std::int64_t step) const {
        return static_cast<double>(std::abs(tick * steps_ - step * whole_)) /
               static_cast<double>(whole_);
    }

private:
    std::int64_t whole_;
    std::int64_t steps_;
};

// Seconds at a tick of the file, through its tempo map.
class Clock {
public:
    Clock(const MidiReading& midi) : tpq_(midi.ticks_per_quarter) {
        double seconds = 0;
        std::int64_t at = 0;
        std::uint32_t tempo = MIDI_DEFAULT_TEMPO;
        for (const MidiTempo& t : midi.tempos) {
            seconds += span(t.tick - at, tempo);
            at = t.tick;
            tempo = t.micros_per_quarter;
            marks_.push_back({at, seconds, tempo});
        }
    }

    double seconds(std::int64_t tick) const {
        const auto it = std::upper_bound(marks_.begin(), marks_.end(), tick,
                                         [](std::int64_t t, const Mark& m) { return t < m.tick; });
        if (it == marks_.begin()) {
            return span(tick, MIDI_DEFAULT_TEMPO);
        }
        const Mark& m = *(it - 1);
        return m.seconds + span(tick - m.tick, m.tempo);
    }

private:
    struct Mark {
        std::int64_t tick;
        double seconds;
        std::uint32_t tempo;
    };
    double span(std::int64_t ticks, std::uint32_t tempo) const {
        return static_cast<double>(ticks) * tempo / 1e6 / tpq_;
    }
    int tpq_;
    std::vector<Mark> marks_;
};

// A note on the grid, with the index of the file's note it came from.
struct QNote {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::uint8_t pitch = 0;
    std::uint8_t volume = 0;
    std::uint32_t source = 0;
};

// The notes of one channel of one track, in order of start and, at one start, from the top.
struct Group {
    std::uint16_t track = 0;
    std::uint8_t channel = 0;
    std::vector<QNote> notes;
    std::size_t need = 0;  // voices it sounds at once
    std::size_t parts = 0; // voices it is given
    double mean_pitch = 0;
};

std::size_t voices_needed(const std::vector<QNote>& notes) {
    std::vector<std::int64_t> ends;
    ends.reserve(notes.size());
    for (const QNote& n : notes) {
        ends.push_back(n.end);
    }
    std::sort(ends.begin(), ends.end());
    // Starts are sorted already: a sweep over starts and ends, an end before a start at one step.
    std::size_t most = 0;
    std::size_t e = 0;
    for (std::size_t s = 0; s < notes.size(); ++s) {
        while (e < ends.size() && ends[e] <= notes[s].start) {
            ++e;
        }
        most = std::max(most, s + 1 - e);
    }
    return most;
}

struct Voice {
    std::int64_t end = NEVER;
    int pitch = -1;                  // of its last note; -1 before it has one
    std::uint32_t last = NOT_PLACED; // that note's index in the group
};

// Which voice each note of a group takes, or NOT_PLACED.
struct Allocation {
    std::vector<std::uint32_t> voice; // per note of the group
    std::vector<std::int64_t> end;    // per note: where it ends, earlier when it was cut
    std::size_t placed = 0;
    std::vector<std::uint32_t> cut; // notes cut short
};

int voice_cost(const Voice& v, int pitch) {
    return v.pitch < 0 ? FRESH_VOICE_COST : std::abs(v.pitch - pitch);
}

// Notes that start together (highest first) onto the free voices: the assignment of least
// leap, over the subsets of the free voices. Gives per note its voice, or NOT_PLACED.
void assign_chord(const std::vector<QNote>& notes, std::size_t first, std::size_t count,
                  const std::vector<Voice>& voices, const std::vector<std::uint32_t>& free,
                  std::vector<std::uint32_t>& out) {
    out.assign(count, NOT_PLACED);
    if (free.empty()) {
        return;
    }
    // Kept when the chord has more notes than free voices: the highest and the lowest first,
    // then from the top down.
    std::vector<std::uint32_t> kept;
    kept.reserve(std::min(count, free.size()));
    kept.push_back(0);
    if (count > 1 && free.size() > 1) {
        kept.push_back(static_cast<std::uint32_t>(count - 1));
    }
    for (std::uint32_t i = 1; i + 1 < count && kept.size() < free.size(); ++i) {
        kept.push_back(i);
    }
    std::sort(kept.begin(), kept.end());
    if (kept.size() == 1) {
        std::uint32_t best = free[0];
        int cost = std::numeric_limits<int>::max();
        for (const std::uint32_t v : free) {
            const int c = voice_cost(voices[v], notes[first + kept[0]].pitch);
            if (c < cost) {
                cost = c;
                best = v;
            }
        }
        out[kept[0]] = best;
        return;
    }
    const std::size_t f = free.size();
    const std::size_t masks = std::size_t{1} << f;
    constexpr int UNSET = std::numeric_limits<int>::max();
    std::vector<int> cost(masks, UNSET);
    std::vector<std::uint8_t> via(masks, 0); // the voice added last on the best way to a mask
    cost[0] = 0;
    // Layer by layer: note i of `kept` goes to one more voice of the mask.
    std::vector<std::size_t> layer{0};
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const int pitch = notes[first + kept[i]].pitch;
        std::vector<std::size_t> next;
        for (const std::size_t mask : layer) {
            for (std::size_t v = 0; v < f; ++v) {
                if (mask & (std::size_t{1} << v)) {
                    continue;
                }
                const std::size_t to = mask | (std::size_t{1} << v);
                const int c = cost[mask] + voice_cost(voices[free[v]], pitch);
                if (cost[to] == UNSET) {
                    next.push_back(to);
                }
                if (c < cost[to]) {
                    cost[to] = c;
                    via[to] = static_cast<std::uint8_t>(v);
                }
            }
        }
        std::sort(next.begin(), next.end());
        layer = std::move(next);
    }
    std::size_t best = layer.front();
    for (const std::size_t mask : layer) {
        if (cost[mask] < cost[best]) {
            best = mask;
        }
    }
    for (std::size_t i = kept.size(); i-- > 0;) {
        const std::size_t v = via[best];
        out[kept[i]] = free[v];
        best &= ~(std::size_t{1} << v);
    }
}

Allocation allocate(const std::vector<QNote>& notes, std::size_t voices_given, bool merge) {
    Allocation a;
    a.voice.assign(notes.size(), NOT_PLACED);
    a.end.resize(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
        a.end[i] = notes[i].end;
    }
    std::vector<Voice> voices(voices_given);
    std::vector<std::uint32_t> free;
    std::vector<std::uint32_t> chosen;
    for (std::size_t i = 0; i < notes.size();) {
        const std::int64_t start = notes[i].start;
        std::size_t j = i;
        while (j < notes.size() && notes[j].start == start) {
            ++j;
        }
        free.clear();
        for (std::uint32_t v = 0; v < voices.size(); ++v) {
            if (voices[v].end <= start) {
                free.push_back(v);
            }
        }
        assign_chord(notes, i, j - i, voices, free, chosen);
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            std::uint32_t v = chosen[k];
            const int pitch = notes[i + k].pitch;
            if (v == NOT_PLACED && merge) {
                // The voice whose note began before this one and lies nearest in pitch.
                int cost = std::numeric_limits<int>::max();
                for (std::uint32_t w = 0; w < voices.size(); ++w) {
                    const Voice& vw = voices[w];
                    if (vw.last != NOT_PLACED && notes[vw.last].start < start && vw.end > start &&
                        std::abs(vw.pitch - pitch) < cost) {
                        cost = std::abs(vw.pitch - pitch);
                        v = w;
                    }
                }
                if (v != NOT_PLACED) {
                    a.end[voices[v].last] = start;
                    a.cut.push_back(voices[v].last);
                }
            }
            if (v == NOT_PLACED) {
                continue;
            }
            a.voice[i + k] = v;
            ++a.placed;
            voices[v] = Voice{a.end[i + k], pitch, static_cast<std::uint32_t>(i + k)};
        }
        i = j;
    }
    return a;
}

// Shares `parts` out among the groups, a part at a time to the group where it places the
// most notes; every group first gets the voices it needs when they all fit.
void share_parts(std::vector<Group>& groups, std::size_t parts) {
    std::size_t needed = 0;
    for (const Group& g : groups) {
        needed += g.need;
    }
    if (needed <= parts) {
        for (Group& g : groups) {
            g.parts = g.need;
        }
        return;
    }
    // placed[g][k]: notes of group g that k voices place, for k up to what it needs.
    std::vector<std::vector<std::size_t>> placed(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
        placed[g].push_back(0);
        for (std::size_t k = 1; k <= std::min(groups[g].need, parts); ++k) {
            placed[g].push_back(allocate(groups[g].notes, k, false).placed);
        }
    }
    for (std::size_t given = 0; given < parts; ++given) {
        std::size_t best = groups.size();
        std::size_t gain = 0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const std::size_t k = groups[g].parts;
            if (k + 1 < placed[g].size() && placed[g][k + 1] - placed[g][k] > gain) {
                gain = placed[g][k + 1] - placed[g][k];
                best = g;
            }
        }
        if (best == groups.size()) {
            break;
        }
        ++groups[best].parts;
    }
}

// With merge, a group left without a part joins the group with parts nearest in mean pitch.
void join_partless(std::vector<Group>& groups) {
    for (Group& g : groups) {
        if (g.parts != 0 || g.notes.empty()) {
            continue;
        }
        Group* nearest = nullptr;
        for (Group& h : groups) {
            if (h.parts != 0 &&
                (nearest == nullptr || std::abs(h.mean_pitch - g.mean_pitch) <
                                           std::abs(nearest->mean_pitch - g.mean_pitch))) {
                nearest = &h;
            }
        }
        if (nearest == nullptr) {
            return;
        }
        std::vector<QNote> pooled;
        pooled.reserve(nearest->notes.size() + g.notes.size());
        std::merge(nearest->notes.begin(), nearest->notes.end(), g.notes.begin(), g.notes.end(),
                   std::back_inserter(pooled), [](const QNote& a, const QNote& b) {
                       return a.start != b.start ? a.start < b.start : a.pitch > b.pitch;
                   });
        nearest->notes = std::move(pooled);
        g.notes.clear();
    }
}

int volume_of(std::uint8_t velocity) {
    return std::clamp((velocity * 30 + 127) / 254, 1, 15);
}

struct TempoMap {
    std::vector<GridTempo> tempos;
    std::size_t rounded = 0;
    std::size_t held = 0;
    std::size_t moved = 0;
};

TempoMap tempo_map(const MidiReading& midi, const Grid& grid) {
    TempoMap map;
    map.tempos.push_back(GridTempo{0, DEFAULT_TEMPO});
    for (const MidiTempo& t : midi.tempos) {
        const std::int64_t step = grid.step(t.tick);
        if (grid.off(t.tick, step) > MOVED_FRACTION) {
            ++map.moved;
        }
        const double exact = 60e6 / t.micros_per_quarter;
        long bpm = std::lround(exact);
        if (bpm < MIN_TEMPO || bpm > MAX_TEMPO) {
            ++map.held;
            bpm = std::clamp<long>(bpm, MIN_TEMPO, MAX_TEMPO);
        } else if (60'000'000 % t.micros_per_quarter != 0) {
            ++map.rounded;
        }
        if (map.tempos.back().step == step) {
            map.tempos.back().quarters_per_minute = static_cast<int>(bpm);
        } else {
            map.tempos.push_back(GridTempo{step, static_cast<int>(bpm)});
        }
    }
    // A change to the tempo in force is no change.
    std::vector<GridTempo> kept;
    for (const GridTempo& t : map.tempos) {
        if (kept.empty() || kept.back().quarters_per_minute != t.quarters_per_minute) {
            kept.push_back(t);
        }
    }
    map.tempos = std::move(kept);
    return map;
}

std::vector<GridMeter> meter_map(const MidiReading& midi, const Grid& grid, int steps) {
    std::vector<GridMeter> meters{GridMeter{0, steps, 1}}; // 4/4 until the file says otherwise
    for (const MidiMeter& m : midi.meters) {
        GridMeter g{grid.step(m.tick), 0, 1};
        if (m.denominator_power <= MAX_METER_POWER) {
            // A bar is numerator / 2^power of a whole note.
            const std::int64_t num = std::int64_t{steps} * m.numerator;
            const std::int64_t den = std::int64_t{1} << m.denominator_power;
            const std::int64_t d = std::gcd(num, den);
            if (num / d >= den / d) { // bars of a step or more
                g.bar_steps_num = num / d;
                g.bar_steps_den = den / d;
            }
        }
        if (meters.back().step == g.step) {
            meters.back() = g;
        } else {
            meters.push_back(g);
        }
    }
    return meters;
}

} // namespace

std::variant<Imported, ImportError> import_midi(const MidiReading& midi,
                                                const ImportOptions& options) {
    const int steps = std::clamp(options.grid, MIN_GRID, MAX_GRID);
    const std::size_t part_limit = std::clamp<std::size_t>(options.parts, 1, PART_COUNT);
    const Grid grid(midi.ticks_per_quarter, steps);
    const Clock clock(midi);
    Imported result;
    ImportReport& report = result.report;
    report.grid = steps;
    report.ticks_per_quarter = midi.ticks_per_quarter;
    report.smpte = midi.smpte;
    report.notes = midi.notes.size();
    report.restruck = midi.restruck;
    report.unmatched_offs = midi.unmatched_offs;
    report.hanging = midi.hanging;

    const auto place = [&](std::uint32_t source) {
        const MidiNote& n = midi.notes[source];
        return NotePlace{n.start, clock.seconds(n.start), n.track, n.channel, n.pitch};
    };
    const auto count = [&](NoteCount& c, std::uint32_t source, double steps_off) {
        if (c.count++ == 0) {
            c.first = place(source);
        }
        c.most_steps = std::max(c.most_steps, steps_off);
    };

    // Each note rounded once, from its own ticks; grouped by track and channel.
    std::vector<Group> groups;
    std::vector<std::uint32_t> group_of(midi.track_count * MIDI_CHANNELS, NOT_PLACED);
    std::int64_t end = grid.step(midi.end_tick);
    for (std::uint32_t i = 0; i < midi.notes.size(); ++i) {
        const MidiNote& n = midi.notes[i];
        QNote q{grid.step(n.start), grid.step(n.end), n.pitch, 0, i};
        q.volume = static_cast<std::uint8_t>(volume_of(n.velocity));
        const double off = std::max(grid.off(n.start, q.start), grid.off(n.end, q.end));
        if (q.end <= q.start) {
            q.end = q.start + 1;
            count(report.lengthened, i, off);
        } else if (off > MOVED_FRACTION) {
            count(report.moved, i, off);
        }
        end = std::max(end, q.end);
        std::uint32_t& g = group_of[std::size_t{n.track} * MIDI_CHANNELS + n.channel];
        if (g == NOT_PLACED) {
            g = static_cast<std::uint32_t>(groups.size());
            groups.push_back(Group{n.track, n.channel, {}, 0, 0, 0});
        }
        groups[g].notes.push_back(q);
    }
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.track != b.track ? a.track < b.track : a.channel < b.channel;
    });
    for (Group& g : groups) {
        std::stable_sort(g.notes.begin(), g.notes.end(), [](const QNote& a, const QNote& b) {
            return a.start != b.start ? a.start < b.start : a.pitch > b.pitch;
        });
        g.need = voices_needed(g.notes);
        double sum = 0;
        for (const QNote& q : g.notes) {
            sum += q.pitch;
        }
        g.mean_pitch = g.notes.empty() ? 0 : sum / static_cast<double>(g.notes.size());
    }

    share_parts(groups, part_limit);
    if (options.merge) {
        join_partless(groups);
    }
    for (const Group& g : groups) {
        if (g.parts == 0 && !g.notes.empty()) {
            report.groups_left_out.push_back(GroupLeftOut{g.track, g.channel, g.notes.size()});
        }
    }

    GridTune tune;
    tune.grid = steps;
    TempoMap tempos = tempo_map(midi, grid);
    tune.meters = meter_map(midi, grid, steps);
    tune.end = end;
    while (tempos.tempos.size() > 1 && tempos.tempos.back().step >= end) {
        tempos.tempos.pop_back(); // a change when the tune is over changes nothing
    }
    tune.tempos = std::move(tempos.tempos);
    report.tempos = tune.tempos.size();
    report.tempos_rounded = tempos.rounded;
    report.tempos_held = tempos.held;
    report.tempos_moved = tempos.moved;
    report.end_step = end;
    report.seconds = 0;
    {
        // The tune's length as the parts play it.
        double seconds = 0;
        for (std::size_t t = 0; t < tune.tempos.size(); ++t) {
            const std::int64_t to = t + 1 < tune.tempos.size() ? tune.tempos[t + 1].step : end;
            seconds += static_cast<double>(to - tune.tempos[t].step) * 4.0 * 60.0 /
                       (steps * tune.tempos[t].quarters_per_minute);
        }
        report.seconds = seconds;
    }

    std::size_t part = 0;
    std::vector<std::uint32_t> left_out;
    std::vector<GridNote> line;
    for (Group& g : groups) {
        if (g.parts == 0) {
            for (const QNote& q : g.notes) {
                left_out.push_back(q.source);
            }
            continue;
        }
        const Allocation a = allocate(g.notes, g.parts, options.merge);
        for (const std::uint32_t c : a.cut) {
            count(report.cut, g.notes[c].source, 0);
        }
        for (std::size_t i = 0; i < g.notes.size(); ++i) {
            if (a.voice[i] == NOT_PLACED) {
                left_out.push_back(g.notes[i].source);
            }
        }
        for (std::uint32_t v = 0; v < g.parts; ++v) {
            line.clear();
            for (std::size_t i = 0; i < g.notes.size(); ++i) {
                if (a.voice[i] == v) {
                    const QNote& q = g.notes[i];
                    line.push_back(GridNote{q.start, a.end[i], q.pitch, q.volume});
                }
            }
            if (line.empty()) {
                continue;
            }
            std::optional<std::string> text =
                write_part(tune, line,
                           options.max_part_length == 0 ? std::numeric_limits<std::size_t>::max()
                                                        : options.max_part_length);
            if (!text) {
                return ImportError{part + 1,
                                   "part " + std::to_string(part + 1) + " (track " +
                                       std::to_string(g.track + 1) + ", channel " +
                                       std::to_string(g.channel + 1) + ") needs more than " +
                                       std::to_string(options.max_part_length) +
                                       " bytes of music macro text, more than a part can hold"};
            }
            report.parts.push_back(
                PartSource{part + 1, g.track, g.channel, v + 1, line.size(), text->size()});
            report.written += line.size();
            result.parts[part++] = std::move(*text);
        }
    }
    std::sort(left_out.begin(), left_out.end(), [&](std::uint32_t a, std::uint32_t b) {
        const MidiNote& x = midi.notes[a];
        const MidiNote& y = midi.notes[b];
        return x.start != y.start ? x.start < y.start : a < b;
    });
    report.left_out.reserve(left_out.size());
    for (const std::uint32_t s : left_out) {
        report.left_out.push_back(place(s));
    }
    return result;
}

} // namespace ogt::mml
