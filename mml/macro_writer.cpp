#include "mml/macro_writer.hpp"

#include "mml/dialect.hpp"
#include "mml/macro_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <limits>

namespace ogt::mml {

namespace {

constexpr int MAX_DOTS = 2;
constexpr int MAX_OVERHEAD = 4; // the text between two terms of one note: "&" and its spelling

int digits(std::int64_t v) {
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// The lengths the dialect can write on a grid, and for every run of steps shorter than two
// whole notes the cheapest sum of them: a coin change over the lengths, in characters.
class Lengths {
public:
    struct Term {
        std::int64_t steps = 0;
        int n = 0; // 1/n of a whole note
        int dots = 0;
        std::string text; // as written behind a letter, the default length left out
    };

    Lengths(int grid, int default_length) : grid_(grid), default_(default_length) {
        // The lengths 1/n that divide the grid, with up to two dots: on the default grid the
        // plain lengths to 1/64 and the triplet ones to 1/192, nothing a musician would not
        // write. One spelling per length in steps, the cheapest: fewest characters, then
        // fewest dots.
        std::vector<Term> by_steps(2 * static_cast<std::size_t>(grid));
        for (int n = 1; n <= std::min(grid, MAX_LENGTH); ++n) {
            if (grid % n != 0) {
                continue;
            }
            for (int dots = 0; dots <= MAX_DOTS; ++dots) {
                // n dotted `dots` times is 2^(dots+1) - 1 parts of n * 2^dots in the whole.
                const std::int64_t parts = (std::int64_t{2} << dots) - 1;
                const std::int64_t whole_parts = std::int64_t{n} << dots;
                if ((std::int64_t{grid} * parts) % whole_parts != 0) {
                    continue;
                }
                const std::int64_t steps = std::int64_t{grid} * parts / whole_parts;
                if (steps >= static_cast<std::int64_t>(by_steps.size())) {
                    continue;
                }
                std::string text = n == default_ ? "" : std::to_string(n);
                text.append(static_cast<std::size_t>(dots), letter_of(Command::dot));
                Term& t = by_steps[static_cast<std::size_t>(steps)];
                if (t.steps == 0 || text.size() < t.text.size() ||
                    (text.size() == t.text.size() && dots < t.dots)) {
                    t = Term{steps, n, dots, std::move(text)};
                }
            }
        }
        for (auto it = by_steps.rbegin(); it != by_steps.rend(); ++it) {
            if (it->steps != 0) {
                terms_.push_back(std::move(*it)); // longest first
            }
        }
        whole_ = whole_term();
    }

    // Calls `put(term)` for each term of a run of `steps`, longest first; `overhead` is the
    // text that joins two terms.
    template <class Put> void split(std::int64_t steps, int overhead, Put&& put) {
        overhead = std::clamp(overhead, 1, MAX_OVERHEAD);
        while (steps >= 2 * static_cast<std::int64_t>(grid_)) {
            put(terms_[whole_]);
            steps -= grid_;
        }
        const std::vector<Run>& runs = table(overhead);
        // Left uninitialised: clearing it would cost more than the rest of a short split.
        std::array<std::uint16_t, PICKED> picked;
        std::size_t count = 0;
        while (steps > 0) {
            const std::uint16_t t = runs[static_cast<std::size_t>(steps)].choice;
            if (count < picked.size()) {
                picked[count++] = t;
            } else {
                put(terms_[t]); // more terms than any useful grid needs
            }
            steps -= terms_[t].steps;
        }
        // Longest first: the terms are held longest first, so by their index.
        for (std::size_t i = 1; i < count; ++i) {
            for (std::size_t j = i; j > 0 && picked[j] < picked[j - 1]; --j) {
                std::swap(picked[j], picked[j - 1]);
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            put(terms_[picked[i]]);
        }
    }

    // The characters split() writes for a run of `steps`, `overhead` between two terms.
    std::int64_t text_size(std::int64_t steps, int overhead) {
        const std::int64_t wholes = peeled_wholes(steps);
        const Run& run = table(overhead)[static_cast<std::size_t>(steps - wholes * grid_)];
        return wholes * static_cast<std::int64_t>(terms_[whole_].text.size()) + run.text +
               (wholes + run.terms - 1) * overhead;
    }

    // The steps of the last term split() puts for a run of `steps`.
    std::int64_t last_term(std::int64_t steps, int overhead) {
        const std::int64_t wholes = peeled_wholes(steps);
        return terms_[table(overhead)[static_cast<std::size_t>(steps - wholes * grid_)].last].steps;
    }

private:
    // How split() writes a run shorter than two whole notes: its first term, and of them all
    // the one put last, how many and their text.
    struct Run {
        std::uint16_t choice = 0;
        std::uint16_t last = 0;
        std::int32_t terms = 0;
        std::int64_t text = 0;
    };
    // Terms split() puts in order, longest first; any more it puts as they come, before them.
    static constexpr std::size_t PICKED = 64;

    // The whole notes split() peels off a run before it takes the table.
    std::int64_t peeled_wholes(std::int64_t steps) const {
        const std::int64_t twice = 2 * static_cast<std::int64_t>(grid_);
        return steps < twice ? 0 : (steps - twice) / grid_ + 1;
    }

    std::size_t whole_term() const {
        for (std::size_t i = 0; i < terms_.size(); ++i) {
            if (terms_[i].steps == grid_) {
                return i;
            }
        }
        return 0; // unreachable: n = 1 is a whole note on every grid
    }

    const std::vector<Run>& table(int overhead) {
        overhead = std::clamp(overhead, 1, MAX_OVERHEAD);
        std::vector<Run>& runs = tables_[static_cast<std::size_t>(overhead - 1)];
        if (runs.empty()) [[unlikely]] {
            make_table(runs, overhead);
        }
        return runs;
    }

    [[gnu::noinline]] void make_table(std::vector<Run>& runs, int overhead) {
        const std::size_t size = 2 * static_cast<std::size_t>(grid_);
        std::vector<int> cost(size, std::numeric_limits<int>::max());
        runs.assign(size, Run{});
        cost[0] = -overhead; // so that one term costs its own text alone
        for (std::size_t r = 1; r < size; ++r) {
            // Longest terms first, and only a strictly cheaper one replaces: fewer terms win ties.
            Run& run = runs[r];
            for (std::size_t t = 0; t < terms_.size(); ++t) {
                const auto steps = static_cast<std::size_t>(terms_[t].steps);
                if (steps > r || cost[r - steps] == std::numeric_limits<int>::max()) {
                    continue;
                }
                const int c = cost[r - steps] + overhead + static_cast<int>(terms_[t].text.size());
                if (c < cost[r]) {
                    cost[r] = c;
                    run.choice = static_cast<std::uint16_t>(t);
                }
            }
            const Run& rest = runs[r - static_cast<std::size_t>(terms_[run.choice].steps)];
            run.terms = rest.terms + 1;
            run.text = rest.text + static_cast<std::int64_t>(terms_[run.choice].text.size());
            run.last = std::max(run.choice, rest.last);
            if (static_cast<std::size_t>(run.terms) > PICKED) {
                // Past the terms split() sorts: the shortest of the first it takes.
                run.last = 0;
                std::size_t left = r;
                for (std::size_t k = 0; k < PICKED; ++k) {
                    run.last = std::max(run.last, runs[left].choice);
                    left -= static_cast<std::size_t>(terms_[runs[left].choice].steps);
                }
            }
        }
    }

    int grid_;
    int default_;
    std::vector<Term> terms_;
    std::size_t whole_ = 0;
    std::array<std::vector<Run>, MAX_OVERHEAD> tables_;
};

// How a note is written: an octave, a letter and its accidentals; or the drum strokes of a
// stroke or a chord of them, with no octave.
// Four bytes: a part's notes are all spelled before it is written.
struct Spelling {
    Spelling() = default;
    Spelling(int octave_number, char note_letter, int accidental_count)
        : octave(static_cast<std::int8_t>(octave_number)), letter(note_letter),
          accidentals(static_cast<std::int8_t>(accidental_count)) {}

    std::int8_t octave = DEFAULT_OCTAVE;
    char letter = 'c';
    std::int8_t accidentals = 0; // + for each sharp, - for each flat
    std::uint8_t strokes = 0;    // bit i for STROKES[i]

    int stroke_count() const { return std::popcount(static_cast<unsigned>(strokes)); }
    int size() const {
        if (strokes != 0) {
            return stroke_count() == 1 ? 1 : 2 + stroke_count();
        }
        return 1 + std::abs(accidentals);
    }
};

// The letter of each semitone above C and whether it takes a sharp, from the dialect's notes.
struct NoteNames {
    std::array<char, 12> letter{};
    std::array<int, 12> sharp{};
};
constexpr NoteNames note_names() {
    NoteNames names;
    std::array<bool, 12> natural{};
    for (const DialectRow& row : DIALECT) {
        if (row.command == Command::note) {
            for (const char c : row.letters) {
                names.letter[static_cast<std::size_t>(semitone_of(c))] = c;
                natural[static_cast<std::size_t>(semitone_of(c))] = true;
            }
        }
    }
    for (std::size_t s = 1; s < 12; ++s) {
        if (!natural[s]) {
            names.letter[s] = names.letter[s - 1];
            names.sharp[s] = 1;
        }
    }
    return names;
}
constexpr NoteNames NOTE_NAMES = note_names();

// The plain spelling, and where one exists the one in the octave next to it: "b+" below a C,
// "c-" above a B, which can save an octave change.
std::array<Spelling, 2> spellings(int pitch, int& count) {
    const char c = NOTE_NAMES.letter[0];
    const char b = NOTE_NAMES.letter[11];
    std::array<Spelling, 2> s{};
    if (pitch < 12) {
        // Below o0 c: the dialect's octaves stop at 0, its flats do not.
        s[0] = Spelling{0, c, pitch - 12};
        count = 1;
        return s;
    }
    const int octave = pitch / 12 - 1;
    const auto semitone = static_cast<std::size_t>(pitch % 12);
    s[0] = Spelling{octave, NOTE_NAMES.letter[semitone], NOTE_NAMES.sharp[semitone]};
    count = 1;
    if (semitone == 0) {
        s[count++] = Spelling{octave - 1, b, 1};
    } else if (semitone == 11 && octave < OCTAVE_RANGE.high) {
        s[count++] = Spelling{octave + 1, c, -1};
    }
    return s;
}

// Characters to go from octave `from` to `to`: ">" or "<" for one step, "oN" for more.
int octave_move_size(int from, int to) {
    const int d = std::abs(from - to);
    return d == 0 ? 0 : d == 1 ? 1 : 1 + digits(to);
}

// The spelling of every note that keeps the octave commands shortest: a shortest path over
// the (at most two) spellings of each note.
template <class Notes> std::vector<Spelling> choose_spellings(const Notes& notes) {
    std::vector<Spelling> chosen(notes.size());
    std::vector<std::uint8_t> from(notes.size() * 2); // the best spelling before, per spelling
    std::array<Spelling, 2> prev{};
    int prev_count = 0; // 0 until the first note that is not a stroke
    std::array<long, 2> prev_cost{};
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].strokes != 0) {
            // Strokes have no octave: the octave in force passes them by.
            chosen[i].strokes = notes[i].strokes;
            from[i * 2] = 0;
            from[i * 2 + 1] = 1;
            continue;
        }
        int count = 0;
        const std::array<Spelling, 2> here = spellings(notes[i].pitch, count);
        std::array<long, 2> cost{std::numeric_limits<long>::max(),
                                 std::numeric_limits<long>::max()};
        for (int k = 0; k < count; ++k) {
            const auto kk = static_cast<std::size_t>(k);
            if (prev_count == 0) {
                cost[kk] = here[kk].size();
            }
            for (int j = 0; j < prev_count; ++j) {
                const auto jj = static_cast<std::size_t>(j);
                const long c = prev_cost[jj] + octave_move_size(prev[jj].octave, here[kk].octave) +
                               here[kk].size();
                if (c < cost[kk]) {
                    cost[kk] = c;
                    from[i * 2 + kk] = static_cast<std::uint8_t>(j);
                }
            }
        }
        prev = here;
        prev_count = count;
        prev_cost = cost;
    }
    std::size_t k = prev_count > 1 && prev_cost[1] < prev_cost[0] ? 1 : 0;
    for (std::size_t i = notes.size(); i-- > 0;) {
        if (notes[i].strokes == 0) {
            int count = 0;
            chosen[i] = spellings(notes[i].pitch, count)[k];
        }
        k = from[i * 2 + k];
    }
    return chosen;
}

// The octave of the first note that is not a stroke, or nullopt.
template <class Notes>
std::optional<int> first_octave(const Notes& notes, const std::vector<Spelling>& spelling) {
    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i].strokes == 0) {
            return spelling[i].octave;
        }
    }
    return std::nullopt;
}

