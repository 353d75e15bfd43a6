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
        const std::vector<std::uint16_t>& choice = table(overhead);
        // Left uninitialised: clearing it would cost more than the rest of a short split.
        std::array<std::uint16_t, 64> picked;
        std::size_t count = 0;
        while (steps > 0) {
            const std::uint16_t t = choice[static_cast<std::size_t>(steps)];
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

private:
    std::size_t whole_term() const {
        for (std::size_t i = 0; i < terms_.size(); ++i) {
            if (terms_[i].steps == grid_) {
                return i;
            }
        }
        return 0; // unreachable: n = 1 is a whole note on every grid
    }

    const std::vector<std::uint16_t>& table(int overhead) {
        std::vector<std::uint16_t>& choice = tables_[static_cast<std::size_t>(overhead - 1)];
        if (!choice.empty()) {
            return choice;
        }
        const std::size_t size = 2 * static_cast<std::size_t>(grid_);
        std::vector<int> cost(size, std::numeric_limits<int>::max());
        choice.assign(size, 0);
        cost[0] = -overhead; // so that one term costs its own text alone
        for (std::size_t r = 1; r < size; ++r) {
            // Longest terms first, and only a strictly cheaper one replaces: fewer terms win ties.
            for (std::size_t t = 0; t < terms_.size(); ++t) {
                const auto steps = static_cast<std::size_t>(terms_[t].steps);
                if (steps > r || cost[r - steps] == std::numeric_limits<int>::max()) {
                    continue;
                }
                const int c = cost[r - steps] + overhead + static_cast<int>(terms_[t].text.size());
                if (c < cost[r]) {
                    cost[r] = c;
                    choice[r] = static_cast<std::uint16_t>(t);
                }
            }
        }
        return choice;
    }

    int grid_;
    int default_;
    std::vector<Term> terms_;
    std::size_t whole_ = 0;
    std::array<std::vector<std::uint16_t>, MAX_OVERHEAD> tables_;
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

// One walk over the part from its start to the tune's end: in the first pass it counts the
// lengths, in the second it writes.
// One walk over the part from its start to the tune's end, handing `out` each mark and each
// piece of a note or rest between two marks: in the first pass to count the lengths, in the
// second to write.
template <class Notes, class Out>
void walk(const GridTune& tune, const Notes& notes, const std::vector<Spelling>& spelling,
          Out& out) {
    Marks marks(tune);
    std::int64_t pos = 0;
    std::size_t next = 0;
    int octave = first_octave(notes, spelling).value_or(DEFAULT_OCTAVE);
    int volume = notes.empty() ? DEFAULT_VOLUME : notes[0].volume;
    bool sounding = false; // a note is tied on across the mark at pos
    const GridNote* note = nullptr;
    const Spelling* spelled = nullptr;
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
            until = note->end;
        } else if (next < notes.size() && notes[next].start == pos) {
            note = &notes[next];
            spelled = &spelling[next];
            ++next;
            if (note->volume != volume) {
                volume = note->volume;
                out.volume(volume);
            }
            if (spelled->strokes == 0) {
                out.octave(octave, spelled->octave);
                octave = spelled->octave;
            }
            until = note->end;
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

template <class Notes>
std::optional<std::string> write_notes(const GridTune& tune, const Notes& notes,
                                       std::size_t max_length) {
    const std::vector<Spelling> spelling = choose_spellings(notes);
    try {
        // The default length that saves the most digits.
        Lengths plain(tune.grid, 0);
        CountOut count(tune.grid, max_length);
        walk(tune, notes, spelling, count);
        const std::array<std::size_t, MAX_LENGTH + 1> uses = count.uses(plain);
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
        text.put(' ');
        Lengths lengths(tune.grid, best);
        WriteOut write{text, lengths};
        walk(tune, notes, spelling, write);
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
                                      std::size_t max_length) {
    return write_notes(tune, AllNotes(notes), max_length);
}

std::optional<std::string> write_part(const GridTune& tune, std::span<const GridNote> pool,
                                      std::span<const std::uint32_t> picked,
                                      std::size_t max_length) {
    return write_notes(tune, PickedNotes(pool, picked), max_length);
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
