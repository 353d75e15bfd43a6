#include "mml/importer.hpp"

#include "mml/dialect.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <numeric>
#include <queue>
#include <span>
#include <stdexcept>
#include <utility>

namespace ogt::mml {

namespace {

constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::min();
constexpr std::uint32_t NOT_PLACED = 0xFFFFFFFF;
constexpr int MAX_METER_POWER = 16; // a denominator of 2^16: past it, no bar lines are drawn
// Below this many notes a file is imported on one thread.
constexpr std::size_t PARALLEL_FROM_NOTES = 50'000;

// The threads of one import when its notes are enough to pay for them: each phase hands its
// jobs out one index at a time to the calling thread and to those the pool has free (up to a
// part each). The first exception of a job is thrown again once the phase is over.
class Workers {
public:
    Workers(std::size_t notes, WorkerPool* pool)
        : pool_(notes < PARALLEL_FROM_NOTES ? nullptr : pool) {}

    void run(std::size_t n, const std::function<void(std::size_t)>& job) {
        for_each_index(pool_, n, PART_COUNT, job);
    }

private:
    WorkerPool* pool_;
};

// Ticks to grid steps, rounded half up, and the distance of the rounding in steps.
class Grid {
public:
    Grid(int ticks_per_quarter, int steps_per_whole)
        : whole_(4 * std::int64_t{ticks_per_quarter}), steps_(steps_per_whole) {}

    std::int64_t step(std::int64_t tick) const {
        return (2 * tick * steps_ + whole_) / (2 * whole_);
    }

    // How far `tick` lies from `step`, in 1/whole_ of a step.
    std::int64_t off(std::int64_t tick, std::int64_t step) const {
        return std::abs(tick * steps_ - step * whole_);
    }
    // An `off` in steps, and whether it is more than 1 / MOVED_DIVISOR of a step.
    double steps(std::int64_t off) const {
        return static_cast<double>(off) / static_cast<double>(whole_);
    }
    bool moved(std::int64_t off) const { return off * MOVED_DIVISOR > whole_; }

private:
    std::int64_t whole_;
    std::int64_t steps_;
};

// Which voice each note of a group takes, or NOT_PLACED.
struct Allocation {
    std::vector<std::uint32_t> voice; // per note of the group
    // Notes cut short (with merge), and where they end now.
    std::vector<std::pair<std::uint32_t, std::int64_t>> cut_ends;
    std::size_t placed = 0;
};

// Notes of one kind for the report: how many, the earliest, and the farthest off the grid.
struct Tally {
    std::size_t count = 0;
    std::uint32_t first = NOT_PLACED; // the note's index in the reading
    double most_steps = 0;
};

// The notes of one channel of one track: where they stand in the import's list of notes by
// group, and what the sharing of the parts needs to know of them. Their grid notes are made
// when a phase needs them (see GroupGrid), so that a file of a million groups holds no more
// than this for each.
struct Group {
    std::uint32_t begin = 0;      // the first of the group's notes in the list by group
    std::uint32_t count = 0;      // notes of the file
    std::uint32_t need = 0;       // voices it sounds at once
    std::uint32_t grid_count = 0; // its grid notes: the notes, or the drum channel's chords
    std::uint16_t track = 0;
    std::uint8_t channel = 0;
    std::uint8_t parts = 0; // voices it is given
    bool drums = false;
    bool joined = false; // with merge: its notes went to the group nearest in mean pitch
    // Given every voice it needs and joined by none: all its notes find a voice.
    bool whole = false;
    double mean_pitch = 0;
};

// What one group's notes add to the report, and the drum channel's keys struck as another.
struct GroupTallies {
    Tally moved;
    Tally lengthened;
    std::int64_t end = 0;
    std::size_t doubled = 0;                  // drum strokes struck twice at one step
    std::array<std::size_t, 128> struck_as{}; // drum notes of keys without a stroke, by key
};

// A group's notes on the grid, in order of start and, at one start, from the top; beside
// them the index of each in the reading. The drum channel's notes are chords of strokes, each
// named by the first of its notes.
struct GroupGrid {
    std::vector<GridNote> notes;
    std::vector<std::uint32_t> sources;
    double pitch_sum = 0;
    std::size_t doubled = 0;
};

// The stroke of the dialect a drum key is struck as: its own, or else the nearest kind: the
// bass drums as the bass drum, drums with a skin (snares, toms, the side stick and the clap) as
// the snare drum, everything else (hi-hats, cymbals, bells, hand percussion) as the hi-hat.
std::size_t stroke_index(int key, bool& own) {
    const auto index_of = [](int k) {
        for (std::size_t i = 0; i < STROKES.size(); ++i) {
            if (STROKES[i].key == k) {
                return i;
            }
        }
        return std::size_t{0};
    };
    own = stroke_of_key(key).has_value();
    if (own) {
        return index_of(key);
    }
    constexpr int BASS_DRUM = 36;
    constexpr int SNARE_DRUM = 38;
    constexpr int CLOSED_HI_HAT = 42;
    switch (key) {
    case 35:
        return index_of(BASS_DRUM);
    case 37:
    case 39:
    case 40:
    case 41:
    case 43:
    case 45:
    case 47:
    case 48:
    case 50:
        return index_of(SNARE_DRUM);
    default:
        return index_of(CLOSED_HI_HAT);
    }
}

// The drum channel's notes as strokes: the notes that start together one chord, as loud as
// the loudest of them, lasting as the longest and no longer than to the next chord, so that
// one part holds them all. Notes of keys without a stroke of their own are counted by key in
// `struck_as` when it is given.
void strike(GroupGrid& g, std::array<std::size_t, 128>* struck_as) {
    std::size_t chords = 0;
    for (std::size_t i = 0; i < g.notes.size();) {
        GridNote chord{g.notes[i].start, g.notes[i].end, g.notes[i].pitch, g.notes[i].volume, 0};
        std::size_t j = i;
        for (; j < g.notes.size() && g.notes[j].start == chord.start; ++j) {
            bool own = false;
            const auto bit = static_cast<std::uint8_t>(1U << stroke_index(g.notes[j].pitch, own));
            if (!own && struck_as != nullptr) {
                ++(*struck_as)[g.notes[j].pitch];
            }
            if (chord.strokes & bit) {
                ++g.doubled;
            }
            chord.strokes |= bit;
            chord.end = std::max(chord.end, g.notes[j].end);
            chord.volume = std::max(chord.volume, g.notes[j].volume);
        }
        if (chords != 0) {
            g.notes[chords - 1].end = std::min(g.notes[chords - 1].end, chord.start);
        }
        // In place: a chord is written where its first note stood, or before.
        if (!g.sources.empty()) {
            g.sources[chords] = g.sources[i];
        }
        g.notes[chords++] = chord;
        i = j;
    }
    g.notes.resize(chords);
    if (!g.sources.empty()) {
        g.sources.resize(chords);
    }
}

// The most notes that sound at once; the notes are in the order they start, and a note that
// ends where another starts leaves it its voice.
std::size_t voices_needed(const std::vector<GridNote>& notes) {
    std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> sounding;
    std::size_t most = 0;
    for (const GridNote& n : notes) {
        while (!sounding.empty() && sounding.top() <= n.start) {
            sounding.pop();
        }
        sounding.push(n.end);
        most = std::max(most, sounding.size());
    }
    return most;
}

// A voice's line as the allocation goes: its last two notes and where the last ended, where
// the line mostly lies, and how many notes it has had (up to ESTABLISHED).
struct Voice {
    std::int64_t end = NEVER;
    int pitch = -1;                  // of its last note; -1 before it has one
    std::uint32_t last = NOT_PLACED; // that note's index in the group
    int before = -1;                 // the pitch of the note before that, or -1
    int mean = 0;                    // a running mean of its pitches, in 1/SEMITONE
    int notes = 0;
};

// Costs in sixteenths of a semitone.
constexpr int SEMITONE = 16;
constexpr int FRESH_VOICE_COST = 1000 * SEMITONE; // dearer than any leap: used voices first
constexpr int ESTABLISHED = 3;                    // notes before a voice counts as a line
constexpr int YOUNG = 2 * SEMITONE;               // for each note it lacks of that
// A voice that rests: two semitones dearer than one whose note ends where the next begins,
// and up to two more the longer it rested, up to a whole note.
constexpr int RESTING = 2 * SEMITONE;
constexpr int LONG_RESTING = 2 * SEMITONE;
// A note back by the note before the last: dearer than a step from the last by this.
constexpr int RETURN = 2 * SEMITONE;
// For each two notes of a chord whose voices lie the other way round (the higher note's voice
// mostly lower than the lower note's).
constexpr int CROSSING = 3 * SEMITONE;
constexpr int MEAN_WEIGHT = 4; // a new pitch moves the mean by a quarter of the way

void add_note(Voice& v, const GridNote& n, std::uint32_t index) {
    v.mean =
        v.pitch < 0 ? n.pitch * SEMITONE : v.mean + (n.pitch * SEMITONE - v.mean) / MEAN_WEIGHT;
    v.before = v.pitch;
    v.end = n.end;
    v.pitch = n.pitch;
    v.last = index;
    v.notes = std::min(v.notes + 1, ESTABLISHED);
}

// What it costs the line of voice `v` to go on with a note of `pitch` at `start`: the leap from
// its last note or, after an excursion of one note, back from the one before (`leap_cost`); a
// voice that rests was less likely the line going on than one whose note ends right here, the
// more so the longer it rested (up to a whole note); and a voice of a few notes (as a chord's
// extra voice) is less a line than one of many (`going_on_cost`, the same for every note of a
// chord).
int going_on_cost(const Voice& v, std::int64_t start, int whole) {
    if (v.pitch < 0) {
        return FRESH_VOICE_COST;
    }
    const std::int64_t rest = start - v.end;
    const int resting =
        rest == 0 ? 0
                  : RESTING + LONG_RESTING * static_cast<int>(std::min<std::int64_t>(rest, whole)) /
                                  whole;
    return resting + YOUNG * (ESTABLISHED - v.notes);
}

int leap_cost(const Voice& v, int pitch) {
    if (v.pitch < 0) {
        return 0;
    }
    const int leap = SEMITONE * std::abs(v.pitch - pitch);
    return v.before < 0 ? leap : std::min(leap, RETURN + SEMITONE * std::abs(v.before - pitch));
}

// Which notes of a chord of `count` (highest first) `free` voices keep, in chord order: all
// when they fit, else the highest and the lowest first, then from the top down.
std::size_t kept_notes(std::size_t count, std::size_t free,
                       std::array<std::uint32_t, PART_COUNT>& kept) {
    std::size_t m = 0;
    if (free == 0) {
        return 0;
    }
    kept[m++] = 0;
    if (count > 1 && free > 1) {
        kept[m++] = static_cast<std::uint32_t>(count - 1);
    }
    for (std::uint32_t i = 1; i + 1 < count && m < free; ++i) {
        kept[m++] = i;
    }
    std::sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(m));
    return m;
}

// How many notes of a group `voices` voices place: as allocate places them, counted without
// choosing the voices, since which voice a note takes does not change which voices are free.
std::size_t placed_with(const std::vector<GridNote>& notes, std::size_t voices) {
    std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> busy;
    std::array<std::uint32_t, PART_COUNT> kept{};
    std::size_t placed = 0;
    for (std::size_t i = 0; i < notes.size();) {
        const std::int64_t start = notes[i].start;
        std::size_t j = i;
        while (j < notes.size() && notes[j].start == start) {
            ++j;
        }
        while (!busy.empty() && busy.top() <= start) {
            busy.pop();
        }
        const std::size_t m = kept_notes(j - i, voices - busy.size(), kept);
        for (std::size_t k = 0; k < m; ++k) {
            busy.push(notes[i + kept[k]].end);
        }
        placed += m;
        i = j;
    }
    return placed;
}

// The bits set in each byte: std::popcount is a call where the processor may lack the
// instruction.
constexpr std::array<std::uint8_t, 256> ONES = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t i = 1; i < t.size(); ++i) {
        t[i] = static_cast<std::uint8_t>(t[i / 2] + (i & 1));
    }
    return t;
}();