// The steps where something is marked in every part: bar lines and tempo changes.
class Marks {
public:
    explicit Marks(const GridTune& tune) : tune_(tune) {}

    bool tempo_at(std::int64_t step, int& tempo) {
        while (tempo_ < tune_.tempos.size() && tune_.tempos[tempo_].step < step) {
            ++tempo_;
        }
        if (tempo_ < tune_.tempos.size() && tune_.tempos[tempo_].step == step) {
            tempo = tune_.tempos[tempo_].quarters_per_minute;
            return true;
        }
        return false;
    }

    // The first mark after `step`, or the tune's end.
    std::int64_t next_after(std::int64_t step) {
        std::int64_t next = tune_.end;
        while (tempo_ < tune_.tempos.size() && tune_.tempos[tempo_].step <= step) {
            ++tempo_;
        }
        if (tempo_ < tune_.tempos.size()) {
            next = std::min(next, tune_.tempos[tempo_].step);
        }
        return std::min(next, next_bar_after(step));
    }

    bool bar_at(std::int64_t step) { return step > 0 && next_bar_after(step - 1) == step; }

private:
    // Asked mostly for rising steps: the last answer holds for every step between the one
    // asked and the bar line given.
    std::int64_t next_bar_after(std::int64_t step) {
        if (step >= asked_ && step < bar_) {
            return bar_;
        }
        asked_ = step;
        bar_ = compute_next_bar_after(step);
        return bar_;
    }

