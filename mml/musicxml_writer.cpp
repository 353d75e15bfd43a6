/*
 * Turns a performance, a list of timed notes and tempo marks, into the text of a partwise MusicXML
 * document. The notes are split by part, with drum strokes gathered into one part of their own,
 * and grouped into chords that never overlap within a voice. The writer then fixes the bar lines,
 * cuts chords and rests at them, and spells the resulting pieces as note types, dots, tuplets and
 * ties. The chords have to be built before the bars are walked, since the voices must fill the
 * bars exactly for the steps back between voices to line up. The text grows in one string, which
 * an unfinished tuplet bracket goes back into to add its end.
 */
#include "mml/musicxml_writer.hpp"

#include "mml/dialect.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace ogt::mml {

namespace {

// Except for full, a gate becomes one articulation mark in piece(), and the chord is then written
// longer than it sounds.
enum class Gate { full, detached, staccato, staccatissimo };

// Notes that start together in one voice. They share a single written length and gate, and no
// pitch occurs twice.
struct Chord {
    std::int64_t start = 0;
    std::int64_t length = 0;                // as written
    std::vector<std::pair<int, int>> notes; // pitch (a drum key for strokes), velocity
    Gate gate = Gate::full;
};

// A written value: a note type, its dots, and the tuplet it lies in (1:1 for none).
struct Value {
    // The real length, with the dots and the tuplet ratio already worked in: an eighth in a
    // triplet holds a third of a quarter here.
    std::int64_t ticks = 0;
    int type = 0; // index in TYPES
    int dots = 0;
    int actual = 1;
    int normal = 1;
};

struct Type {
    const char* name;
    std::int64_t ticks;
};
// Kept longest first, because values_of() takes the last entry as the shortest type there is.
constexpr std::array<Type, 8> TYPES{{{"whole", TICKS_PER_WHOLE},
                                     {"half", TICKS_PER_WHOLE / 2},
                                     {"quarter", TICKS_PER_QUARTER},
                                     {"eighth", TICKS_PER_QUARTER / 2},
                                     {"16th", TICKS_PER_QUARTER / 4},
                                     {"32nd", TICKS_PER_QUARTER / 8},
                                     {"64th", TICKS_PER_QUARTER / 16},
                                     {"128th", TICKS_PER_QUARTER / 32}}};

// Every value a length may be written as, longest first: plain, dotted and double dotted, and
// in triplets, quintuplets and septuplets.
std::vector<Value> all_values() {
    std::vector<Value> v;
    for (int t = 0; t < static_cast<int>(TYPES.size()); ++t) {
        const std::int64_t base = TYPES[static_cast<std::size_t>(t)].ticks;
        for (int dots = 0; dots <= 2; ++dots) {
            // The factor is 1, 3 or 7 over 1, 2 or 4, so a quarter gives 1, 1.5 and 1.75 quarters.
            // A dotted value that would not be a whole number of ticks is passed over, since
            // durations are written as integers.
            const std::int64_t full = base * ((std::int64_t{2} << dots) - 1);
            if (full % (std::int64_t{1} << dots) == 0) {
                v.push_back(Value{full >> dots, t, dots, 1, 1});
            }
        }
        // Tuplet values carry no dots. The ratio reads as actual notes in the time of normal ones,
        // so a quarter at 3:2 lasts two thirds of a quarter.
        for (const auto& [actual, normal] : {std::pair{3, 2}, std::pair{5, 4}, std::pair{7, 4}}) {
            if (base * normal % actual == 0) {
                v.push_back(Value{base * normal / actual, t, 0, actual, normal});
            }
        }
    }
    // values_of() takes the first entry that fits, so this order is what makes its choice the
    // longest one.
    std::stable_sort(v.begin(), v.end(),
                     [](const Value& a, const Value& b) { return a.ticks > b.ticks; });
    return v;
}

// `length` ticks as written values, tied: one when one fits exactly, else the longest plain
// values first.
std::vector<Value> values_of(std::int64_t length, const std::vector<Value>& all) {
    std::vector<Value> out;
    // Five eighths match no entry, so the longest plain value that fits, a half, is taken first,
    // and the eighth left over then matches exactly. A length of zero or less gives no values.
    while (length > 0) {
        const auto exact =
            std::find_if(all.begin(), all.end(), [&](const Value& v) { return v.ticks == length; });
        // An exact match may be a tuplet, and it is tried first so that a triplet eighth stays one
        // note instead of a chain of tied short ones.
        if (exact != all.end()) {
            out.push_back(*exact);
            return out;
        }
        auto next = std::find_if(all.begin(), all.end(), [&](const Value& v) {
            return v.actual == 1 && v.ticks <= length;
        });
        // What is left is shorter than every plain value, so a tuplet value may now be used as a
        // filler.
        if (next == all.end()) {
            next = std::find_if(all.begin(), all.end(),
                                [&](const Value& v) { return v.ticks <= length; });
        }
        if (next == all.end()) {
            // Shorter than any value: the shortest type, for its exact duration.
            out.push_back(Value{length, static_cast<int>(TYPES.size()) - 1, 0, 1, 1});
            return out;
        }
        out.push_back(*next);
        length -= next->ticks;
    }
    return out;
}

// How much of the time to the next note a note sounds, as the gate shows it in notation.
enum class Share { all, three_quarters, half, quarter, less };

Share share_of(std::int64_t sound, std::int64_t slot) {
    // The limits lie at 13/16, 5/8, 3/8 and 3/16 of the slot, and multiplying out keeps the test
    // in integers. A sound of 50 in a slot of 100 fails the second test with 400 against 500 and
    // passes the third with 400 against 300, so it is a half.
    if (sound * 16 >= slot * 13) {
        return Share::all;
    }
    if (sound * 8 >= slot * 5) {
        return Share::three_quarters;
    }
    if (sound * 8 >= slot * 3) {
        return Share::half;
    }
    if (sound * 16 >= slot * 3) {
        return Share::quarter;
    }
    return Share::less;
}

// The notes of one written part, as chords in time order that never overlap.
std::vector<Chord> chords_of(std::vector<NoteEvent> notes, std::int64_t end) {
    // Equal starts must lie side by side for the grouping below, which looks only at the last
    // chord. Within a chord the highest pitch comes first.
    std::stable_sort(notes.begin(), notes.end(), [](const NoteEvent& a, const NoteEvent& b) {
        return a.start != b.start ? a.start < b.start : a.pitch > b.pitch;
    });
    std::vector<Chord> chords;
    for (const NoteEvent& n : notes) {
        if (chords.empty() || chords.back().start != n.start) {
            chords.push_back(Chord{n.start, 0, {}, Gate::full});
        }
        Chord& c = chords.back();
        // The chord takes the length of its longest note, so shorter notes in it are written as
        // long as that one.
        c.length = std::max(c.length, n.duration);
        // A pitch struck twice at one start is kept once, with the velocity of whichever came
        // first in the input.
        if (std::none_of(c.notes.begin(), c.notes.end(),
                         [&](const auto& p) { return p.first == n.pitch; })) {
            c.notes.emplace_back(n.pitch, n.velocity);
        }
    }
    // The gate is the part's: the share most of its notes sound is taken for its gate, and
    // the notes that sound that share are written for their whole time with the articulation
    // it stands for; the others as they sound, a rest after them.
    std::vector<Share> shares(chords.size(), Share::less);
    // One counter for each Share, in the order of the enum, since the index of the largest count
    // is cast back to a Share below.
    std::array<std::size_t, 5> counts{};
    // The last chord has no next one to measure against, so it is left out of the count. Writing
    // the bound as i + 1 also keeps an empty list from wrapping around.
    for (std::size_t i = 0; i + 1 < chords.size(); ++i) {
        Chord& c = chords[i];
        const std::int64_t slot = chords[i + 1].start - c.start;
        if (c.length >= slot) {
            c.length = slot; // one voice: a note lasts until the next begins at the most
            shares[i] = Share::all;
        } else {
            shares[i] = share_of(c.length, slot);
        }
        ++counts[static_cast<std::size_t>(shares[i])];
    }
    // On a tie the first maximum wins, which is the longer share. With fewer than two chords the
    // counts are all zero and the gate comes out as all.
    const auto gate =
        static_cast<Share>(std::max_element(counts.begin(), counts.end()) - counts.begin());
    for (std::size_t i = 0; i + 1 < chords.size(); ++i) {
        Chord& c = chords[i];
        // No articulation stands for these two gates, so chords that nearly fill their slot are
        // stretched to close the small gap, and the others keep their sounding length with a rest
        // after them.
        if (gate == Share::less || gate == Share::all) {
            if (shares[i] == Share::all) {
                c.length = chords[i + 1].start - c.start;
            }
            continue;
        }
        // For example, notes of 24 ticks starting at 0, 48, 96 and 144 each sound half their slot.
        // They are written 48 long and marked staccato, instead of 24 with a rest of 24 after
        // each.
        if (shares[i] == gate || shares[i] == Share::all) {
            c.length = chords[i + 1].start - c.start;
            c.gate = shares[i] == Share::all  ? Gate::full
                     : gate == Share::half    ? Gate::staccato
                     : gate == Share::quarter ? Gate::staccatissimo
                                              : Gate::detached;
        }
    }
    // The last note, with nothing after it, is taken to keep the gate where its whole time
    // fits before the end.
    if (!chords.empty() &&
        (gate == Share::half || gate == Share::quarter || gate == Share::three_quarters)) {
        Chord& c = chords.back();
        // The slot is worked back from the sound by undoing the share: a last note of 24 ticks
        // under a half gate would fill 48. If that runs past the end, the note keeps its sounding
        // length and carries no mark.
        const std::int64_t whole = gate == Share::half      ? c.length * 2
                                   : gate == Share::quarter ? c.length * 4
                                                            : c.length * 4 / 3;
        if (c.start + whole <= end) {
            c.length = whole;
            c.gate = gate == Share::half      ? Gate::staccato
                     : gate == Share::quarter ? Gate::staccatissimo
                                              : Gate::detached;
        }
    }
    return chords;
}

// Covers the characters that would otherwise be read as markup in element text or in a
// double-quoted attribute. Other bytes pass through as they are.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        switch (ch) {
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
            out += ch;
        }
    }
    return out;
}

