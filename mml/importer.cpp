#include "mml/importer.hpp"

#include "mml/dialect.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <numeric>
#include <queue>
#include <thread>
#include <utility>

namespace ogt::mml {

namespace {

constexpr std::int64_t NEVER = std::numeric_limits<std::int64_t>::min();
constexpr int FRESH_VOICE_COST = 1000; // dearer than any leap, so a used voice is taken first
constexpr std::uint32_t NOT_PLACED = 0xFFFFFFFF;
constexpr int MAX_METER_POWER = 16; // a denominator of 2^16: past it, no bar lines are drawn
// Below this many notes a file is imported on one thread.
constexpr std::size_t PARALLEL_FROM_NOTES = 50'000;

// Threads kept for one import when its notes are enough to pay for them: each phase hands
// its jobs out one index at a time, the calling thread working too. The first exception of a
// job is thrown again once the phase is over.
class Workers {
public:
    explicit Workers(std::size_t notes) {
        if (notes < PARALLEL_FROM_NOTES) {
            return;
        }
        const std::size_t count =
            std::min<std::size_t>(PART_COUNT, std::max(1U, std::thread::hardware_concurrency()));
        threads_.reserve(count);
        for (std::size_t t = 1; t < count; ++t) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (...) {
                break; // no thread to be had, or no memory for one: fewer do the same work
            }
        }
    }
    ~Workers() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
    }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void run(std::size_t n, const std::function<void(std::size_t)>& job) {
        if (threads_.empty() || n < 2) {
            for (std::size_t i = 0; i < n; ++i) {
                job(i);
            }
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            jobs_ = n;
            next_ = 0;
            busy_ = threads_.size();
            ++phase_;
        }
        wake_.notify_all();
        work(job, n);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [this] { return busy_ == 0; });
        job_ = nullptr;
        if (failure_) {
            std::exception_ptr f = std::exchange(failure_, nullptr);
            lock.unlock();
            std::rethrow_exception(f);
        }
    }