// A single note's second choice of voice: which, and what it costs.
struct Choice {
    std::uint32_t voice = NOT_PLACED;
    int cost = std::numeric_limits<int>::max();
};

// Notes that start together (highest first) onto the free voices (at most eight): the
// assignment of least cost to the voices' lines, over the subsets of the free voices. Gives
// per note its voice, or NOT_PLACED, and returns the assignment's cost; of a single note also
// the voice it would take second (`second`). Without `costed` a single note with one free
// voice takes it for nothing.
int assign_chord(const std::vector<GridNote>& notes, std::size_t first, std::size_t count,
                 int whole, std::span<const Voice> voices, const std::vector<std::uint32_t>& free,
                 bool costed, std::vector<std::uint32_t>& out, Choice& second) {
    const std::int64_t start = notes[first].start;
    out.assign(count, NOT_PLACED);
    second = Choice{};
    if (free.empty()) {
        return 0;
    }
    if (count == 1) {
        if (free.size() == 1 && !costed) {
            out[0] = free[0];
            return 0;
        }
        Choice best;
        for (const std::uint32_t v : free) {
            const int c =
                going_on_cost(voices[v], start, whole) + leap_cost(voices[v], notes[first].pitch);
            if (c < best.cost) {
                second = best;
                best = Choice{v, c};
            } else if (c < second.cost) {
                second = Choice{v, c};
            }
        }
        out[0] = best.voice;
        return best.cost;
    }
    const std::size_t f = free.size();
    std::array<std::uint32_t, PART_COUNT> kept{};
    const std::size_t m = kept_notes(count, f, kept);
    // Written for the kept notes and the free voices before they are read, not cleared.
    std::array<std::array<int, PART_COUNT>, PART_COUNT> pair; // [kept note][free voice]
    std::array<std::uint8_t, PART_COUNT> below;               // the free voices lying lower
    for (std::size_t v = 0; v < f; ++v) {
        const Voice& voice = voices[free[v]];
        below[v] = 0;
        const int going_on = going_on_cost(voice, start, whole);
        for (std::size_t k = 0; k < m; ++k) {
            pair[k][v] = going_on + leap_cost(voice, notes[first + kept[k]].pitch);
        }
        for (std::size_t u = 0; u < f; ++u) {
            const Voice& other = voices[free[u]];
            if (voice.pitch >= 0 && other.pitch >= 0 && other.mean < voice.mean) {
                below[v] = static_cast<std::uint8_t>(below[v] | 1U << u);
            }
        }
    }
    // cost[mask]: the least cost that puts the first popcount(mask) kept notes on the voices
    // of the mask, a CROSSING for each voice of a higher note that lies lower than the voice of
    // a lower one; at a tie the lower note takes the later voice, so parts run top to bottom.
    constexpr int UNSET = std::numeric_limits<int>::max();
    // Each mask's entries are written before they are read, from the smaller masks up.
    std::array<int, 1U << PART_COUNT> cost;
    std::array<std::uint8_t, 1U << PART_COUNT> via;
    cost[0] = 0;
    const std::size_t masks = std::size_t{1} << f;
    std::size_t best = 0;
    for (std::size_t mask = 1; mask < masks; ++mask) {
        const std::size_t placed = ONES[mask];
        cost[mask] = UNSET;
        if (placed > m) {
            continue;
        }
        const std::array<int, PART_COUNT>& note_cost = pair[placed - 1];
        // Over the voices of the mask, the lowest first: at a tie the later one stays.
        int least = UNSET;
        std::uint8_t by = 0;
        for (std::size_t rest = mask; rest != 0; rest &= rest - 1) {
            const auto v = static_cast<std::size_t>(std::countr_zero(rest));
            const std::size_t without = mask & ~(std::size_t{1} << v);
            const int c = cost[without] + note_cost[v] + CROSSING * ONES[mask & below[v]];
            if (c <= least) {
                least = c;
                by = static_cast<std::uint8_t>(v);
            }
        }
        cost[mask] = least;
        via[mask] = by;
        if (placed == m && (best == 0 || cost[mask] < cost[best])) {
            best = mask;
        }
    }
    const int total = cost[best];
    for (std::size_t i = m; i-- > 0;) {
        const std::size_t v = via[best];
        out[kept[i]] = free[v];
        best &= ~(std::size_t{1} << v);
    }
    return total;
}