    std::int64_t compute_next_bar_after(std::int64_t step) {
        while (meter_ + 1 < tune_.meters.size() && tune_.meters[meter_ + 1].step <= step) {
            ++meter_;
        }
        if (tune_.meters.empty()) {
            return tune_.end;
        }
        const GridMeter& m = tune_.meters[meter_];
        const std::int64_t limit =
            meter_ + 1 < tune_.meters.size() ? tune_.meters[meter_ + 1].step : tune_.end;
        if (m.bar_steps_num == 0) {
            return limit;
        }
        // Bar k starts at m.step + round(k * num / den); the first k whose start lies beyond.
        const std::int64_t num = m.bar_steps_num;
        const std::int64_t den = m.bar_steps_den;
        std::int64_t k = std::max<std::int64_t>(1, (step - m.step) * den / num);
        const auto bar = [&](std::int64_t i) { return m.step + (2 * i * num + den) / (2 * den); };
        while (k > 1 && bar(k - 1) > step) {
            --k;
        }
        while (bar(k) <= step) {
            ++k;
        }
        return std::min(bar(k), limit);
    }

    const GridTune& tune_;
    std::size_t tempo_ = 0;
    std::size_t meter_ = 0;
    std::int64_t asked_ = 1;
    std::int64_t bar_ = 0; // nothing asked yet: no step lies in [asked_, bar_)
};