std::string decimal(double v) {
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "%.2f", v);
    return buf.data();
}

// Where an unpitched stroke sits on the five-line staff.
std::pair<char, int> drum_position(int key) {
    switch (key) {
    case 35:
    case 36:
        return {'F', 4};
    case 41:
    case 43:
        return {'A', 4};
    case 45:
    case 47:
        return {'D', 5};
    case 48:
    case 50:
        return {'E', 5};
    case 42:
    case 44:
    case 46:
        return {'G', 5};
    case 49:
    case 51:
    case 52:
    case 55:
    case 57:
    case 59:
        return {'A', 5};
    // Several keys may share one place on the staff. The instrument id written with the note is
    // what still tells them apart.
    default:
        return {'C', 5};
    }
}

// Hi-hats and cymbals get a cross for a note head.
bool crossed(int key) {
    // These are the same keys that drum_position() puts on G5 and A5, so a key added to one list
    // probably belongs in the other.
    switch (key) {
    case 42:
    case 44:
    case 46:
    case 49:
    case 51:
    case 52:
    case 55:
    case 57:
    case 59:
        return true;
    default:
        return false;
    }
}

// A pitched part has exactly one voice and the drum part has one for each part with strokes. The
// voices list is never empty, which clef() relies on when it takes the front one.
struct PartPlan {
    std::string id;
    std::string name;
    int channel = 1; // as players count
    bool drums = false;
    bool tempos = false;                    // the part that carries the tempo marks
    std::vector<std::vector<Chord>> voices; // the drum part: the strokes of each part
};