// Where a single note could go on two lines about as well, both readings of the lines are
// followed, up to READINGS at once, until a later note tells them apart or LOOK_AHEAD starts
// have passed; then the notes of the first start are given out as the reading of least cost
// has them, and the readings that disagree are let go.
constexpr std::size_t READINGS = 3;
constexpr std::size_t LOOK_AHEAD = 8;
constexpr int SECOND_CHOICE = 6 * SEMITONE; // dearer than the first by at most this

// One reading of a group's lines: each voice's line, what the reading has cost, and the voice
// of each note it has not given out yet.
struct Reading {
    std::array<Voice, PART_COUNT> voices{};
    std::int64_t cost = 0;
    std::vector<std::uint32_t> pending;

    bool same_lines(const Reading& o, std::size_t count) const {
        for (std::size_t v = 0; v < count; ++v) {
            const Voice& x = voices[v];
            const Voice& y = o.voices[v];
            if (x.end != y.end || x.pitch != y.pitch || x.last != y.last || x.before != y.before ||
                x.mean != y.mean || x.notes != y.notes) {
                return false;
            }
        }
        return true;
    }
};

// `whole`: the steps of a whole note. With merge a single reading is followed.
Allocation allocate(const std::vector<GridNote>& notes, std::size_t voices_given, int whole,
                    bool merge) {
    Allocation a;
    a.voice.assign(notes.size(), NOT_PLACED);
    const std::size_t width = merge ? 1 : READINGS;
    std::vector<Reading> readings(1);
    std::vector<Reading> next;
    std::vector<Reading> spare;      // let go, their notes' room kept for the next copies
    std::vector<std::size_t> starts; // the first note of each start not given out
    std::size_t given = 0;           // notes given out
    std::vector<std::uint32_t> free;
    std::vector<std::uint32_t> chosen;
    // The readings from `kept` on are let go.
    const auto let_go = [&](std::size_t kept) {
        for (std::size_t k = kept; k < readings.size(); ++k) {
            readings[k].pending.clear();
            spare.push_back(std::move(readings[k]));
        }
        readings.resize(kept);
    };
    // The notes up to `upto` as the best reading has them; the readings that disagree go.
    const auto give_out = [&](std::size_t upto) {
        const std::size_t n = upto - given;
        const Reading& best = readings.front();
        for (std::size_t k = 0; k < n; ++k) {
            a.voice[given + k] = best.pending[k];
            a.placed += best.pending[k] != NOT_PLACED ? 1 : 0;
        }
        const auto agrees = [&](const Reading& r) {
            return std::equal(r.pending.begin(), r.pending.begin() + static_cast<std::ptrdiff_t>(n),
                              best.pending.begin());
        };
        std::size_t kept = 1;
        for (std::size_t k = 1; k < readings.size(); ++k) {
            if (agrees(readings[k])) {
                if (kept != k) {
                    std::swap(readings[kept], readings[k]);
                }
                ++kept;
            }
        }
        let_go(kept);
        for (Reading& r : readings) {
            r.pending.erase(r.pending.begin(), r.pending.begin() + static_cast<std::ptrdiff_t>(n));
        }
        given = upto;
    };
    const auto place = [&](Reading& r, std::size_t i, int cost,
                           const std::vector<std::uint32_t>& choice) {
        r.cost += cost;
        const std::int64_t start = notes[i].start;
        for (std::size_t k = 0; k < choice.size(); ++k) {
            std::uint32_t v = choice[k];
            const int pitch = notes[i + k].pitch;
            if (v == NOT_PLACED && merge) {
                // The voice whose note began before this one and lies nearest in pitch.
                int nearest = std::numeric_limits<int>::max();
                for (std::uint32_t w = 0; w < voices_given; ++w) {
                    const Voice& vw = r.voices[w];
                    if (vw.last != NOT_PLACED && notes[vw.last].start < start && vw.end > start &&
                        std::abs(vw.pitch - pitch) < nearest) {
                        nearest = std::abs(vw.pitch - pitch);
                        v = w;
                    }
                }
                if (v != NOT_PLACED) {
                    a.cut_ends.emplace_back(r.voices[v].last, start);
                }
            }
            r.pending.push_back(v);
            if (v != NOT_PLACED) {
                add_note(r.voices[v], notes[i + k], static_cast<std::uint32_t>(i + k));
            }
        }
    };
    std::vector<std::uint32_t> other(1);
    for (std::size_t i = 0; i < notes.size();) {
        const std::int64_t start = notes[i].start;
        std::size_t j = i;
        while (j < notes.size() && notes[j].start == start) {
            ++j;
        }
        starts.push_back(i);
        next.clear();
        const bool costed = readings.size() > 1;
        for (Reading& r : readings) {
            free.clear();
            for (std::uint32_t v = 0; v < voices_given; ++v) {
                if (r.voices[v].end <= start) {
                    free.push_back(v);
                }
            }
            Choice second;
            const int cost = assign_chord(notes, i, j - i, whole,
                                          std::span<const Voice>(r.voices.data(), voices_given),
                                          free, costed, chosen, second);
            if (width > 1 && free.size() == 2 && second.voice != NOT_PLACED &&
                second.cost - cost <= SECOND_CHOICE) {
                next.emplace_back();
                if (!spare.empty()) {
                    next.back() = std::move(spare.back());
                    spare.pop_back();
                }
                std::copy_n(r.voices.begin(), voices_given, next.back().voices.begin());
                next.back().cost = r.cost;
                next.back().pending.assign(r.pending.begin(), r.pending.end());
                other[0] = second.voice;
                place(next.back(), i, second.cost, other);
            }
            place(r, i, cost, chosen);
        }
        std::move(next.begin(), next.end(), std::back_inserter(readings));
        if (readings.size() > 1) {
            // A few readings: in order of cost by insertion, the earlier first at a tie.
            for (std::size_t k = 1; k < readings.size(); ++k) {
                for (std::size_t q = k; q > 0 && readings[q].cost < readings[q - 1].cost; --q) {
                    std::swap(readings[q], readings[q - 1]);
                }
            }
            // Of readings that have come to the same lines the cheaper one is enough.
            std::size_t kept = 0;
            for (std::size_t k = 0; k < readings.size() && kept < width; ++k) {
                bool seen = false;
                for (std::size_t q = 0; q < kept && !seen; ++q) {
                    seen = readings[q].same_lines(readings[k], voices_given);
                }
                if (!seen) {
                    if (kept != k) {
                        std::swap(readings[kept], readings[k]);
                    }
                    ++kept;
                }
            }
            let_go(kept);
        }
        if (readings.size() == 1) {
            give_out(j);
            starts.clear();
        } else if (starts.size() > LOOK_AHEAD) {
            give_out(starts[1]);
            starts.erase(starts.begin());
        }
        i = j;
    }
    give_out(notes.size());
    return a;
}