class TooLong {};

// The text as it grows, given up once it passes the limit.
class Text {
public:
    // `expected`: room to hold at first, so that the text seldom grows by copies.
    Text(std::size_t limit, std::size_t expected) : limit_(limit) {
        text_.reserve(std::min(limit, expected));
    }
    void put(char c) { text_.push_back(c); }
    void put(std::string_view s) { text_.append(s); }
    void number(std::int64_t v) {
        std::array<char, 24> digits{};
        std::size_t n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n-- > 0) {
            text_.push_back(digits[n]);
        }
    }
    // Called once a length is written: the text passes the limit by one length at most.
    void check() const {
        if (text_.size() > limit_) {
            throw TooLong{};
        }
    }
    std::string take() { return std::move(text_); }

private:
    std::size_t limit_;
    std::string text_;
};

// How each note is written: the gate in force for it (1 to 8) and the step its written length
// ends at. A note sounds to its end with the gate at 8; under a smaller gate it is written on
// over the silence after it, to the next note's start or to its own value, and the player's
// gate ends it where it ended.
struct Gated {
    static constexpr std::uint8_t GATE = 0x0F;
    static constexpr std::uint8_t TO_NEXT = 0x10; // written to the next note's start
};

// A part's notes all at the gate of 8, as a player starts.
template <class Notes> struct Ungated {
    const Notes& notes;
    int gate(std::size_t) const { return DEFAULT_GATE; }
    std::int64_t written_end(std::size_t i, std::int64_t) const { return notes[i].end; }
};

// The written end of note `i` under a code of Gated: its value, `8 / gate` times what sounds.
template <class Notes>
std::int64_t end_as_written(const Notes& notes, std::size_t i, std::uint8_t code,
                            std::int64_t next_start) {
    const GridNote& n = notes[i];
    const int gate = code & Gated::GATE;
    if (gate == DEFAULT_GATE) {
        return n.end;
    }
    if (code & Gated::TO_NEXT) {
        return next_start;
    }
    return n.start + (n.end - n.start) * DEFAULT_GATE / gate;
}

template <class Notes> struct Planned {
    const Notes& notes;
    const std::vector<std::uint8_t>& codes;
    int gate(std::size_t i) const { return codes[i] & Gated::GATE; }
    std::int64_t written_end(std::size_t i, std::int64_t next_start) const {
        return end_as_written(notes, i, codes[i], next_start);
    }
};

// One walk over the part from its start to the tune's end, handing `out` each mark and each
// piece of a note or rest between two marks: in the first pass to count the lengths, in the
// second to write.
template <class Notes, class Plan, class Out>
void walk(const GridTune& tune, const Notes& notes, const std::vector<Spelling>& spelling,
          const Plan& plan, Out& out) {
    Marks marks(tune);
    std::int64_t pos = 0;
    std::size_t next = 0;
    int octave = first_octave(notes, spelling).value_or(DEFAULT_OCTAVE);
    int volume = notes.empty() ? DEFAULT_VOLUME : notes[0].volume;
    int gate = notes.empty() ? DEFAULT_GATE : plan.gate(0); // the head sets the first
    bool sounding = false; // a note is tied on across the mark at pos
    const Spelling* spelled = nullptr;
    std::int64_t written = 0; // where the note sounding is written to
    while (pos < tune.end) {
        if (marks.bar_at(pos)) {
            out.blank();
        }
        int tempo = 0;
        if (pos > 0 && marks.tempo_at(pos, tempo)) {
            out.tempo(tempo);
        }
        std::int64_t until = 0;
        if (sounding) {
            until = written;
        } else if (next < notes.size() && notes[next].start == pos) {
            const GridNote& note = notes[next];
            spelled = &spelling[next];
            if (note.volume != volume) {
                volume = note.volume;
                out.volume(volume);
            }
            if (plan.gate(next) != gate) {
                gate = plan.gate(next);
                out.gate(gate);
            }
            if (spelled->strokes == 0) {
                out.octave(octave, spelled->octave);
                octave = spelled->octave;
            }
            written =
                plan.written_end(next, next + 1 < notes.size() ? notes[next + 1].start : tune.end);
            ++next;
            until = written;
            sounding = true;
        } else {
            until = next < notes.size() ? notes[next].start : tune.end;
        }
        const std::int64_t piece_end = std::min(until, marks.next_after(pos));
        if (sounding) {
            out.note(*spelled, piece_end - pos, piece_end < until);
            sounding = piece_end < until;
        } else {
            out.rest(piece_end - pos);
        }
        pos = piece_end;
    }
}