// Meant for a single call of write(): the bar starts are only ever appended to, and the text is
// moved out at the end. The performance is held by reference and must outlive the writer.
class Writer {
public:
    Writer(const Performance& p, const MusicXmlOptions& o)
        : perf_(p), options_(o), values_(all_values()) {
        // Both halves of the meter are clamped here and again where the time signature is written,
        // and the two must agree or the bars would not match the printed meter. A 6/8 bar comes to
        // six eighths of a whole, or three quarters.
        const int beat_type = std::clamp(o.beat_type, 1, 64);
        bar_ = std::max<std::int64_t>(1, std::int64_t{TICKS_PER_WHOLE} *
                                             std::clamp(o.beats, 1, 255) / beat_type);
        // A pickup is always shorter than a full bar, and 0 means there is none.
        pickup_ = std::clamp<std::int64_t>(o.pickup_ticks, 0, bar_ - 1);
    }

    std::string write() {
        std::array<std::vector<NoteEvent>, PART_COUNT> pitched;
        std::array<std::vector<NoteEvent>, PART_COUNT> strokes;
        std::int64_t end = perf_.end_tick;
        // Parts are counted from 1 up to PART_COUNT, hence the index one lower. The end is pushed
        // out to the last sounding note, so that the bars laid out below cover every chord.
        for (const NoteEvent& n : perf_.notes) {
            (n.stroke ? strokes : pitched)[std::size_t{n.part} - 1].push_back(n);
            end = std::max(end, n.start + n.duration);
        }
        std::vector<PartPlan> plans;
        for (std::size_t p = 0; p < PART_COUNT; ++p) {
            if (!pitched[p].empty()) {
                const std::string number = std::to_string(p + 1);
                PartPlan plan;
                plan.id = std::string("P").append(number);
                plan.name = std::string("Part ").append(number);
                plan.channel = static_cast<int>(p + 1);
                plan.voices.push_back(chords_of(std::move(pitched[p]), end));
                plans.push_back(std::move(plan));
            }
        }
        // The id and channel must stay clear of those given to the pitched parts above, which are
        // built from their part numbers.
        PartPlan drums{"P9", "Drums", 10, true, false, {}};
        for (std::size_t p = 0; p < PART_COUNT; ++p) {
            if (!strokes[p].empty()) {
                drums.voices.push_back(chords_of(std::move(strokes[p]), end));
            }
        }
        if (!drums.voices.empty()) {
            plans.push_back(std::move(drums));
        }
        // With no notes at all there is still one part with a single empty voice, which part()
        // fills with rests.
        if (plans.empty()) {
            plans.push_back(PartPlan{"P1", "Part 1", 1, false, false, {{}}});
        }
        // The marks go into one part only. This has to follow the fallback above, so that there is
        // always a first part to carry them.
        plans.front().tempos = true;
        // Whole bars after the pickup bar, at least one.
        const std::int64_t bars = std::max<std::int64_t>(1, (end - pickup_ + bar_ - 1) / bar_);
        if (pickup_ != 0) {
            starts_.push_back(0);
        }
        // The loop includes m == bars, which adds the end of the last measure as a closing entry.
        for (std::int64_t m = 0; m <= bars; ++m) {
            starts_.push_back(pickup_ + m * bar_);
        }

        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 3.1 Partwise//EN\" "
               "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
               "<score-partwise version=\"3.1\">\n";
        if (!options_.title.empty()) {
            out_ += "  <work><work-title>" + escaped(options_.title) + "</work-title></work>\n";
        }
        out_ += "  <identification><encoding><software>ogt</software></encoding>"
                "</identification>\n  <part-list>\n";
        for (const PartPlan& plan : plans) {
            part_list_entry(plan);
        }
        out_ += "  </part-list>\n";
        for (const PartPlan& plan : plans) {
            part(plan);
        }
        out_ += "</score-partwise>\n";
        return std::move(out_);
    }

private:
    void part_list_entry(const PartPlan& plan) {
        out_ += "    <score-part id=\"" + plan.id + "\"><part-name>" + plan.name + "</part-name>";
        if (!plan.drums) {
            const std::string i = plan.id + "-I1";
            out_ += "<score-instrument id=\"" + i + "\"><instrument-name>" + plan.name +
                    "</instrument-name></score-instrument><midi-instrument id=\"" + i +
                    "\"><midi-channel>" + std::to_string(plan.channel) +
                    "</midi-channel><midi-program>1</midi-program></midi-instrument>";
        } else {
            // The set gives every key a single instrument, however many voices strike it.
            std::set<int> keys;
            for (const auto& voice : plan.voices) {
                for (const Chord& c : voice) {
                    for (const auto& n : c.notes) {
                        keys.insert(n.first);
                    }
                }
            }
            for (const int key : keys) {
                out_ += "<score-instrument id=\"" + drum_id(plan, key) +
                        "\"><instrument-name>Drum key " + std::to_string(key) +
                        "</instrument-name></score-instrument>";
            }
            // A second pass, because the score instruments must all come before the MIDI ones. The
            // number counts from 1, so key 38 is written as 39.
            for (const int key : keys) {
                out_ += "<midi-instrument id=\"" + drum_id(plan, key) +
                        "\"><midi-channel>10</midi-channel><midi-unpitched>" +
                        std::to_string(key + 1) + "</midi-unpitched></midi-instrument>";
            }
        }
        out_ += "</score-part>\n";
    }