void tally(Tally& t, std::uint32_t source, double steps_off) {
    if (t.count++ == 0) {
        t.first = source; // a group's notes come in the order they start
    }
    t.most_steps = std::max(t.most_steps, steps_off);
}

// Puts the notes (and their sources beside them, when there are any) in order of start and
// each run of notes that start together from the highest, keeping the order of notes of one
// pitch.
void order_chords(std::vector<GridNote>& notes, std::vector<std::uint32_t>& sources) {
    const bool with_sources = !sources.empty();
    const auto reorder = [&](std::size_t from, std::size_t to, const auto& before) {
        std::vector<std::uint32_t> order(to - from);
        std::iota(order.begin(), order.end(), static_cast<std::uint32_t>(from));
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return before(notes[a], notes[b]);
        });
        std::vector<GridNote> n(order.size());
        std::vector<std::uint32_t> s(with_sources ? order.size() : 0);
        for (std::size_t k = 0; k < order.size(); ++k) {
            n[k] = notes[order[k]];
            if (with_sources) {
                s[k] = sources[order[k]];
            }
        }
        std::copy(n.begin(), n.end(), notes.begin() + static_cast<std::ptrdiff_t>(from));
        std::copy(s.begin(), s.end(), sources.begin() + static_cast<std::ptrdiff_t>(from));
    };
    const auto sooner = [](const GridNote& a, const GridNote& b) { return a.start < b.start; };
    if (!std::is_sorted(notes.begin(), notes.end(), sooner)) {
        reorder(0, notes.size(), sooner); // a reading made by other means
    }
    for (std::size_t i = 0; i < notes.size();) {
        std::size_t j = i + 1;
        while (j < notes.size() && notes[j].start == notes[i].start) {
            ++j;
        }
        // A chord: from the top, by insertion when it is short.
        if (j - i > 16) {
            reorder(i, j, [](const GridNote& a, const GridNote& b) { return a.pitch > b.pitch; });
        } else {
            for (std::size_t k = i + 1; k < j; ++k) {
                for (std::size_t m = k; m > i && notes[m].pitch > notes[m - 1].pitch; --m) {
                    std::swap(notes[m], notes[m - 1]);
                    if (with_sources) {
                        std::swap(sources[m], sources[m - 1]);
                    }
                }
            }
        }
        i = j;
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
        if (grid.moved(grid.off(t.tick, step))) {
            ++map.moved;
        }
        const double exact = 60e6 / t.micros_per_quarter;
        long bpm = std::lround(exact);
        if (bpm < MIN_TEMPO || bpm > MAX_TEMPO) {
            ++map.held;
            bpm = std::clamp<long>(bpm, MIN_TEMPO, MAX_TEMPO);
        } else if (std::abs(std::llround(60e6 / static_cast<double>(bpm)) -
                            static_cast<long long>(t.micros_per_quarter)) > 1) {
            // A whole number of quarter notes a minute is stored to the microsecond, rounded
            // either way: only a tempo farther from one is a rounding of the file's.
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

// Whether note `a` of the reading starts before note `b`, or with it and comes first; a note
// comes before NOT_PLACED.
bool earlier(const MidiReading& midi, std::uint32_t a, std::uint32_t b) {
    return b == NOT_PLACED || (a != NOT_PLACED && std::make_pair(midi.notes[a].start, a) <
                                                      std::make_pair(midi.notes[b].start, b));
}

void add_tally(const MidiReading& midi, Tally& into, const Tally& from) {
    into.count += from.count;
    into.most_steps = std::max(into.most_steps, from.most_steps);
    if (earlier(midi, from.first, into.first)) {
        into.first = from.first;
    }
}

// The notes of a group, as indices in the reading in its order: listed, or (when each group's
// notes lie together in the reading) a run of it, so that no list by group is held.
struct Members {
    const std::uint32_t* list = nullptr;
    std::uint32_t begin = 0; // without a list, the first of the run
    std::uint32_t count = 0;

    std::uint32_t operator[](std::size_t k) const {
        return list != nullptr ? list[k] : begin + static_cast<std::uint32_t>(k);
    }
    std::size_t size() const { return count; }
};

// A note of the reading on the grid, rounded once from its own ticks, and lengthened to a step
// when it would last none; `off`: how far it was moved.
GridNote on_grid(const MidiNote& n, const Grid& grid, std::int64_t& off, bool& lengthened) {
    GridNote q{grid.step(n.start), grid.step(n.end), n.pitch,
               static_cast<std::uint8_t>(volume_of(n.velocity))};
    off = std::max(grid.off(n.start, q.start), grid.off(n.end, q.end));
    lengthened = q.end <= q.start;
    if (lengthened) {
        q.end = q.start + 1;
    }
    return q;
}

// The grid notes of a group whose notes are `members`, each rounded once from its own ticks;
// with `tallies`, what they add to the report; with `sources`, beside each the index of its
// note in the reading.
void make_grid(const MidiReading& midi, const Grid& grid, bool drums, Members members,
               GroupGrid& out, GroupTallies* tallies, bool sources = true) {
    out.notes.clear();
    out.notes.reserve(members.size());
    out.sources.clear();
    if (sources) {
        out.sources.resize(members.size());
        for (std::size_t k = 0; k < members.size(); ++k) {
            out.sources[k] = members[k];
        }
    }
    out.pitch_sum = 0;
    out.doubled = 0;
    Tally moved;
    Tally lengthened;
    std::int64_t end = 0;
    for (std::size_t k = 0; k < members.size(); ++k) {
        const std::uint32_t source = members[k];
        const MidiNote& n = midi.notes[source];
        std::int64_t off = 0;
        bool lengthens = false;
        const GridNote q = on_grid(n, grid, off, lengthens);
        if (lengthens) {
            tally(lengthened, source, grid.steps(off));
        } else if (grid.moved(off)) {
            tally(moved, source, grid.steps(off));
        }
        end = std::max<std::int64_t>(end, q.end);
        out.pitch_sum += q.pitch;
        out.notes.push_back(q);
    }
    // A track's notes come in the order they start, and rounding keeps that order: then
    // only the notes that start together are put in order, highest first.
    order_chords(out.notes, out.sources);
    if (drums) {
        strike(out, tallies != nullptr ? &tallies->struck_as : nullptr);
    }
    if (tallies != nullptr) {
        add_tally(midi, tallies->moved, moved);
        add_tally(midi, tallies->lengthened, lengthened);
        tallies->end = std::max(tallies->end, end);
        tallies->doubled += out.doubled;
    }
}

// What the sharing of the parts needs of a group, and what its notes add to the report, as
// make_grid and voices_needed find them, in one pass over the notes and without their grid
// notes when they come in the order they start (as a file's do) and are not the drum
// channel's. `sounding` and `scratch` are the caller's, kept from group to group.
void measure_group(const MidiReading& midi, const Grid& grid, Members members, Group& g,
                   GroupTallies& tallies, std::vector<std::int64_t>& sounding, GroupGrid& scratch) {
    Tally moved;
    Tally lengthened;
    std::int64_t end = 0;
    double pitch_sum = 0;
    std::int64_t last_start = NEVER;
    sounding.clear(); // the ends of the notes sounding, a heap with the earliest on top
    std::size_t most = 0;
    bool in_order = !g.drums;
    for (std::size_t k = 0; k < members.size() && in_order; ++k) {
        const std::uint32_t source = members[k];
        std::int64_t off = 0;
        bool lengthens = false;
        const GridNote q = on_grid(midi.notes[source], grid, off, lengthens);
        if (q.start < last_start) {
            in_order = false;
            break;
        }
        last_start = q.start;
        if (lengthens) {
            tally(lengthened, source, grid.steps(off));
        } else if (grid.moved(off)) {
            tally(moved, source, grid.steps(off));
        }
        end = std::max<std::int64_t>(end, q.end);
        pitch_sum += q.pitch;
        // As voices_needed: at one start, the order of the notes does not change the most.
        while (!sounding.empty() && sounding.front() <= q.start) {
            std::pop_heap(sounding.begin(), sounding.end(), std::greater<>{});
            sounding.pop_back();
        }
        sounding.push_back(q.end);
        std::push_heap(sounding.begin(), sounding.end(), std::greater<>{});
        most = std::max(most, sounding.size());
    }
    if (in_order) {
        add_tally(midi, tallies.moved, moved);
        add_tally(midi, tallies.lengthened, lengthened);
        tallies.end = std::max(tallies.end, end);
        g.grid_count = g.count;
        g.need = static_cast<std::uint32_t>(most);
        g.mean_pitch = g.count == 0 ? 0 : pitch_sum / static_cast<double>(g.count);
        return;
    }
    make_grid(midi, grid, g.drums, members, scratch, &tallies, false);
    g.grid_count = static_cast<std::uint32_t>(scratch.notes.size());
    g.need = static_cast<std::uint32_t>(voices_needed(scratch.notes));
    g.mean_pitch =
        scratch.notes.empty() ? 0 : scratch.pitch_sum / static_cast<double>(scratch.notes.size());
}

// The grid notes of a group as the phases after the first need them.
using GridMaker = std::function<void(const Group&, GroupGrid&)>;

// Shares `parts` out among the groups, a part at a time to the group where it places the
// most notes; every group first gets the voices it needs when they all fit.
void share_parts(std::vector<Group>& groups, std::size_t parts, Workers& workers,
                 const GridMaker& make) {
    std::size_t needed = 0;
    for (const Group& g : groups) {
        needed += g.need;
    }
    if (needed <= parts) {
        for (Group& g : groups) {
            g.parts = static_cast<std::uint8_t>(g.need);
        }
        return;
    }
    // placed[first[g] + k - 1]: notes of group g that k voices place, for k up to what it
    // needs (and no more than the parts).
    const auto most = [parts](const Group& g) { return std::min<std::size_t>(g.need, parts); };
    std::vector<std::size_t> first(groups.size() + 1);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        first[g + 1] = first[g] + most(groups[g]);
    }
    std::vector<std::uint32_t> placed(first.back());
    workers.run(groups.size(), [&](std::size_t g) {
        const Group& group = groups[g];
        GroupGrid grid;
        for (std::size_t k = 1; k <= most(group); ++k) {
            if (k == group.need) {
                placed[first[g] + k - 1] = group.grid_count;
                continue;
            }
            if (grid.notes.empty()) {
                make(group, grid);
            }
            placed[first[g] + k - 1] = static_cast<std::uint32_t>(placed_with(grid.notes, k));
        }
    });
    const auto placed_by = [&](std::size_t g, std::size_t k) {
        return k == 0 ? std::size_t{0} : std::size_t{placed[first[g] + k - 1]};
    };
    for (std::size_t given = 0; given < parts; ++given) {
        std::size_t best = groups.size();
        std::size_t gain = 0;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const std::size_t k = groups[g].parts;
            if (k + 1 <= most(groups[g]) && placed_by(g, k + 1) - placed_by(g, k) > gain) {
                gain = placed_by(g, k + 1) - placed_by(g, k);
                best = g;
            }
        }
        if (best == groups.size()) {
            break;
        }
        ++groups[best].parts;
    }
}