// The first pass: how often each run of steps is written, by the text that joins its terms.
class CountOut {
public:
    CountOut(int grid, std::size_t limit) : grid_(grid), limit_(limit) {
        for (auto& h : runs_) {
            h.assign(2 * static_cast<std::size_t>(grid), 0);
        }
    }
    void blank() {}
    void tempo(int) {}
    void volume(int) {}
    void gate(int) {}
    void octave(int, int) {}
    void note(const Spelling& s, std::int64_t steps, bool) { add(steps, 1 + s.size()); }
    void rest(std::int64_t steps) { add(steps, 1); }

    // Uses of each length 1/n, the runs split as the second pass will split them.
    std::array<std::size_t, MAX_LENGTH + 1> uses(Lengths& lengths) const {
        std::array<std::size_t, MAX_LENGTH + 1> uses{};
        uses[1] = wholes_;
        for (std::size_t o = 0; o < runs_.size(); ++o) {
            for (std::size_t r = 1; r < runs_[o].size(); ++r) {
                if (runs_[o][r] != 0) {
                    lengths.split(static_cast<std::int64_t>(r), static_cast<int>(o) + 1,
                                  [&](const Lengths::Term& t) {
                                      uses[static_cast<std::size_t>(t.n)] += runs_[o][r];
                                  });
                }
            }
        }
        return uses;
    }

private:
    void add(std::int64_t steps, int overhead) {
        const std::int64_t twice = 2 * static_cast<std::int64_t>(grid_);
        if (steps >= twice) {
            // Split peels whole notes down to below two of them.
            const std::int64_t wholes = (steps - twice) / grid_ + 1;
            wholes_ += static_cast<std::size_t>(wholes);
            steps -= wholes * grid_;
        }
        ++runs_[static_cast<std::size_t>(std::clamp(overhead, 1, MAX_OVERHEAD) - 1)]
               [static_cast<std::size_t>(steps)];
        // Every piece and every whole note takes a byte of the text at least: a part that
        // cannot fit is given up before it is walked to its end.
        if (++pieces_ + wholes_ > limit_) {
            throw TooLong{};
        }
    }

    int grid_;
    std::size_t limit_;
    std::size_t wholes_ = 0;
    std::size_t pieces_ = 0;
    std::array<std::vector<std::size_t>, MAX_OVERHEAD> runs_;
};

struct WriteOut {
    Text& text;
    Lengths& lengths;
    void blank() { text.put(' '); }
    void tempo(int t) {
        text.put(letter_of(Command::tempo));
        text.number(t);
    }
    void volume(int v) {
        text.put(letter_of(Command::volume));
        text.number(v);
    }
    void gate(int g) {
        text.put(letter_of(Command::gate));
        text.number(g);
    }
    void octave(int from, int to) {
        const int d = std::abs(from - to);
        if (d == 1) {
            text.put(letter_of(to > from ? Command::octave_up : Command::octave_down));
        } else if (d > 1) {
            text.put(letter_of(Command::octave));
            text.number(to);
        }
    }
    void spell(const Spelling& s) {
        if (s.strokes != 0) {
            const bool chord = s.stroke_count() > 1;
            if (chord) {
                text.put(letter_of(Command::chord_open));
            }
            for (std::size_t i = 0; i < STROKES.size(); ++i) {
                if (s.strokes & (1U << i)) {
                    text.put(STROKES[i].letter);
                }
            }
            if (chord) {
                text.put(letter_of(Command::chord_close));
            }
            return;
        }
        text.put(s.letter);
        const char sign = letter_of(s.accidentals > 0 ? Command::sharp : Command::flat);
        for (int i = 0; i < std::abs(s.accidentals); ++i) {
            text.put(sign);
        }
    }
    void note(const Spelling& s, std::int64_t steps, bool tied_on) {
        bool first = true;
        lengths.split(steps, 1 + s.size(), [&](const Lengths::Term& t) {
            if (!first) {
                text.put(letter_of(Command::tie));
            }
            first = false;
            spell(s);
            text.put(t.text);
            text.check();
        });
        if (tied_on) {
            text.put(letter_of(Command::tie));
        }
    }
    void rest(std::int64_t steps) {
        lengths.split(steps, 1, [&](const Lengths::Term& t) {
            text.put(letter_of(Command::rest));
            text.put(t.text);
            text.check();
        });
    }
};