    // The declarations in the part list and the notes both build the id here, so a note always
    // refers to an instrument that was declared.
    static std::string drum_id(const PartPlan& plan, int key) {
        return plan.id + "-I" + std::to_string(key + 1);
    }

    // A stretch of one chord or rest that crosses no bar line. The pointer refers into the plan's
    // voices, and its address shows which pieces belong to the same chord.
    struct Piece {
        std::int64_t start = 0;
        std::int64_t length = 0;
        const Chord* chord = nullptr; // nullptr: a rest
        bool tie_in = false;
        bool tie_out = false;
    };

    void part(const PartPlan& plan) {
        // The part's time line, notes and rests, cut at the bar lines and (in the part with
        // the tempo marks) where the tempo changes.
        std::set<std::int64_t> cuts(starts_.begin(), starts_.end());
        // Cutting at tempo changes makes a piece begin exactly there, so that the mark can stand
        // between two notes.
        if (plan.tempos) {
            for (const TempoChange& t : perf_.tempos) {
                cuts.insert(t.tick);
            }
        }
        const std::int64_t end = starts_.back();
        std::vector<std::vector<Piece>> voices;
        for (const std::vector<Chord>& chords : plan.voices) {
            std::vector<Piece>& pieces = voices.emplace_back();
            const auto add = [&](std::int64_t from, std::int64_t to, const Chord* chord) {
                // The first cut strictly after the start. The end of the last measure is itself a
                // cut and no chord goes past it, so there is one to find whenever the stretch is
                // not empty.
                auto cut = cuts.upper_bound(from);
                while (from < to) {
                    const std::int64_t until = cut == cuts.end() ? to : std::min(to, *cut);
                    pieces.push_back(Piece{from, until - from, chord, false, false});
                    from = until;
                    ++cut;
                }
                // Walks back over the pieces just added and ties neighbours of one chord. A chord
                // from beat 3 to beat 5, counted in quarters from 0, is cut at the 4/4 bar line
                // into two tied pieces. Equal chords in a row have different addresses and stay
                // untied.
                for (std::size_t k = pieces.size();
                     chord != nullptr && k > 1 && pieces[k - 1].chord == chord &&
                     pieces[k - 2].chord == chord;
                     --k) {
                    pieces[k - 1].tie_in = true;
                    pieces[k - 2].tie_out = true;
                }
            };
            std::int64_t at = 0;
            for (const Chord& c : chords) {
                add(at, c.start, nullptr);
                add(c.start, c.start + c.length, &c);
                at = c.start + c.length;
            }
            // The closing rest brings the voice up to the end of the last measure, so each voice
            // fills each bar.
            add(at, end, nullptr);
        }

        out_ += "  <part id=\"" + plan.id + "\">\n";
        // For each voice, the next piece to write. It carries over from bar to bar, as the
        // measures are written in turn and the pieces lie in time order.
        std::vector<std::size_t> next(voices.size(), 0);
        std::size_t tempo = 0;
        for (std::size_t m = 0; m + 1 < starts_.size(); ++m) {
            const bool pickup = pickup_ != 0 && m == 0;
            // The pickup bar is number 0 and marked implicit, so the first full bar is number 1
            // either way.
            out_ += "    <measure number=\"" + std::to_string(pickup_ != 0 ? m : m + 1) +
                    (pickup ? "\" implicit=\"yes\">\n" : "\">\n");
            if (m == 0) {
                // The divisions equal the ticks of a quarter, which lets durations be written
                // below as plain ticks.
                out_ += "      <attributes><divisions>" + std::to_string(TICKS_PER_QUARTER) +
                        "</divisions><key><fifths>0</fifths></key><time><beats>" +
                        std::to_string(std::clamp(options_.beats, 1, 255)) + "</beats><beat-type>" +
                        std::to_string(std::clamp(options_.beat_type, 1, 64)) +
                        "</beat-type></time>" + clef(plan) + "</attributes>\n";
            }
            const std::int64_t bar_start = starts_[m];
            const std::int64_t bar_end = starts_[m + 1];
            for (std::size_t v = 0; v < voices.size(); ++v) {
                if (v > 0) {
                    // Steps back a full bar so the next voice starts at the bar line. This is
                    // right only because the voice before it has filled the bar.
                    out_ += "      <backup><duration>" + std::to_string(bar_end - bar_start) +
                            "</duration></backup>\n";
                }
                voice_ = std::to_string(v + 1);
                tuplet_open_ = false;
                std::size_t& k = next[v];
                while (k < voices[v].size() && voices[v][k].start < bar_end) {
                    const Piece& p = voices[v][k];
                    // Only the first voice writes the marks, or they would be repeated after each
                    // step back. The tempo list has to be in time order, and changes at or after
                    // the end of the last measure are not written.
                    if (plan.tempos && v == 0) {
                        while (tempo < perf_.tempos.size() && perf_.tempos[tempo].tick <= p.start) {
                            tempo_mark(perf_.tempos[tempo].quarters_per_minute);
                            ++tempo;
                        }
                    }
                    // A rest that fills a full bar is written as a measure rest with no note type.
                    // A pickup bar, or a bar with a tempo change inside it, gets ordinary rests
                    // instead.
                    if (p.chord == nullptr && !pickup && p.start == bar_start && p.length == bar_) {
                        out_ += "      <note><rest measure=\"yes\"/><duration>" +
                                std::to_string(bar_) + "</duration><voice>" + voice_ +
                                "</voice></note>\n";
                    } else {
                        piece(plan, p);
                    }
                    ++k;
                }
                // A bracket never runs over a bar line or into the next voice.
                close_tuplet();
            }
            out_ += "    </measure>\n";
        }
        out_ += "  </part>\n";
    }