// With merge, a group left without a part joins the group with parts nearest in mean pitch:
// for each group with parts, the groups that join it, in their order. The drum channel
// neither joins nor is joined. At most eight groups have parts, so each group looks at
// eight at the most.
std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>>
join_partless(std::vector<Group>& groups) {
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> joins;
    for (std::uint32_t h = 0; h < groups.size(); ++h) {
        if (groups[h].parts != 0 && !groups[h].drums) {
            joins.emplace_back(h, std::vector<std::uint32_t>{});
        }
    }
    if (joins.empty()) {
        return joins;
    }
    for (std::uint32_t g = 0; g < groups.size(); ++g) {
        Group& group = groups[g];
        // The drum channel keeps to a part of its own: its strokes are not notes to cut.
        if (group.parts != 0 || group.count == 0 || group.drums) {
            continue;
        }
        std::size_t nearest = 0;
        for (std::size_t t = 1; t < joins.size(); ++t) {
            if (std::abs(groups[joins[t].first].mean_pitch - group.mean_pitch) <
                std::abs(groups[joins[nearest].first].mean_pitch - group.mean_pitch)) {
                nearest = t;
            }
        }
        joins[nearest].second.push_back(g);
        group.joined = true;
    }
    return joins;
}

// The notes of several groups, each in the order of start and, at one start, from the top, as
// one group in that order; of notes equal in both, those of the earlier group first.
void merge_grids(std::vector<GroupGrid>& grids, GroupGrid& into) {
    std::size_t total = 0;
    for (const GroupGrid& g : grids) {
        total += g.notes.size();
    }
    std::vector<GridNote> notes;
    std::vector<std::uint32_t> sources;
    notes.reserve(total);
    sources.reserve(total);
    for (GroupGrid& g : grids) {
        notes.insert(notes.end(), g.notes.begin(), g.notes.end());
        sources.insert(sources.end(), g.sources.begin(), g.sources.end());
        g = GroupGrid{};
    }
    std::vector<std::uint32_t> order(total);
    std::iota(order.begin(), order.end(), 0U);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        const GridNote& x = notes[a];
        const GridNote& y = notes[b];
        return x.start != y.start ? x.start < y.start : x.pitch > y.pitch;
    });
    into.notes.resize(total);
    into.sources.resize(total);
    for (std::size_t k = 0; k < total; ++k) {
        into.notes[k] = notes[order[k]];
        into.sources[k] = sources[order[k]];
    }
}