// Whether a note whose last term is written from `last_start` for `last` steps ends at `end`
// under gate `gate` as the player ends it: the gate's eighths of the last term in ticks,
// rounded half up, and a tick at least.
bool ends_at(int gate, std::int64_t last_start, std::int64_t last, std::int64_t end,
             std::int64_t ticks_per_step) {
    const std::int64_t sounds = (end - last_start) * ticks_per_step;
    const std::int64_t gated = (last * ticks_per_step * gate + 4) / 8;
    return sounds >= 1 && std::max<std::int64_t>(gated, 1) == sounds;
}

// The gate of each note: the shortest path over the gate in force, note by note, costed in the
// characters the walk writes. A note may take a gate below 8 where the player's gate ends it
// exactly where it ends, written to the next note's start or to its own value (8 / gate times
// what sounds); a gate command costs two characters, three at the head.
template <class Notes> class GatePlanner {
public:
    GatePlanner(const GridTune& tune, const Notes& notes, const std::vector<Spelling>& spelling,
                Lengths& lengths)
        : tune_(tune), notes_(notes), spelling_(spelling), lengths_(lengths),
          ticks_per_step_(TICKS_PER_WHOLE / tune.grid) {}

    struct Plan {
        std::int64_t size = 0; // the characters of the lengths and gate commands
        bool gated = false;    // a gate below 8 is used
        bool eager_gated = false;
    };

    // The codes of Gated for every note into `codes`, left empty when every note is written at
    // the gate of 8. Into `eager`, when given, a plan that takes a gate below 8 wherever one
    // ends a note exactly, whatever it costs: written with the default length its lengths call
    // for, it may be shorter than `codes` is with this one.
    Plan plan(std::vector<std::uint8_t>& codes, std::vector<std::uint8_t>* eager = nullptr) {
        const std::size_t count = notes_.size();
        Plan result;
        codes.clear();
        if (eager != nullptr) {
            eager->clear();
        }
        int eager_gate = DEFAULT_GATE;
        // Per note from the first that may take a gate below 8: STAYED, TO_NEXT and FROM bits.
        // Before it every note is at 8, and a part played legato holds none.
        std::vector<std::uint32_t> back;
        std::size_t first = count;
        bool open = false; // a gate below 8 may be in force
        Marks marks(tune_);
        std::array<std::int64_t, GATES + 1> best;
        best.fill(NONE);
        best[DEFAULT_GATE] = 0;
        std::int64_t fixed = rests(marks, 0, count == 0 ? tune_.end : notes_[0].start);
        std::array<std::int64_t, GATES + 1> option;
        for (std::size_t i = 0; i < count; ++i) {
            const GridNote& note = notes_[i];
            const std::int64_t next_start = i + 1 < count ? notes_[i + 1].start : tune_.end;
            const std::int64_t next = std::max(note.end, next_start);
            const int size = spelling_[i].size();
            // The pieces before the last mark inside the note are written alike under any gate.
            std::int64_t from = note.start;
            std::int64_t mark = marks.next_after(from);
            while (mark < note.end) {
                fixed += note_piece(mark - from, size, true);
                from = mark;
                mark = marks.next_after(from);
            }
            // Its last term must hold its end, so it is written to this at most.
            const std::int64_t limit = std::min(mark, next);
            const std::int64_t whole_cost =
                note_piece(note.end - from, size, false) + rest(note.end, limit);
            fixed += rests(marks, limit, next);
            option.fill(NONE);
            std::uint32_t to_next = 0;
            bool any = false;
            // Followed by a note at once, a note sounds to the end of its last term under a gate
            // below 8 only where the rounding gives it back: a term of four ticks at most. One
            // that overlaps the next is written as it stands.
            if (next_start >= note.end && (next > note.end || ticks_per_step_ < 5)) {
                const auto consider = [&](std::int64_t written, int low, int high, bool whole) {
                    const std::int64_t last = lengths_.last_term(written - from, 1 + size);
                    const std::int64_t cost =
                        note_piece(written - from, size, false) + rest(written, limit);
                    for (int gate = low; gate <= high; ++gate) {
                        const auto g = static_cast<std::size_t>(gate);
                        if (cost < option[g] &&
                            ends_at(gate, written - last, last, note.end, ticks_per_step_)) {
                            option[g] = cost;
                            to_next = whole ? to_next | 1U << gate : to_next & ~(1U << gate);
                            any = true;
                        }
                    }
                };
                if (next <= mark) {
                    consider(next, 1, DEFAULT_GATE - 1, true);
                }
                // Written to its value: the smaller the gate, the longer, so from 7 down to the
                // first that passes the limit, dividing only where it fits.
                const std::int64_t eighths = (note.end - note.start) * DEFAULT_GATE;
                for (int gate = DEFAULT_GATE - 1;
                     gate >= 1 && eighths <= (limit - note.start) * gate; --gate) {
                    const std::int64_t written = note.start + eighths / gate;
                    if (eighths % gate == 0 && written != next) {
                        consider(written, gate, gate, false);
                    }
                }
            }
            if (!any && !open) {
                best[DEFAULT_GATE] += whole_cost;
                if (first < count) {
                    back.push_back(STAY_AT_8);
                }
                continue;
            }
            if (first == count) {
                first = i;
                back.reserve(count - i);
                if (eager != nullptr) {
                    eager->assign(count, DEFAULT_GATE);
                }
            }
            option[DEFAULT_GATE] = whole_cost;
            // The gate most cheaply in force before this note, 8 on a tie.
            std::size_t cheapest = DEFAULT_GATE;
            for (std::size_t g = DEFAULT_GATE - 1; g >= 1; --g) {
                if (best[g] < best[cheapest]) {
                    cheapest = g;
                }
            }
            const std::int64_t change = best[cheapest] + (i == 0 ? 3 : 2);
            std::uint32_t stayed = 0;
            open = false;
            for (std::size_t g = 1; g <= GATES; ++g) {
                if (option[g] == NONE) {
                    best[g] = NONE;
                    continue;
                }
                if (best[g] <= change) {
                    best[g] += option[g];
                    stayed |= 1U << g;
                } else {
                    best[g] = change + option[g];
                }
                open = open || g != DEFAULT_GATE;
            }
            back.push_back(stayed | to_next << TO_NEXT_SHIFT |
                           static_cast<std::uint32_t>(cheapest) << FROM_SHIFT);
            if (eager != nullptr) {
                // The gate before if it holds, else the cheapest below 8.
                const auto held = static_cast<std::size_t>(eager_gate);
                if (eager_gate == DEFAULT_GATE || option[held] == NONE) {
                    eager_gate = DEFAULT_GATE;
                    for (std::size_t g = DEFAULT_GATE - 1; g >= 1; --g) {
                        if (option[g] < option[static_cast<std::size_t>(eager_gate)] ||
                            (eager_gate == DEFAULT_GATE && option[g] < NONE)) {
                            eager_gate = static_cast<int>(g);
                        }
                    }
                }
                const bool whole = (to_next >> eager_gate & 1U) != 0;
                (*eager)[i] = static_cast<std::uint8_t>(eager_gate | (whole ? Gated::TO_NEXT : 0));
                result.eager_gated = result.eager_gated || eager_gate != DEFAULT_GATE;
            }
        }
        std::size_t gate = DEFAULT_GATE;
        for (std::size_t g = DEFAULT_GATE - 1; g >= 1; --g) {
            if (best[g] < best[gate]) {
                gate = g;
            }
        }
        result.size = best[gate] + fixed;
        if (eager != nullptr && !result.eager_gated) {
            eager->clear();
        }
        if (first == count) {
            return result;
        }
        codes.assign(count, DEFAULT_GATE);
        for (std::size_t i = count; i-- > first;) {
            const std::uint32_t b = back[i - first];
            const bool whole = (b >> TO_NEXT_SHIFT >> gate & 1U) != 0;
            codes[i] = static_cast<std::uint8_t>(gate | (whole ? Gated::TO_NEXT : 0));
            result.gated = result.gated || gate != DEFAULT_GATE;
            if ((b >> gate & 1U) == 0) {
                gate = b >> FROM_SHIFT & Gated::GATE;
            }
        }
        if (!result.gated) {
            codes.clear();
        }
        return result;
    }

private:
    static constexpr std::size_t GATES = DEFAULT_GATE;
    static constexpr std::int64_t NONE = std::numeric_limits<std::int64_t>::max() / 4;
    static constexpr int TO_NEXT_SHIFT = 10;
    static constexpr int FROM_SHIFT = 20;
    static constexpr std::uint32_t STAY_AT_8 = 1U << DEFAULT_GATE | DEFAULT_GATE << FROM_SHIFT;

    // The characters of a piece of a note, or of a rest: as WriteOut writes them.
    std::int64_t note_piece(std::int64_t steps, int size, bool tied_on) {
        return size + lengths_.text_size(steps, 1 + size) + (tied_on ? 1 : 0);
    }
    std::int64_t rest(std::int64_t from, std::int64_t to) {
        return from < to ? 1 + lengths_.text_size(to - from, 1) : 0;
    }
    // A rest from `from` to `to`, a piece between each two marks.
    std::int64_t rests(Marks& marks, std::int64_t from, std::int64_t to) {
        std::int64_t cost = 0;
        while (from < to) {
            const std::int64_t end = std::min(to, marks.next_after(from));
            cost += rest(from, end);
            from = end;
        }
        return cost;
    }

    const GridTune& tune_;
    const Notes& notes_;
    const std::vector<Spelling>& spelling_;
    Lengths& lengths_;
    std::int64_t ticks_per_step_;
};