    std::string clef(const PartPlan& plan) const {
        if (plan.drums) {
            return "<clef><sign>percussion</sign></clef>";
        }
        // The mean pitch decides, with each note counting once whatever its length. Pitches 48 and
        // 60 average 54 and give the bass clef, while a part with no notes gets the treble clef.
        double sum = 0;
        std::size_t n = 0;
        for (const Chord& c : plan.voices.front()) {
            for (const auto& note : c.notes) {
                sum += note.first;
                ++n;
            }
        }
        return n != 0 && sum / static_cast<double>(n) < 55
                   ? "<clef><sign>F</sign><line>4</line></clef>"
                   : "<clef><sign>G</sign><line>2</line></clef>";
    }

    void tempo_mark(int qpm) {
        // The metronome mark is what is printed and the sound element is what playback follows, so
        // both carry the same number.
        out_ += "      <direction placement=\"above\"><direction-type><metronome><beat-unit>"
                "quarter</beat-unit><per-minute>" +
                std::to_string(qpm) + "</per-minute></metronome></direction-type><sound tempo=\"" +
                std::to_string(qpm) + "\"/></direction>\n";
    }

    // A bracket that ends before it fills its span ends at the last note written in it.
    void close_tuplet() {
        if (tuplet_open_) {
            // The saved position lies just before the closing tag of that note. Whatever was
            // written since, such as further chord notes or a tempo mark, is lifted off and put
            // back after the inserted stop.
            const std::string tail = out_.substr(last_tuplet_note_end_);
            out_.resize(last_tuplet_note_end_);
            out_ += "<notations><tuplet type=\"stop\"/></notations>";
            out_ += tail;
        }
        tuplet_open_ = false;
    }