// The groups with parts (eight at the most) on the grid again, with the groups that joined
// them; each one's notes onto its voices.
struct PartGroup {
    const Group* group;
    GroupGrid grid;
    std::vector<std::vector<std::uint32_t>> lines; // each voice's notes, in `grid`
    bool one_line = false; // its one voice took every grid note: no list of them is made
    std::vector<std::uint32_t> left_out; // indices in the reading
    std::vector<std::uint32_t> cut;      // indices in the reading
};

// A voice of a group with parts, and its text once written.
struct PartVoice {
    const PartGroup* group;
    std::uint32_t voice;
    std::vector<std::uint32_t> notes; // in the group's grid notes
    bool all = false;                 // every grid note of the group, and `notes` empty
    std::optional<std::string> text;

    std::size_t size() const { return all ? group->grid.notes.size() : notes.size(); }
};

// One import, phase by phase: the notes grouped, the groups on the grid, the parts shared out,
// the tune's tempos and meters, the voices placed, gathered and written.
class Import {
public:
    // With `owned` (the same reading), the import may let go of the notes that need not be
    // named once they are on the grid.
    Import(const MidiReading& midi, MidiReading* owned, const ImportOptions& options)
        : midi_(midi), owned_(owned), options_(options),
          steps_(std::clamp(options.grid, MIN_GRID, MAX_GRID)),
          grid_(midi.ticks_per_quarter, steps_), place_(midi),
          workers_(midi.notes.size(), options.pool) {
        ImportReport& report = result_.report;
        report.grid = steps_;
        report.ticks_per_quarter = midi.ticks_per_quarter;
        report.smpte = midi.smpte;
        report.notes = midi.notes.size();
        report.restruck = midi.restruck;
        report.unmatched_offs = midi.unmatched_offs;
        report.hanging = midi.hanging;
    }

    // The notes grouped by track and channel, the groups in that order, each group's notes in
    // the order of the reading: a counting sort, with no list kept per group. When each group's
    // notes lie together in the reading (a track a channel, as most files are), no list by
    // group is made: a group is a run of the reading.
    void group_notes() {
        std::vector<std::uint32_t> group_of(midi_.track_count * MIDI_CHANNELS, 0);
        const auto slot = [](const MidiNote& n) {
            return std::size_t{n.track} * MIDI_CHANNELS + n.channel;
        };
        std::size_t runs = 0;
        for (std::size_t i = 0; i < midi_.notes.size(); ++i) {
            const std::size_t k = slot(midi_.notes[i]);
            if (i == 0 || k != slot(midi_.notes[i - 1])) {
                ++runs;
            }
            ++group_of[k];
        }
        const auto group_count = static_cast<std::size_t>(std::count_if(
            group_of.begin(), group_of.end(), [](std::uint32_t n) { return n != 0; }));
        groups_.reserve(group_count);
        runs_ = runs == group_count;
        std::uint32_t begin = 0;
        for (std::size_t k = 0; k < group_of.size(); ++k) {
            if (group_of[k] == 0) {
                continue;
            }
            Group g;
            g.begin = begin;
            g.track = static_cast<std::uint16_t>(k / MIDI_CHANNELS);
            g.channel = static_cast<std::uint8_t>(k % MIDI_CHANNELS);
            g.drums = g.channel == MIDI_DRUM_CHANNEL;
            begin += group_of[k];
            if (runs_) {
                g.count = group_of[k];
            }
            group_of[k] = static_cast<std::uint32_t>(groups_.size());
            groups_.push_back(g);
        }
        if (runs_) {
            for (std::uint32_t i = 0; i < midi_.notes.size();) {
                Group& g = groups_[group_of[slot(midi_.notes[i])]];
                g.begin = i; // the group's run, where it starts in the reading
                i += g.count;
            }
            return;
        }
        by_group_.resize(midi_.notes.size());
        for (std::uint32_t i = 0; i < midi_.notes.size(); ++i) {
            Group& g = groups_[group_of[slot(midi_.notes[i])]];
            by_group_[g.begin + g.count++] = i;
        }
    }

    // Each group on the grid once, for what the report and the sharing of the parts need of
    // it; the groups in runs of about CHUNK_NOTES notes, a run a job. Returns the tune's end.
    std::int64_t grid_groups() {
        constexpr std::size_t CHUNK_NOTES = 8192;
        std::vector<std::size_t> chunks;
        for (std::size_t g = 0, notes = CHUNK_NOTES; g < groups_.size(); ++g) {
            if (notes >= CHUNK_NOTES) {
                chunks.push_back(g);
                notes = 0;
            }
            notes += groups_[g].count;
        }
        chunks.push_back(groups_.size());
        std::vector<GroupTallies> tallies(chunks.size() - 1);
        workers_.run(tallies.size(), [&](std::size_t c) {
            std::vector<std::int64_t> sounding;
            GroupGrid scratch;
            for (std::size_t i = chunks[c]; i < chunks[c + 1]; ++i) {
                measure_group(midi_, grid_, members(groups_[i]), groups_[i], tallies[c], sounding,
                              scratch);
            }
        });
        std::int64_t end_step = grid_.step(midi_.end_tick);
        GroupTallies all;
        for (const GroupTallies& t : tallies) {
            end_step = std::max(end_step, t.end);
            add_tally(midi_, all.moved, t.moved);
            add_tally(midi_, all.lengthened, t.lengthened);
            for (std::size_t key = 0; key < all.struck_as.size(); ++key) {
                all.struck_as[key] += t.struck_as[key];
            }
            all.doubled += t.doubled;
        }
        std::vector<GroupTallies>().swap(tallies);
        ImportReport& report = result_.report;
        report.moved = noted(all.moved);
        report.lengthened = noted(all.lengthened);
        report.drums_doubled = all.doubled;
        for (std::size_t key = 0; key < all.struck_as.size(); ++key) {
            if (all.struck_as[key] != 0) {
                bool own = false;
                const char letter = STROKES[stroke_index(static_cast<int>(key), own)].letter;
                report.drums_struck_as.push_back(
                    DrumKey{static_cast<std::uint8_t>(key), letter, all.struck_as[key]});
            }
        }
        return end_step;
    }