// A part's notes: all of a list, or those of it that a list of indices picks.
class AllNotes {
public:
    explicit AllNotes(std::span<const GridNote> notes) : notes_(notes) {}
    std::size_t size() const { return notes_.size(); }
    bool empty() const { return notes_.empty(); }
    const GridNote& operator[](std::size_t i) const { return notes_[i]; }

private:
    std::span<const GridNote> notes_;
};

class PickedNotes {
public:
    PickedNotes(std::span<const GridNote> pool, std::span<const std::uint32_t> picked)
        : pool_(pool), picked_(picked) {}
    std::size_t size() const { return picked_.size(); }
    bool empty() const { return picked_.empty(); }
    const GridNote& operator[](std::size_t i) const { return pool_[picked_[i]]; }

private:
    std::span<const GridNote> pool_;
    std::span<const std::uint32_t> picked_;
};

// The default length that saves the most digits, from the uses of each length.
int default_length(const std::array<std::size_t, MAX_LENGTH + 1>& uses) {
    int best = DEFAULT_LENGTH;
    std::size_t saved = 0;
    for (int n = 1; n <= MAX_LENGTH; ++n) {
        const std::size_t s =
            uses[static_cast<std::size_t>(n)] * static_cast<std::size_t>(digits(n));
        if (s > saved) {
            saved = s;
            best = n;
        }
    }
    return best;
}