    // A note's rest, drum position or pitch.
    static std::string what_sounds(const PartPlan& plan, const Piece& p, std::size_t i) {
        if (p.chord == nullptr) {
            return "<rest/>";
        }
        if (plan.drums) {
            const auto [step, octave] = drum_position(p.chord->notes[i].first);
            return std::string("<unpitched><display-step>") + step +
                   "</display-step><display-octave>" + std::to_string(octave) +
                   "</display-octave></unpitched>";
        }
        // Black keys are always spelled as sharps, in keeping with the key signature of no
        // accidentals written in the first measure.
        static constexpr std::array<std::pair<char, int>, 12> spelled{{{'C', 0},
                                                                       {'C', 1},
                                                                       {'D', 0},
                                                                       {'D', 1},
                                                                       {'E', 0},
                                                                       {'F', 0},
                                                                       {'F', 1},
                                                                       {'G', 0},
                                                                       {'G', 1},
                                                                       {'A', 0},
                                                                       {'A', 1},
                                                                       {'B', 0}}};
        // Pitch 60 has remainder 0 and octave 60 / 12 - 1, which is C4, and 61 is the same C
        // raised by one.
        const int pitch = p.chord->notes[i].first;
        const auto [step, alter] = spelled[static_cast<std::size_t>(pitch % 12)];
        return std::string("<pitch><step>") + step + "</step>" +
               (alter != 0 ? "<alter>1</alter>" : "") + "<octave>" +
               std::to_string(pitch / 12 - 1) + "</octave></pitch>";
    }