    // The parts shared out among the groups; with merge, the groups left without one joined to
    // the nearest that has one.
    void share_parts_out() {
        share_parts(groups_, std::clamp<std::size_t>(options_.parts, 1, PART_COUNT), workers_,
                    shape_);
        if (options_.merge) {
            joins_ = join_partless(groups_);
        }
        for (const Group& g : groups_) {
            if (g.parts == 0 && !g.joined) {
                result_.report.groups_left_out.push_back(GroupLeftOut{g.track, g.channel, g.count});
            }
        }
    }

    // The tune's grid, tempos and meters up to `end_step`, and its length as the parts play it.
    GridTune tune(std::int64_t end_step) {
        GridTune tune;
        tune.grid = steps_;
        TempoMap tempos = tempo_map(midi_, grid_);
        tune.meters = meter_map(midi_, grid_, steps_);
        tune.end = end_step;
        while (tempos.tempos.size() > 1 && tempos.tempos.back().step >= end_step) {
            tempos.tempos.pop_back(); // a change when the tune is over changes nothing
        }
        tune.tempos = std::move(tempos.tempos);
        ImportReport& report = result_.report;
        report.tempos = tune.tempos.size();
        report.tempos_rounded = tempos.rounded;
        report.tempos_held = tempos.held;
        report.tempos_moved = tempos.moved;
        report.end_step = end_step;
        double seconds = 0;
        for (std::size_t t = 0; t < tune.tempos.size(); ++t) {
            const std::int64_t to = t + 1 < tune.tempos.size() ? tune.tempos[t + 1].step : end_step;
            seconds += static_cast<double>(to - tune.tempos[t].step) * 4.0 * 60.0 /
                       (steps_ * tune.tempos[t].quarters_per_minute);
        }
        report.seconds = seconds;
        return tune;
    }

    // The groups with parts on the grid again, with those that joined them; each one's notes
    // onto its voices, side by side.
    // A group given every voice it needs and joined by none places every note (as share_parts
    // counts them): its grid notes need no sources and are made first, so that the notes as
    // read can be let go before the voices are placed.
    std::vector<PartGroup> place_voices() {
        std::vector<PartGroup> with_parts;
        for (Group& g : groups_) {
            if (g.parts != 0) {
                const auto j = std::find_if(joins_.begin(), joins_.end(), [&](const auto& join) {
                    return &groups_[join.first] == &g;
                });
                g.whole = g.parts == g.need && (j == joins_.end() || j->second.empty());
                with_parts.push_back(PartGroup{&g, {}, {}, false, {}, {}});
            }
        }
        if (std::any_of(with_parts.begin(), with_parts.end(),
                        [](const PartGroup& p) { return p.group->whole; })) {
            workers_.run(with_parts.size(), [&](std::size_t i) {
                if (with_parts[i].group->whole) {
                    shape_(*with_parts[i].group, with_parts[i].grid);
                }
            });
            let_go_of_whole_groups();
        }
        workers_.run(with_parts.size(), [&](std::size_t i) { place_group(with_parts[i]); });
        return with_parts;
    }

    // A reading the import may consume keeps only the notes of the groups that are not whole,
    // which the report may still name: when each group is a run of the reading, the others'
    // runs move down over those of the whole groups, and the list is cut to what is left. Only
    // when a quarter of the notes or more go: the list is copied once to be cut.
    void let_go_of_whole_groups() {
        if (owned_ == nullptr || !runs_) {
            return;
        }
        std::vector<std::uint32_t> order;
        std::size_t kept = 0;
        for (std::uint32_t i = 0; i < groups_.size(); ++i) {
            if (!groups_[i].whole) {
                order.push_back(i);
                kept += groups_[i].count;
            }
        }
        std::vector<MidiNote>& notes = owned_->notes;
        if ((notes.size() - kept) * 4 < notes.size()) {
            return;
        }
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return groups_[a].begin < groups_[b].begin;
        });
        std::uint32_t to = 0;
        for (const std::uint32_t i : order) {
            Group& g = groups_[i];
            if (to != g.begin) {
                std::copy_n(notes.begin() + g.begin, g.count, notes.begin() + to);
            }
            g.begin = to;
            to += g.count;
        }
        notes.resize(kept);
        notes.shrink_to_fit();
    }

    // The voices in part order, the empty ones dropped; the notes left out take the place of
    // the list by group, which no phase needs now: first every note of each group without a
    // part (the drum channel's too), then those of the groups with parts that found no voice.
    // The groups with parts and those that joined them leave at least as many places as that.
    std::vector<PartVoice> gather_voices(std::vector<PartGroup>& with_parts) {
        std::vector<PartVoice> voices;
        std::vector<std::uint32_t>& left_out = by_group_;
        if (runs_) {
            // No list by group was made: room for the notes left out.
            std::size_t places = 0;
            for (const Group& g : groups_) {
                places += g.parts == 0 && !g.joined ? g.count : 0;
            }
            for (const PartGroup& pg : with_parts) {
                places += pg.left_out.size();
            }
            left_out.resize(places);
        }
        std::size_t kept = 0;
        Tally cut;
        for (std::size_t i = 0, p = 0; i < groups_.size(); ++i) {
            const Group& g = groups_[i];
            if (g.parts == 0) {
                if (!g.joined) {
                    // Forward, over the list by group itself where there is one.
                    const Members m = members(g);
                    for (std::size_t k = 0; k < m.size(); ++k) {
                        left_out[kept++] = m[k];
                    }
                }
                continue;
            }
            PartGroup& pg = with_parts[p++];
            for (std::uint32_t v = 0; v < g.parts; ++v) {
                voices.push_back(
                    PartVoice{&pg, v, std::move(pg.lines[v]), pg.one_line, std::nullopt});
            }
            for (const std::uint32_t c : pg.cut) {
                ++cut.count;
                if (earlier(midi_, c, cut.first)) {
                    cut.first = c;
                }
            }
        }
        for (PartGroup& pg : with_parts) {
            std::copy(pg.left_out.begin(), pg.left_out.end(), left_out.begin() + kept);
            kept += pg.left_out.size();
            std::vector<std::uint32_t>().swap(pg.left_out);
        }
        left_out.resize(kept);
        if (left_out.capacity() / 2 > kept) {
            // The list by group held a place for every note; when most found one, the few left
            // out do not keep that room through the writing and the report.
            left_out.shrink_to_fit();
        }
        result_.report.cut = noted(cut);
        std::erase_if(voices, [](const PartVoice& v) { return v.size() == 0; });
        return voices;
    }

    // Each voice's music macro text, side by side, into the parts and the report; an error for
    // the first part longer than a part can hold.
    std::optional<ImportError> write_parts(const GridTune& tune, std::vector<PartVoice>& voices) {
        const std::size_t max_length = options_.max_part_length == 0
                                           ? std::numeric_limits<std::size_t>::max()
                                           : options_.max_part_length;
        workers_.run(voices.size(), [&](std::size_t v) {
            voices[v].text =
                voices[v].all
                    ? write_part(tune, voices[v].group->grid.notes, max_length)
                    : write_part(tune, voices[v].group->grid.notes, voices[v].notes, max_length);
        });
        ImportReport& report = result_.report;
        for (std::size_t part = 0; part < voices.size(); ++part) {
            PartVoice& v = voices[part];
            const Group& g = *v.group->group;
            if (!v.text) {
                std::string what = "needs more than " + std::to_string(options_.max_part_length) +
                                   " bytes of music macro text, more than a part can hold";
                return ImportError{part + 1,
                                   "part " + std::to_string(part + 1) + " (track " +
                                       std::to_string(g.track + 1) + ", channel " +
                                       std::to_string(g.channel + 1) + ") " + what,
                                   g.track, g.channel, what};
            }
            // A drum part plays each stroke of its chords; it took every note of its channel.
            const std::size_t plays = g.drums ? g.count - v.group->grid.doubled : v.size();
            report.parts.push_back(
                PartSource{part + 1, g.track, g.channel, v.voice + 1, plays, v.text->size()});
            report.written += g.drums ? g.count : v.size();
            result_.parts[part] = std::move(*v.text);
        }
        return std::nullopt;
    }

    // The notes left out in the order of their start, and the whole.
    // In the order of the reading first, by a mark for each note (an eighth of a byte); then by
    // start, stably, so that notes that start together keep the reading's order. A track's
    // notes come in the order they start, so the sort merges runs already in order.
    Imported finish() {
        std::vector<std::uint32_t>& left_out = by_group_;
        std::vector<bool> marked(midi_.notes.size());
        for (const std::uint32_t note : left_out) {
            marked[note] = true; // each note is left out once
        }
        std::size_t k = 0;
        for (std::uint32_t note = 0; note < marked.size(); ++note) {
            if (marked[note]) {
                left_out[k++] = note;
            }
        }
        std::stable_sort(left_out.begin(), left_out.end(), [&](std::uint32_t a, std::uint32_t b) {
            return midi_.notes[a].start < midi_.notes[b].start;
        });
        result_.report.left_out = std::move(left_out);
        return std::move(result_);
    }