// The default length for the part as `plan` writes it.
template <class Notes, class Plan>
int default_length(const GridTune& tune, const Notes& notes, const std::vector<Spelling>& spelling,
                   const Plan& plan, Lengths& plain, std::size_t max_length) {
    CountOut count(tune.grid, max_length);
    walk(tune, notes, spelling, plan, count);
    return default_length(count.uses(plain));
}

template <class Notes>
std::optional<std::string> write_notes(const GridTune& tune, const Notes& notes,
                                       std::size_t max_length, Gates gates) {
    const std::vector<Spelling> spelling = choose_spellings(notes);
    try {
        Lengths plain(tune.grid, 0);
        int best = default_length(tune, notes, spelling, Ungated<Notes>{notes}, plain, max_length);
        Lengths lengths(tune.grid, best);
        // The gates, where a step is a whole number of ticks and the player's gate ends a note
        // exactly: the shortest plan with this default length, or with the one the lengths of
        // notes written under every gate they can take call for.
        std::vector<std::uint8_t> codes;
        if (gates == Gates::inferred && !notes.empty() && TICKS_PER_WHOLE % tune.grid == 0) {
            std::vector<std::uint8_t> eager;
            const auto first =
                GatePlanner<Notes>(tune, notes, spelling, lengths).plan(codes, &eager);
            if (first.eager_gated) {
                const int other = default_length(tune, notes, spelling,
                                                 Planned<Notes>{notes, eager}, plain, max_length);
                if (other != best) {
                    Lengths other_lengths(tune.grid, other);
                    const auto second =
                        GatePlanner<Notes>(tune, notes, spelling, other_lengths).plan(eager);
                    if (second.size + digits(other) < first.size + digits(best)) {
                        best = other;
                        lengths = std::move(other_lengths);
                        codes = std::move(eager);
                    }
                }
            }
        }
        // Some four bytes a note, and a rest between.
        Text text(max_length, 8 * notes.size() + 64);
        text.put(letter_of(Command::tempo));
        text.number(tune.tempos.empty() ? DEFAULT_TEMPO : tune.tempos[0].quarters_per_minute);
        if (!notes.empty()) {
            text.put(' ');
            text.put(letter_of(Command::volume));
            text.number(notes[0].volume);
        }
        if (const std::optional<int> octave = first_octave(notes, spelling)) {
            text.put(' ');
            text.put(letter_of(Command::octave));
            text.number(*octave);
        }
        text.put(' ');
        text.put(letter_of(Command::default_length));
        text.number(best);
        if (!codes.empty() && (codes[0] & Gated::GATE) != DEFAULT_GATE) {
            text.put(' ');
            text.put(letter_of(Command::gate));
            text.number(codes[0] & Gated::GATE);
        }
        text.put(' ');
        WriteOut write{text, lengths};
        if (codes.empty()) {
            walk(tune, notes, spelling, Ungated<Notes>{notes}, write);
        } else {
            walk(tune, notes, spelling, Planned<Notes>{notes, codes}, write);
        }
        std::string s = text.take();
        while (!s.empty() && s.back() == ' ') {
            s.pop_back();
        }
        return s;
    } catch (const TooLong&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> write_part(const GridTune& tune, std::span<const GridNote> notes,
                                      std::size_t max_length, Gates gates) {
    return write_notes(tune, AllNotes(notes), max_length, gates);
}

std::optional<std::string> write_part(const GridTune& tune, std::span<const GridNote> pool,
                                      std::span<const std::uint32_t> picked, std::size_t max_length,
                                      Gates gates) {
    return write_notes(tune, PickedNotes(pool, picked), max_length, gates);
}

std::string length_text(int grid, std::int64_t steps) {
    Lengths lengths(grid, 0);
    std::string s;
    lengths.split(steps, 2, [&](const Lengths::Term& t) {
        if (!s.empty()) {
            s += letter_of(Command::tie);
        }
        s += t.text;
    });
    return s;
}

} // namespace ogt::mml