private:
    void serve() {
        std::uint64_t seen = 0;
        for (;;) {
            const std::function<void(std::size_t)>* job = nullptr;
            std::size_t n = 0;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || phase_ != seen; });
                if (stop_) {
                    return;
                }
                seen = phase_;
                job = job_;
                n = jobs_;
            }
            work(*job, n);
            const std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) {
                done_.notify_one();
            }
        }
    }
    void work(const std::function<void(std::size_t)>& job, std::size_t n) {
        for (std::size_t i = next_++; i < n; i = next_++) {
            try {
                job(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (!failure_) {
                    failure_ = std::current_exception();
                }
            }
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t jobs_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t busy_ = 0;
    std::uint64_t phase_ = 0;
    bool stop_ = false;
    std::exception_ptr failure_;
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

// The notes of one channel of one track on the grid, in order of start and, at one start,
// from the top; beside them the index of each in the reading.
struct Group {
    std::uint16_t track = 0;
    std::uint8_t channel = 0;
    std::vector<GridNote> notes;
    std::vector<std::uint32_t> sources;
    Tally moved;
    Tally lengthened;
    std::int64_t end = 0;
    std::size_t need = 0;  // voices it sounds at once
    std::size_t parts = 0; // voices it is given
    double mean_pitch = 0;
    std::vector<std::vector<std::uint32_t>> lines; // each voice's notes, as indices in `notes`
    std::vector<std::uint32_t> left_out;           // indices in the reading
    std::vector<std::uint32_t> cut;                // indices in the reading
    // The drum channel: every note struck (indices in the reading), as `notes` holds one
    // chord of strokes for the notes that start together; notes of keys without a stroke of
    // their own, by key; strokes struck twice at one step.
    bool drums = false;
    std::vector<std::uint32_t> struck;
    std::array<std::size_t, 128> struck_as_other{};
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
// one part holds them all.
void strike(Group& g) {
    g.drums = true;
    g.struck = g.sources;
    std::vector<GridNote> chords;
    std::vector<std::uint32_t> sources;
    for (std::size_t i = 0; i < g.notes.size();) {
        GridNote chord{g.notes[i].start, g.notes[i].end, g.notes[i].pitch, g.notes[i].volume, 0};
        std::size_t j = i;
        for (; j < g.notes.size() && g.notes[j].start == chord.start; ++j) {
            bool own = false;
            const auto bit = static_cast<std::uint8_t>(1U << stroke_index(g.notes[j].pitch, own));
            if (!own) {
                ++g.struck_as_other[g.notes[j].pitch];
            }
            if (chord.strokes & bit) {
                ++g.doubled;
            }
            chord.strokes |= bit;
            chord.end = std::max(chord.end, g.notes[j].end);
            chord.volume = std::max(chord.volume, g.notes[j].volume);
        }
        if (!chords.empty()) {
            chords.back().end = std::min(chords.back().end, chord.start);
        }
        chords.push_back(chord);
        sources.push_back(g.sources[i]);
        i = j;
    }
    g.notes = std::move(chords);
    g.sources = std::move(sources);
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

struct Voice {
    std::int64_t end = NEVER;
    int pitch = -1;                  // of its last note; -1 before it has one
    std::uint32_t last = NOT_PLACED; // that note's index in the group
};

int voice_cost(const Voice& v, int pitch) {
    return v.pitch < 0 ? FRESH_VOICE_COST : std::abs(v.pitch - pitch);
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

// Notes that start together (highest first) onto the free voices (at most eight): the
// assignment of least leap, over the subsets of the free voices. Gives per note its voice,
// or NOT_PLACED.
void assign_chord(const std::vector<GridNote>& notes, std::size_t first, std::size_t count,
                  const std::vector<Voice>& voices, const std::vector<std::uint32_t>& free,
                  std::vector<std::uint32_t>& out) {
    out.assign(count, NOT_PLACED);
    if (free.empty()) {
        return;
    }
    if (count == 1) {
        std::uint32_t best = free[0];
        int cost = std::numeric_limits<int>::max();
        for (const std::uint32_t v : free) {
            const int c = voice_cost(voices[v], notes[first].pitch);
            if (c < cost) {
                cost = c;
                best = v;
            }
        }
        out[0] = best;
        return;
    }
    const std::size_t f = free.size();
    std::array<std::uint32_t, PART_COUNT> kept{};
    const std::size_t m = kept_notes(count, f, kept);
    // cost[mask]: the least leap that puts the first popcount(mask) kept notes on the voices
    // of the mask; at a tie the lower note takes the later voice, so parts run top to bottom.
    constexpr int UNSET = std::numeric_limits<int>::max();
    std::array<int, 1U << PART_COUNT> cost{};
    std::array<std::uint8_t, 1U << PART_COUNT> via{};
    const std::size_t masks = std::size_t{1} << f;
    std::size_t best = 0;
    for (std::size_t mask = 1; mask < masks; ++mask) {
        const std::size_t placed = ONES[mask];
        cost[mask] = UNSET;
        if (placed > m) {
            continue;
        }
        const int pitch = notes[first + kept[placed - 1]].pitch;
        for (std::size_t v = f; v-- > 0;) {
            const std::size_t bit = std::size_t{1} << v;
            if ((mask & bit) == 0 || cost[mask ^ bit] == UNSET) {
                continue;
            }
            const int c = cost[mask ^ bit] + voice_cost(voices[free[v]], pitch);
            if (c < cost[mask]) {
                cost[mask] = c;
                via[mask] = static_cast<std::uint8_t>(v);
            }
        }
        if (placed == m && (best == 0 || cost[mask] < cost[best])) {
            best = mask;
        }
    }
    for (std::size_t i = m; i-- > 0;) {
        const std::size_t v = via[best];
        out[kept[i]] = free[v];
        best &= ~(std::size_t{1} << v);
    }
}

Allocation allocate(const std::vector<GridNote>& notes, std::size_t voices_given, bool merge) {
    Allocation a;
    a.voice.assign(notes.size(), NOT_PLACED);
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
                    a.cut_ends.emplace_back(voices[v].last, start);
                }
            }
            if (v == NOT_PLACED) {
                continue;
            }
            a.voice[i + k] = v;
            ++a.placed;
            voices[v] = Voice{notes[i + k].end, pitch, static_cast<std::uint32_t>(i + k)};
        }
        i = j;
    }
    return a;
}

// Shares `parts` out among the groups, a part at a time to the group where it places the
// most notes; every group first gets the voices it needs when they all fit.
void share_parts(std::vector<Group>& groups, std::size_t parts, Workers& workers) {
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
    workers.run(groups.size(), [&](std::size_t g) {
        placed[g].push_back(0);
        for (std::size_t k = 1; k <= std::min(groups[g].need, parts); ++k) {
            placed[g].push_back(k == groups[g].need ? groups[g].notes.size()
                                                    : placed_with(groups[g].notes, k));
        }
    });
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
// The drum channel neither joins nor is joined.
void join_partless(std::vector<Group>& groups) {
    for (Group& g : groups) {
        // The drum channel keeps to a part of its own: its strokes are not notes to cut.
        if (g.parts != 0 || g.notes.empty() || g.drums) {
            continue;
        }
        Group* nearest = nullptr;
        for (Group& h : groups) {
            if (h.parts != 0 && !h.drums &&
                (nearest == nullptr || std::abs(h.mean_pitch - g.mean_pitch) <
                                           std::abs(nearest->mean_pitch - g.mean_pitch))) {
                nearest = &h;
            }
        }
        if (nearest == nullptr) {
            continue;
        }
        // Both in the order of start and, at one start, from the top: merged in that order.
        const auto before = [](const GridNote& a, const GridNote& b) {
            return a.start != b.start ? a.start < b.start : a.pitch > b.pitch;
        };
        std::vector<GridNote> notes;
        std::vector<std::uint32_t> sources;
        notes.reserve(nearest->notes.size() + g.notes.size());
        sources.reserve(notes.capacity());
        for (std::size_t a = 0, b = 0; a < nearest->notes.size() || b < g.notes.size();) {
            const bool theirs = b < g.notes.size() && (a == nearest->notes.size() ||
                                                       before(g.notes[b], nearest->notes[a]));
            notes.push_back(theirs ? g.notes[b] : nearest->notes[a]);
            sources.push_back(theirs ? g.sources[b++] : nearest->sources[a++]);
        }
        nearest->notes = std::move(notes);
        nearest->sources = std::move(sources);
        g.notes.clear();
        g.sources.clear();
    }
}

void tally(Tally& t, std::uint32_t source, double steps_off) {
    if (t.count++ == 0) {
        t.first = source; // a group's notes come in the order they start
    }
    t.most_steps = std::max(t.most_steps, steps_off);
}

// Puts the notes (and their sources beside them) in order of start and each run of notes
// that start together from the highest, keeping the order of notes of one pitch.
void order_chords(std::vector<GridNote>& notes, std::vector<std::uint32_t>& sources) {
    const auto reorder = [&](std::size_t from, std::size_t to, const auto& before) {
        std::vector<std::uint32_t> order(to - from);
        std::iota(order.begin(), order.end(), static_cast<std::uint32_t>(from));
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return before(notes[a], notes[b]);
        });
        std::vector<GridNote> n(order.size());
        std::vector<std::uint32_t> s(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            n[k] = notes[order[k]];
            s[k] = sources[order[k]];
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
                    std::swap(sources[m], sources[m - 1]);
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

    // Each note rounded once, from its own ticks; grouped by track and channel.
    std::vector<Group> groups;
    {
        std::vector<std::uint32_t> group_of(midi.track_count * MIDI_CHANNELS, NOT_PLACED);
        std::vector<std::uint32_t> note_group(midi.notes.size());
        std::vector<std::size_t> sizes;
        for (std::uint32_t i = 0; i < midi.notes.size(); ++i) {
            const MidiNote& n = midi.notes[i];
            std::uint32_t& g = group_of[std::size_t{n.track} * MIDI_CHANNELS + n.channel];
            if (g == NOT_PLACED) {
                g = static_cast<std::uint32_t>(groups.size());
                groups.emplace_back();
                groups.back().track = n.track;
                groups.back().channel = n.channel;
                sizes.push_back(0);
            }
            note_group[i] = g;
            ++sizes[g];
        }
        for (std::size_t g = 0; g < groups.size(); ++g) {
            groups[g].sources.reserve(sizes[g]);
        }
        for (std::uint32_t i = 0; i < midi.notes.size(); ++i) {
            groups[note_group[i]].sources.push_back(i);
        }
    }
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return a.track != b.track ? a.track < b.track : a.channel < b.channel;
    });
    Workers workers(midi.notes.size());
    workers.run(groups.size(), [&](std::size_t i) {
        Group& g = groups[i];
        g.notes.reserve(g.sources.size());
        double sum = 0;
        for (const std::uint32_t source : g.sources) {
            const MidiNote& n = midi.notes[source];
            GridNote q{grid.step(n.start), grid.step(n.end), n.pitch,
                       static_cast<std::uint8_t>(volume_of(n.velocity))};
            const std::int64_t off = std::max(grid.off(n.start, q.start), grid.off(n.end, q.end));
            if (q.end <= q.start) {
                q.end = q.start + 1;
                tally(g.lengthened, source, grid.steps(off));
            } else if (grid.moved(off)) {
                tally(g.moved, source, grid.steps(off));
            }
            g.end = std::max(g.end, q.end);
            sum += q.pitch;
            g.notes.push_back(q);
        }
        // A track's notes come in the order they start, and rounding keeps that order: then
        // only the notes that start together are put in order, highest first.
        order_chords(g.notes, g.sources);
        if (g.channel == MIDI_DRUM_CHANNEL) {
            strike(g);
        }
        g.need = voices_needed(g.notes);
        g.mean_pitch = g.notes.empty() ? 0 : sum / static_cast<double>(g.notes.size());
    });
    std::int64_t end = grid.step(midi.end_tick);
    const auto earlier = [&](std::uint32_t a, std::uint32_t b) {
        return b == NOT_PLACED || (a != NOT_PLACED && std::make_pair(midi.notes[a].start, a) <
                                                          std::make_pair(midi.notes[b].start, b));
    };
    Tally moved;
    Tally lengthened;
    for (const Group& g : groups) {
        end = std::max(end, g.end);
        for (auto [into, from] :
             {std::pair{&moved, &g.moved}, std::pair{&lengthened, &g.lengthened}}) {
            into->count += from->count;
            into->most_steps = std::max(into->most_steps, from->most_steps);
            if (earlier(from->first, into->first)) {
                into->first = from->first;
            }
        }
    }
    const auto noted = [&](const Tally& t) {
        NoteCount c;
        c.count = t.count;
        c.most_steps = t.most_steps;
        if (t.first != NOT_PLACED) {
            c.first = place(t.first);
        }
        return c;
    };
    report.moved = noted(moved);
    report.lengthened = noted(lengthened);
    std::array<std::size_t, 128> struck_as{};
    for (const Group& g : groups) {
        for (std::size_t key = 0; key < struck_as.size(); ++key) {
            struck_as[key] += g.struck_as_other[key];
        }
        report.drums_doubled += g.doubled;
    }
    for (std::size_t key = 0; key < struck_as.size(); ++key) {
        if (struck_as[key] != 0) {
            bool own = false;
            const char letter = STROKES[stroke_index(static_cast<int>(key), own)].letter;
            report.drums_struck_as.push_back(
                DrumKey{static_cast<std::uint8_t>(key), letter, struck_as[key]});
        }
    }

    share_parts(groups, part_limit, workers);
    if (options.merge) {
        join_partless(groups);
    }
    for (const Group& g : groups) {
        if (g.parts == 0 && !g.notes.empty()) {
            report.groups_left_out.push_back(
                GroupLeftOut{g.track, g.channel, g.drums ? g.struck.size() : g.notes.size()});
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

    // Each group's notes onto its voices, then each voice's text, side by side.
    workers.run(groups.size(), [&](std::size_t i) {
        Group& g = groups[i];
        Allocation a;
        if (g.parts != 0) {
            a = allocate(g.notes, g.parts, options.merge);
        }
        for (const auto& [note, end] : a.cut_ends) {
            g.notes[note].end = end;
            g.cut.push_back(g.sources[note]);
        }
        g.lines.resize(g.parts);
        std::vector<std::size_t> sizes(g.parts);
        for (std::size_t k = 0; k < g.notes.size(); ++k) {
            if (g.parts != 0 && a.voice[k] != NOT_PLACED) {
                ++sizes[a.voice[k]];
            }
        }
        for (std::size_t v = 0; v < g.parts; ++v) {
            g.lines[v].reserve(sizes[v]);
        }
        for (std::size_t k = 0; k < g.notes.size(); ++k) {
            if (g.parts == 0 || a.voice[k] == NOT_PLACED) {
                g.left_out.push_back(g.sources[k]);
            } else {
                g.lines[a.voice[k]].push_back(static_cast<std::uint32_t>(k));
            }
        }
        if (g.drums && g.parts == 0) {
            g.left_out = g.struck; // every note, not only the first of each chord
        }
    });
    struct Voice {
        const Group* group;
        std::uint32_t voice;
        std::vector<std::uint32_t> notes; // in the group's notes
        std::optional<std::string> text;
    };
    std::vector<Voice> voices;
    std::vector<std::uint32_t> left_out;
    Tally cut;
    for (Group& g : groups) {
        for (std::uint32_t v = 0; v < g.parts; ++v) {
            voices.push_back(Voice{&g, v, std::move(g.lines[v]), std::nullopt});
        }
        for (const std::uint32_t c : g.cut) {
            ++cut.count;
            if (earlier(c, cut.first)) {
                cut.first = c;
            }
        }
        left_out.insert(left_out.end(), g.left_out.begin(), g.left_out.end());
    }
    report.cut = noted(cut);
    std::erase_if(voices, [](const Voice& v) { return v.notes.empty(); });
    const std::size_t max_length = options.max_part_length == 0
                                       ? std::numeric_limits<std::size_t>::max()
                                       : options.max_part_length;
    workers.run(voices.size(), [&](std::size_t v) {
        voices[v].text = write_part(tune, voices[v].group->notes, voices[v].notes, max_length);
    });
    for (std::size_t part = 0; part < voices.size(); ++part) {
        Voice& v = voices[part];
        const Group& g = *v.group;
        if (!v.text) {
            return ImportError{part + 1,
                               "part " + std::to_string(part + 1) + " (track " +
                                   std::to_string(g.track + 1) + ", channel " +
                                   std::to_string(g.channel + 1) + ") needs more than " +
                                   std::to_string(options.max_part_length) +
                                   " bytes of music macro text, more than a part can hold"};
        }
        // A drum part plays each stroke of its chords; it took every note of its channel.
        const std::size_t plays = g.drums ? g.struck.size() - g.doubled : v.notes.size();
        report.parts.push_back(
            PartSource{part + 1, g.track, g.channel, v.voice + 1, plays, v.text->size()});
        report.written += g.drums ? g.struck.size() : v.notes.size();
        result.parts[part] = std::move(*v.text);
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