private:
    Members members(const Group& g) const {
        return Members{runs_ ? nullptr : by_group_.data() + g.begin, g.begin, g.count};
    }

    NoteCount noted(const Tally& t) const {
        NoteCount c;
        c.count = t.count;
        c.most_steps = t.most_steps;
        if (t.first != NOT_PLACED) {
            c.first = place_(t.first);
        }
        return c;
    }

    // A group with parts and those that joined it on the grid, its notes onto its voices.
    void place_group(PartGroup& p) const {
        const Group& g = *p.group;
        if (!g.whole) {
            make_(g, p.grid);
        }
        const auto j = std::find_if(joins_.begin(), joins_.end(),
                                    [&](const auto& join) { return &groups_[join.first] == &g; });
        if (j != joins_.end() && !j->second.empty()) {
            std::vector<GroupGrid> grids(1 + j->second.size());
            grids[0] = std::move(p.grid);
            for (std::size_t k = 0; k < j->second.size(); ++k) {
                make_(groups_[j->second[k]], grids[k + 1]);
            }
            merge_grids(grids, p.grid);
        }
        const Allocation a = allocate(p.grid.notes, g.parts, steps_, options_.merge);
        const auto source = [&](std::size_t note) {
            if (p.grid.sources.empty()) {
                throw std::logic_error("a group given every voice it needs left a note out");
            }
            return p.grid.sources[note];
        };
        for (const auto& [note, cut_end] : a.cut_ends) {
            p.grid.notes[note].end = cut_end;
            p.cut.push_back(source(note));
        }
        std::vector<std::size_t> sizes(g.parts);
        for (std::size_t k = 0; k < p.grid.notes.size(); ++k) {
            if (a.voice[k] == NOT_PLACED) {
                p.left_out.push_back(source(k));
            } else {
                ++sizes[a.voice[k]];
            }
        }
        // Only the writing needs the group now, and it needs no sources: four bytes a note
        // let go before the voices' lines are made.
        std::vector<std::uint32_t>().swap(p.grid.sources);
        p.lines.resize(g.parts);
        if (g.parts == 1 && a.placed == p.grid.notes.size()) {
            p.one_line = true;
            return;
        }
        for (std::size_t v = 0; v < g.parts; ++v) {
            p.lines[v].reserve(sizes[v]);
        }
        for (std::size_t k = 0; k < p.grid.notes.size(); ++k) {
            if (a.voice[k] != NOT_PLACED) {
                p.lines[a.voice[k]].push_back(static_cast<std::uint32_t>(k));
            }
        }
    }

    const MidiReading& midi_;
    MidiReading* owned_;
    const ImportOptions& options_;
    const int steps_;
    const Grid grid_;
    const NotePlaces place_;
    Workers workers_;
    Imported result_;
    std::vector<Group> groups_;
    // The notes by group while the groups are worked on; the notes left out once gathered.
    std::vector<std::uint32_t> by_group_;
    bool runs_ = false; // each group a run of the reading, and no list by group
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> joins_;
    const GridMaker make_ = [this](const Group& g, GroupGrid& out) {
        make_grid(midi_, grid_, g.drums, members(g), out, nullptr);
    };
    // The same without the sources, for what the sharing of the parts counts.
    const GridMaker shape_ = [this](const Group& g, GroupGrid& out) {
        make_grid(midi_, grid_, g.drums, members(g), out, nullptr, false);
    };
};

} // namespace

NotePlaces::NotePlaces(const MidiReading& midi) : midi_(midi) {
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

double NotePlaces::span(std::int64_t ticks, std::uint32_t tempo) const {
    return static_cast<double>(ticks) * tempo / 1e6 / midi_.ticks_per_quarter;
}

double NotePlaces::seconds(std::int64_t tick) const {
    const auto it = std::upper_bound(marks_.begin(), marks_.end(), tick,
                                     [](std::int64_t t, const Mark& m) { return t < m.tick; });
    if (it == marks_.begin()) {
        return span(tick, MIDI_DEFAULT_TEMPO);
    }
    const Mark& m = *(it - 1);
    return m.seconds + span(tick - m.tick, m.tempo);
}

NotePlace NotePlaces::operator()(std::uint32_t note) const {
    const MidiNote& n = midi_.notes[note];
    return NotePlace{n.start, seconds(n.start), n.track, n.channel, n.pitch};
}

namespace {

std::variant<Imported, ImportError> run_import(const MidiReading& midi, MidiReading* owned,
                                               const ImportOptions& options) {
    Import import(midi, owned, options);
    import.group_notes();
    const std::int64_t end_step = import.grid_groups();
    import.share_parts_out();
    const GridTune tune = import.tune(end_step);
    std::vector<PartGroup> with_parts = import.place_voices();
    std::vector<PartVoice> voices = import.gather_voices(with_parts);
    if (std::optional<ImportError> error = import.write_parts(tune, voices)) {
        return *error;
    }
    return import.finish();
}

} // namespace

std::variant<Imported, ImportError> import_midi(const MidiReading& midi,
                                                const ImportOptions& options) {
    return run_import(midi, nullptr, options);
}

std::variant<Imported, ImportError> import_midi_releasing(MidiReading& midi,
                                                          const ImportOptions& options) {
    return run_import(midi, &midi, options);
}

} // namespace ogt::mml