    void piece(const PartPlan& plan, const Piece& p) {
        const std::vector<Value> values = values_of(p.length, values_);
        for (std::size_t v = 0; v < values.size(); ++v) {
            const Value& value = values[v];
            // Ties come from two sources: the cuts made in part(), and the split into several
            // values here. Rests are never tied.
            const bool tie_in = p.chord != nullptr && (p.tie_in || v > 0);
            const bool tie_out = p.chord != nullptr && (p.tie_out || v + 1 < values.size());
            // The articulation belongs on the last written note of a tied chain, so it is held
            // back until neither source of ties continues.
            const bool last_of_note = p.chord != nullptr && !p.tie_out && v + 1 == values.size();

            // Tuplet brackets: a run of values in one ratio, closed when it fills its span.
            const bool in_tuplet = value.actual != 1;
            if (tuplet_open_ &&
                (!in_tuplet || value.actual != tuplet_actual_ || value.normal != tuplet_normal_)) {
                close_tuplet();
            }
            bool start_tuplet = false;
            if (in_tuplet && !tuplet_open_) {
                tuplet_open_ = true;
                start_tuplet = true;
                tuplet_actual_ = value.actual;
                tuplet_normal_ = value.normal;
                // The span is fixed by the first value in the bracket: an eighth at 3:2 gives two
                // plain eighths, or one quarter, which three such notes fill.
                tuplet_span_ = TYPES[static_cast<std::size_t>(value.type)].ticks * value.normal;
                tuplet_sum_ = 0;
            }
            if (in_tuplet) {
                tuplet_sum_ += value.ticks;
            }
            // A multiple of the span also closes the bracket, since a longer value may step over
            // its first end. Triplet values of 1/3, 1/3 and 4/3 of a quarter pass one quarter and
            // close at two.
            const bool stop_tuplet = in_tuplet && tuplet_sum_ % tuplet_span_ == 0;

            const std::size_t count = p.chord == nullptr ? 1 : p.chord->notes.size();
            for (std::size_t i = 0; i < count; ++i) {
                std::string n = "      <note";
                if (p.chord != nullptr) {
                    const int velocity = p.chord->notes[i].second;
                    // The attribute is a percentage of velocity 90, so a velocity of 45 is written
                    // as 50.00.
                    n += " dynamics=\"" + decimal(velocity * 100.0 / 90.0) + "\"";
                }
                n += ">";
                if (i > 0) {
                    n += "<chord/>";
                }
                n += what_sounds(plan, p, i);
                n += "<duration>" + std::to_string(value.ticks) + "</duration>";
                if (tie_in) {
                    n += "<tie type=\"stop\"/>";
                }
                if (tie_out) {
                    n += "<tie type=\"start\"/>";
                }
                if (plan.drums && p.chord != nullptr) {
                    n += "<instrument id=\"" + drum_id(plan, p.chord->notes[i].first) + "\"/>";
                }
                n += "<voice>" + voice_ + "</voice><type>" +
                     std::string(TYPES[static_cast<std::size_t>(value.type)].name) + "</type>";
                for (int d = 0; d < value.dots; ++d) {
                    n += "<dot/>";
                }
                if (in_tuplet) {
                    n += "<time-modification><actual-notes>" + std::to_string(value.actual) +
                         "</actual-notes><normal-notes>" + std::to_string(value.normal) +
                         "</normal-notes></time-modification>";
                }
                if (plan.drums && p.chord != nullptr && crossed(p.chord->notes[i].first)) {
                    n += "<notehead>x</notehead>";
                }
                std::string notations;
                if (tie_in) {
                    notations += "<tied type=\"stop\"/>";
                }
                if (tie_out) {
                    notations += "<tied type=\"start\"/>";
                }
                // The bracket's ends go on the first note of a chord, so that a chord does not
                // open or close it several times.
                if (start_tuplet && i == 0) {
                    notations += "<tuplet type=\"start\"/>";
                }
                if (stop_tuplet && i == 0) {
                    notations += "<tuplet type=\"stop\"/>";
                }
                if (p.chord != nullptr && last_of_note && p.chord->gate != Gate::full) {
                    notations += p.chord->gate == Gate::staccato ? "<articulations><staccato/>"
                                 : p.chord->gate == Gate::staccatissimo
                                     ? "<articulations><staccatissimo/>"
                                     : "<articulations><detached-legato/>";
                    notations += "</articulations>";
                }
                if (!notations.empty()) {
                    n += "<notations>" + notations + "</notations>";
                }
                out_ += n;
                if (i == 0 && in_tuplet) {
                    // Taken before the closing tag, because close_tuplet() inserts its stop at
                    // this very position.
                    last_tuplet_note_end_ = out_.size();
                }
                out_ += "</note>\n";
            }
            if (stop_tuplet) {
                // The stop is already written, so the flag is cleared directly. Going through
                // close_tuplet() would add a second one.
                tuplet_open_ = false;
            }
        }
    }

    const Performance& perf_;
    MusicXmlOptions options_;
    std::vector<Value> values_;
    std::int64_t bar_ = TICKS_PER_WHOLE;
    std::int64_t pickup_ = 0;
    // Strictly rising. Neighbouring entries bound a measure, so there is one more entry than there
    // are measures.
    std::vector<std::int64_t> starts_; // of each measure, then the end of the last
    std::string out_;
    bool tuplet_open_ = false;
    int tuplet_actual_ = 1;
    int tuplet_normal_ = 1;
    std::int64_t tuplet_span_ = 1;
    std::int64_t tuplet_sum_ = 0;
    std::size_t last_tuplet_note_end_ = 0;
    std::string voice_ = "1";
};

} // namespace

std::string write_musicxml(const Performance& performance, const MusicXmlOptions& options) {
    return Writer(performance, options).write();
}

bool write_musicxml(const Performance& performance, ByteSink& sink,
                    const MusicXmlOptions& options) {
    // The whole document is built in memory and handed over in a single write, whose result is
    // passed back to the caller.
    const std::string text = write_musicxml(performance, options);
    return sink.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

} // namespace ogt::mml
