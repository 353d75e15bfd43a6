#include "mml/musicxml_reader.hpp"

#include "mml/mxl_archive.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <string_view>

namespace ogt::mml {

namespace {

constexpr int DEFAULT_VELOCITY = 80; // mezzo-forte, as notation programs play a score unmarked
constexpr int SNARE_DRUM = 38;
constexpr int MAX_VOICE_CHANNELS = MIDI_CHANNELS - 1; // every channel but the drum channel
constexpr std::int64_t MAX_TICKS_PER_QUARTER = std::int64_t{1} << 20;
constexpr std::int64_t FINE_TICKS_PER_QUARTER = 960; // coarser divisions are refined to this
constexpr std::size_t MAX_REPEAT_TIMES = 100;
constexpr std::size_t MAX_PARTS = 4096;
constexpr const char* CONTAINER = "META-INF/container.xml";

// A refusal of the document, with the line that says why.
struct Refusal {
    std::string message;
};

[[noreturn]] void refuse(std::string message) {
    throw Refusal{std::move(message)};
}

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A decimal number as MusicXML writes them, whatever the locale.
std::optional<double> number(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// An element's text: all of its character data, where comments or processing instructions
// (dropped by the parse) split it in pieces.
std::string text_of(pugi::xml_node node) {
    std::string text;
    for (pugi::xml_node c : node.children()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
            text += c.value();
        }
    }
    return text;
}

std::optional<double> number_of(pugi::xml_node node) {
    if (!node) {
        return std::nullopt;
    }
    return number(text_of(node));
}

std::optional<double> number_of(pugi::xml_attribute attribute) {
    if (!attribute) {
        return std::nullopt;
    }
    return number(attribute.value());
}

int whole_number_of(pugi::xml_node node, int otherwise) {
    const auto v = number_of(node);
    return v && std::abs(*v) < 1e6 ? static_cast<int>(std::lround(*v)) : otherwise;
}

int whole_number_of(pugi::xml_attribute attribute, int otherwise) {
    const auto v = number_of(attribute);
    return v && std::abs(*v) < 1e6 ? static_cast<int>(std::lround(*v)) : otherwise;
}

// A note as the part writes it: where in its measure, for how long, and how it is played.
struct Note {
    std::int64_t offset = 0;
    std::int64_t duration = 0; // as written
    std::int64_t sounding = 0; // as played: shorter for staccato
    int pitch = 0;
    std::uint8_t channel = 0;
    bool tie_start = false;
    bool tie_stop = false;
    bool grace = false;
    int velocity = -1; // the note's own; -1: the part's dynamics
};

struct Mark {
    std::int64_t offset = 0;
    double value = 0;
};

struct Measure {
    std::int64_t length = 0;
    std::vector<Note> notes;
    std::vector<Mark> dynamics; // velocities
    std::vector<Mark> accents;  // sforzando and its kin: the velocity of the notes struck there
};

// What a jump plays to before it ends the play or goes on to the coda: by <sound> attributes,
// the first fine or to coda after it; by words, as they say ("al Fine", "al Coda", or on to
// the end). None: no jump is pending.
enum class Until { none, marks, end, fine, coda };

// The kinds of jump mark written as words.
constexpr unsigned DA_CAPO = 1;
constexpr unsigned DAL_SEGNO = 2;
constexpr unsigned TO_CODA = 4;
constexpr unsigned FINE = 8;

// What one measure is for all parts: its length, bar lines and marks.
struct Bar {
    std::int64_t length = 0;
    bool forward = false;
    std::size_t backward = 0; // times played, 0: no repeat sign
    std::vector<int> ending;  // the passes that play it; empty: every pass
    std::optional<MusicXmlMeter> meter;
    std::vector<Mark> tempos; // quarter notes a minute
    bool after_jump = false;  // its repeat is played again after a jump
    // Jumps, taken at the end of the measure, and the signs they go to, at its start: by the
    // playback attributes of <sound> or by the words of a direction, whichever part they
    // stand in.
    bool dacapo = false;
    std::optional<std::string> dalsegno; // the segno it names; empty: the first
    std::optional<std::string> tocoda;   // by <sound>: the coda it names
    bool fine = false;                   // by <sound>
    Until until = Until::marks;          // what the measure's jump plays to
    bool tocoda_words = false;           // "To Coda" written as words
    bool fine_words = false;             // "Fine" written as words
    bool jump_words = false;             // the jump is written as words
    std::vector<std::string> segnos;     // named by <sound>; a sign alone: empty
    std::vector<std::string> codas;
};

// The jumps a direction's words name, in the forms a notation program plays when no <sound>
// attribute says so (tried on MuseScore 3): letter case aside, "D.C.", "D. C.", "DC", "Da
// Capo", "D.S.", "DS", "Dal Segno", "Del Segno", each alone or followed by "al Fine" or "al
// Coda", then "Fine" and "To Coda". Blanks are spaces between the words and nowhere else
// (none before or after, none inside a word); a stop is optional only where shown. Any other
// text names nothing.
struct WordsMark {
    unsigned kind = 0; // DA_CAPO, DAL_SEGNO, TO_CODA, FINE; 0: none
    Until until = Until::end;
};

WordsMark mark_of_words(std::string_view text) {
    std::string lower;
    for (const char c : text) {
        lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    std::string_view s = lower;
    const auto eat = [&](std::string_view w) {
        if (s.substr(0, w.size()) != w) {
            return false;
        }
        s.remove_prefix(w.size());
        return true;
    };
    const auto spaces = [&] {
        while (!s.empty() && s.front() == ' ') {
            s.remove_prefix(1);
        }
    };
    if (s == "fine") {
        return {FINE, Until::end};
    }
    if (eat("to")) {
        spaces();
        return s == "coda" ? WordsMark{TO_CODA, Until::end} : WordsMark{};
    }
    unsigned kind = 0;
    if (eat("da") && (spaces(), eat("capo"))) {
        kind = DA_CAPO;
    } else if (s = lower, (eat("dal") || eat("del")) && (spaces(), eat("segno"))) {
        kind = DAL_SEGNO;
    } else if (s = lower, eat("d")) {
        eat(".");
        spaces();
        kind = eat("c") ? DA_CAPO : eat("s") ? DAL_SEGNO : 0;
        eat(".");
    }
    if (kind == 0) {
        return {};
    }
    if (s.empty()) {
        return {kind, Until::end};
    }
    spaces();
    if (!eat("al")) {
        return {};
    }
    spaces();
    if (s == "fine") {
        return {kind, Until::fine};
    }
    return s == "coda" ? WordsMark{kind, Until::coda} : WordsMark{};
}

// Whether a direction's words look like a jump mark, in a form or not: such words in no
// form that plays are reported as not played.
bool looks_like_jump(std::string_view text) {
    std::string lower;
    for (const char c : trimmed(text)) {
        lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const auto starts = [&](std::string_view with) { return lower.rfind(with, 0) == 0; };
    return starts("d.c") || starts("d. c") || starts("da capo") || starts("d.s") ||
           starts("d. s") || starts("dal segno") || starts("to coda") || starts("fine");
}

// The velocities a notation program gives each dynamics mark.
std::optional<int> velocity_of_mark(std::string_view name) {
    static const std::pair<std::string_view, int> marks[] = {
        {"pppppp", 5}, {"ppppp", 8},  {"pppp", 10},   {"ppp", 16},    {"pp", 33},
        {"p", 49},     {"mp", 64},    {"mf", 80},     {"f", 96},      {"ff", 112},
        {"fff", 126},  {"ffff", 127}, {"fffff", 127}, {"ffffff", 127}};
    for (const auto& [mark, velocity] : marks) {
        if (mark == name) {
            return velocity;
        }
    }
    return std::nullopt;
}

// The marks that accent the notes struck where they stand (sforzando, forte-piano and their
// kin), at the velocity a notation program gives them, and the level they leave, if any.
struct Accent {
    int velocity;
    std::optional<int> after;
};

std::optional<Accent> accent_of_mark(std::string_view name) {
    static const std::pair<std::string_view, Accent> marks[] = {{"sf", {112, std::nullopt}},
                                                                {"sfz", {112, std::nullopt}},
                                                                {"fz", {112, std::nullopt}},
                                                                {"rf", {112, std::nullopt}},
                                                                {"rfz", {112, std::nullopt}},
                                                                {"sffz", {126, std::nullopt}},
                                                                {"fp", {96, 49}},
                                                                {"sfp", {112, 49}},
                                                                {"sfpp", {112, 33}},
                                                                {"sfzp", {112, 49}}};
    for (const auto& [mark, accent] : marks) {
        if (mark == name) {
            return accent;
        }
    }
    return std::nullopt;
}

// MusicXML's dynamics attribute: a percentage of the velocity of forte, 90.
int velocity_of_percent(double percent) {
    return std::clamp(static_cast<int>(std::lround(percent * 0.9)), 1, 127);
}

// The length of a note value named by <type> or <beat-unit>, in quarter notes.
std::optional<double> quarters_of_named_type(std::string_view type) {
    static const std::pair<std::string_view, double> types[] = {
        {"maxima", 32},       {"long", 16},          {"breve", 8},       {"whole", 4},
        {"half", 2},          {"quarter", 1},        {"eighth", 0.5},    {"16th", 0.25},
        {"32nd", 0.125},      {"64th", 0.0625},      {"128th", 0.03125}, {"256th", 0.015625},
        {"512th", 0.0078125}, {"1024th", 0.00390625}};
    for (const auto& [name, quarters] : types) {
        if (name == type) {
            return quarters;
        }
    }
    return std::nullopt;
}

double quarters_of_type(std::string_view type) {
    return quarters_of_named_type(type).value_or(0.5); // an eighth, the usual grace note
}

// A grace note waiting for the note it ornaments, in its voice.
struct Grace {
    std::size_t note; // in its measure
    double quarters;  // its written value
    bool chord;       // sounding with the grace note before it
    bool slashed;     // an acciaccatura
};

struct PartInfo {
    std::string name;
    bool percussion = false;
    std::map<std::string, int> keys; // instrument id -> drum key
    // The key of a note that names no instrument: the part's one instrument's.
    std::optional<int> only_key;
};

std::vector<int> ending_numbers(std::string_view text) {
    std::vector<int> numbers;
    int current = -1;
    int range_from = -1;
    const auto flush = [&] {
        if (current < 0) {
            return;
        }
        if (range_from >= 0 && range_from <= current && current - range_from < 64) {
            for (int n = range_from; n <= current; ++n) {
                numbers.push_back(n);
            }
        } else {
            numbers.push_back(current);
        }
        current = -1;
        range_from = -1;
    };
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            current = std::min((current < 0 ? 0 : current * 10) + (c - '0'), 1'000'000);
        } else if (c == '-' && current >= 0) {
            range_from = current;
            current = -1;
        } else {
            flush();
        }
    }
    flush();
    return numbers;
}

class Reader {
public:
    explicit Reader(pugi::xml_node score) : score_(score) {}

    MusicXmlReading read() {
        read_part_list();
        choose_ticks();
        std::vector<pugi::xml_node> parts;
        for (pugi::xml_node p : score_.children("part")) {
            parts.push_back(p);
        }
        if (parts.empty()) {
            refuse("the score has no part");
        }
        if (parts.size() > MAX_PARTS) {
            refuse(std::to_string(parts.size()) + " parts, more than " + std::to_string(MAX_PARTS) +
                   "; not read");
        }
        std::size_t measures = 0;
        for (pugi::xml_node p : parts) {
            measures = std::max<std::size_t>(
                measures, static_cast<std::size_t>(std::distance(p.children("measure").begin(),
                                                                 p.children("measure").end())));
        }
        bars_.resize(measures);
        parsed_.resize(parts.size());
        out_.parts.resize(parts.size());
        // The repeats and endings are the first part's, or where it has none, the first part's
        // that has them (some programs write them in one part only).
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (has_repeats(parts[i])) {
                bar_part_ = i;
                break;
            }
        }
        for (std::size_t i = 0; i < parts.size(); ++i) {
            read_part(parts[i], i);
        }
        out_.measures = measures;
        settle_bars();
        lay_out();
        return std::move(out_);
    }

private:
    static bool has_repeats(pugi::xml_node part) {
        for (pugi::xml_node m : part.children("measure")) {
            for (pugi::xml_node b : m.children("barline")) {
                if (b.child("repeat") || b.child("ending")) {
                    return true;
                }
            }
        }
        return false;
    }

    void read_part_list() {
        for (pugi::xml_node sp : score_.child("part-list").children("score-part")) {
            PartInfo info;
            info.name = std::string(trimmed(text_of(sp.child("part-name"))));
            for (pugi::xml_node mi : sp.children("midi-instrument")) {
                if (whole_number_of(mi.child("midi-channel"), 0) == MIDI_DRUM_CHANNEL + 1) {
                    info.percussion = true;
                }
                if (const auto key = number_of(mi.child("midi-unpitched"))) {
                    if (*key >= 1 && *key <= 128) {
                        info.keys[mi.attribute("id").value()] =
                            static_cast<int>(std::lround(*key)) - 1;
                    }
                }
            }
            const auto instruments = std::distance(sp.children("score-instrument").begin(),
                                                   sp.children("score-instrument").end());
            if (info.keys.size() == 1 && instruments <= 1) {
                info.only_key = info.keys.begin()->second;
            }
            infos_[sp.attribute("id").value()] = std::move(info);
        }
    }

    // One tick for every part: the least common multiple of the divisions of a quarter
    // note, refined where it is coarse so that grace notes and staccato find room.
    void choose_ticks() {
        std::int64_t lcm = 1;
        for (pugi::xml_node p : score_.children("part")) {
            for (pugi::xml_node m : p.children("measure")) {
                for (pugi::xml_node a : m.children("attributes")) {
                    const auto d = number_of(a.child("divisions"));
                    if (!d) {
                        continue;
                    }
                    if (*d <= 0 || *d > MAX_TICKS_PER_QUARTER) {
                        refuse("divisions " + std::string(trimmed(a.child_value("divisions"))) +
                               " of a quarter note: not a count from 1 to " +
                               std::to_string(MAX_TICKS_PER_QUARTER));
                    }
                    const auto whole = std::max<std::int64_t>(1, std::llround(*d));
                    lcm = std::lcm(lcm, whole);
                    if (lcm > MAX_TICKS_PER_QUARTER) {
                        refuse("the parts' divisions of a quarter note have no common "
                               "multiple up to " +
                               std::to_string(MAX_TICKS_PER_QUARTER));
                    }
                }
            }
        }
        const std::int64_t refine = (FINE_TICKS_PER_QUARTER + lcm - 1) / lcm;
        tpq_ = lcm * std::max<std::int64_t>(1, refine);
        out_.midi.ticks_per_quarter = static_cast<int>(tpq_);
    }

    // A duration in the part's divisions, in ticks.
    std::int64_t ticks(pugi::xml_node duration, double divisions) const {
        const auto v = number_of(duration);
        if (!v) {
            return 0;
        }
        const double quarters = *v / divisions;
        if (quarters < 0) {
            return 0;
        }
        if (quarters > static_cast<double>(MIDI_MAX_WHOLE_NOTES)) {
            refuse("a duration of " + std::string(trimmed(duration.child_value())) +
                   " divisions, longer than any score plays");
        }
        return std::llround(quarters * static_cast<double>(tpq_));
    }

    std::uint8_t channel_of(MusicXmlPart& part, bool percussion, std::string_view voice) {
        if (percussion) {
            return MIDI_DRUM_CHANNEL;
        }
        const std::string v(trimmed(voice).empty() ? "1" : trimmed(voice));
        auto it = std::find(part.voices.begin(), part.voices.end(), v);
        std::size_t index = static_cast<std::size_t>(it - part.voices.begin());
        if (it == part.voices.end()) {
            if (part.voices.size() < MAX_VOICE_CHANNELS) {
                part.voices.push_back(v);
            } else {
                folding_ = true;
            }
            index = part.voices.size() - 1;
        }
        return static_cast<std::uint8_t>(index < MIDI_DRUM_CHANNEL ? index : index + 1);
    }

    void read_part(pugi::xml_node part, std::size_t index) {
        const std::string id = part.attribute("id").value();
        MusicXmlPart& shown = out_.parts[index];
        shown.id = id;
        PartInfo info;
        if (const auto it = infos_.find(id); it != infos_.end()) {
            info = it->second;
        }
        shown.name = info.name.empty() ? id : info.name;
        for (pugi::xml_node m : part.children("measure")) {
            for (pugi::xml_node n : m.children("note")) {
                if (n.child("unpitched")) {
                    info.percussion = true;
                }
            }
        }
        shown.percussion = info.percussion;
        const bool first = index == bar_part_;

        // A part that gives no divisions counts in those the part before it ended with, as
        // notation programs read it.
        double divisions = divisions_;
        std::map<int, int> transpose; // by staff; 0: any staff without its own
        std::vector<int> ending;
        std::vector<Measure>& measures = parsed_[index];
        std::size_t m_index = 0;
        for (pugi::xml_node m : part.children("measure")) {
            Bar& bar = bars_[m_index];
            Measure& measure = measures.emplace_back();
            std::int64_t cursor = 0;
            std::int64_t last_start = 0;
            std::int64_t last_duration = 0;
            std::int64_t chord_shift = 0;
            bool ending_stop = false;
            std::optional<std::vector<int>> ending_start;
            std::map<std::uint8_t, std::vector<Grace>> graces;
            const auto advance = [&](std::int64_t by) {
                cursor = std::max<std::int64_t>(0, cursor + by);
                measure.length = std::max(measure.length, cursor);
            };
            for (pugi::xml_node e : m.children()) {
                const std::string_view name = e.name();
                if (name == "attributes") {
                    if (const auto d = number_of(e.child("divisions")); d && *d > 0) {
                        divisions = *d;
                    }
                    // Each staff's own, by its number; without one, every staff's.
                    for (pugi::xml_node t : e.children("transpose")) {
                        const int semitones = whole_number_of(t.child("chromatic"), 0) +
                                              12 * whole_number_of(t.child("octave-change"), 0);
                        const int staff = whole_number_of(t.attribute("number"), 0);
                        if (staff <= 0) {
                            transpose.clear();
                        }
                        transpose[std::max(staff, 0)] = semitones;
                    }
                    if (pugi::xml_node t = e.child("time"); t && !bar.meter) {
                        read_time(t, bar);
                    }
                } else if (name == "note") {
                    read_note(e, info, shown, divisions, transpose, measure, cursor, last_start,
                              last_duration, chord_shift, graces, advance);
                } else if (name == "backup") {
                    advance(-ticks(e.child("duration"), divisions));
                } else if (name == "forward") {
                    advance(ticks(e.child("duration"), divisions));
                } else if (name == "direction") {
                    read_direction(e, cursor, divisions, measure, bar);
                } else if (name == "sound") {
                    read_sound(e, sound_offset(e, cursor, divisions), measure, bar);
                } else if (name == "barline" && first) {
                    if (pugi::xml_node r = e.child("repeat")) {
                        const std::string_view dir = r.attribute("direction").value();
                        if (dir == "forward") {
                            bar.forward = true;
                        } else if (dir == "backward") {
                            bar.after_jump =
                                std::string_view(r.attribute("after-jump").value()) == "yes";
                            const auto times = number_of(r.attribute("times"));
                            bar.backward = times && *times >= 1
                                               ? std::min<std::size_t>(
                                                     MAX_REPEAT_TIMES,
                                                     static_cast<std::size_t>(std::lround(*times)))
                                               : 2;
                        }
                    }
                    if (pugi::xml_node en = e.child("ending")) {
                        const std::string_view type = en.attribute("type").value();
                        if (type == "start") {
                            ending_start = ending_numbers(en.attribute("number").value());
                        } else if (type == "stop" || type == "discontinue") {
                            ending_stop = true;
                        }
                    }
                }
            }
            for (auto& [channel, left] : graces) {
                if (!left.empty()) {
                    place_after_graces(left, measure, channel);
                }
            }
            std::erase_if(measure.notes, [](const Note& n) { return n.pitch < 0; });
            if (first) {
                if (ending_start) {
                    ending = *ending_start;
                }
                bar.ending = ending;
                if (ending_stop) {
                    ending.clear();
                }
            }
            bar.length = std::max(bar.length, measure.length);
            ++m_index;
        }
        divisions_ = divisions;
    }

    void read_time(pugi::xml_node time, Bar& bar) {
        // Beats of one beat type, "3+2" summed; of several, on their common beat type.
        std::int64_t num = 0;
        std::int64_t den = 1;
        auto beats = time.children("beats").begin();
        auto types = time.children("beat-type").begin();
        for (; beats != time.children("beats").end() && types != time.children("beat-type").end();
             ++beats, ++types) {
            std::int64_t b = 0;
            const std::string text = text_of(*beats);
            std::int64_t term = 0;
            bool any = false;
            for (const char c : text) {
                if (c >= '0' && c <= '9') {
                    term = std::min<std::int64_t>(term * 10 + (c - '0'), 1000);
                    any = true;
                } else if (c == '+') {
                    b += term;
                    term = 0;
                }
            }
            b += term;
            const int t = whole_number_of(*types, 0);
            if (!any || b <= 0 || t <= 0 || t > 1024) {
                return;
            }
            const std::int64_t l = std::lcm(den, std::int64_t{t});
            num = num * (l / den) + b * (l / t);
            den = l;
        }
        if (num <= 0 || num > 255) {
            return;
        }
        bar.meter = MusicXmlMeter{static_cast<int>(num), static_cast<int>(den)};
    }

    // A note's MIDI key: its written pitch, transposed, or its instrument's key; -1 for none.
    int note_pitch(pugi::xml_node n, const PartInfo& info, const std::map<int, int>& transposes) {
        int pitch = -1;
        int transpose = 0;
        if (const auto it = transposes.find(whole_number_of(n.child("staff"), 1));
            it != transposes.end()) {
            transpose = it->second;
        } else if (const auto all = transposes.find(0); all != transposes.end()) {
            transpose = all->second;
        }
        if (pugi::xml_node p = n.child("pitch")) {
            static constexpr int semitones[] = {9, 11, 0, 2, 4, 5, 7}; // A to G
            const std::string step_text = text_of(p.child("step"));
            const std::string_view step = trimmed(step_text);
            const int octave = whole_number_of(p.child("octave"), -100);
            if (step.size() == 1 && step[0] >= 'A' && step[0] <= 'G' && octave > -100) {
                const auto alter = number_of(p.child("alter"));
                pitch = (octave + 1) * 12 + semitones[step[0] - 'A'] +
                        static_cast<int>(std::lround(alter ? std::clamp(*alter, -12.0, 12.0) : 0)) +
                        transpose;
            }
        } else if (pugi::xml_node u = n.child("unpitched")) {
            const auto it = info.keys.find(n.child("instrument").attribute("id").value());
            if (it != info.keys.end()) {
                pitch = it->second;
            } else if (!n.child("instrument") && info.only_key) {
                pitch = *info.only_key;
            } else {
                pitch = SNARE_DRUM;
                ++out_.unpitched_guessed;
            }
        }
        if (info.percussion && !n.child("unpitched") && pitch >= 0) {
            if (const auto it = info.keys.find(n.child("instrument").attribute("id").value());
                it != info.keys.end()) {
                pitch = it->second;
            }
        }
        return pitch;
    }

    // The gate: how much of its length a note sounds, as a fraction.
    static std::pair<int, int> note_gate(pugi::xml_node notations) {
        int gate_num = 1;
        int gate_den = 1;
        for (pugi::xml_node a : notations.children("articulations")) {
            for (pugi::xml_node k : a.children()) {
                const std::string_view kind = k.name();
                if (kind == "staccato" && gate_den < 2) {
                    gate_num = 1;
                    gate_den = 2;
                } else if (kind == "staccatissimo" || kind == "spiccato") {
                    gate_num = 1;
                    gate_den = 4;
                } else if (kind == "detached-legato" && gate_den == 1) {
                    gate_num = 3;
                    gate_den = 4;
                }
            }
        }
        return {gate_num, gate_den};
    }

    // The grace notes waiting before `note` take their time from its start, and `note` begins
    // after them: appoggiaturas half of it together (two thirds of a dotted note), shared
    // alike, as notation programs play them whatever their written value; acciaccaturas their
    // (short) values, at most half of it together.
    void place_graces(std::vector<Grace>& waiting, Measure& measure, std::int64_t start,
                      std::int64_t duration, bool dotted, std::int64_t& chord_shift, Note& note) {
        double total = 0;
        std::size_t struck = 0;
        for (const auto& g : waiting) {
            total += g.quarters;
            struck += g.chord ? 0 : 1;
        }
        const bool appoggiatura = !waiting.front().slashed && struck > 0;
        const double most =
            static_cast<double>(duration) * (appoggiatura && dotted ? 2.0 / 3 : 0.5);
        if (appoggiatura) {
            const double share = most / static_cast<double>(struck) / static_cast<double>(tpq_);
            for (auto& g : waiting) {
                g.quarters = g.chord ? 0.0 : share;
            }
            total = share * static_cast<double>(struck);
        }
        const double wanted = total * static_cast<double>(tpq_);
        const double scale = wanted > most && wanted > 0 ? most / wanted : 1.0;
        std::int64_t at = start;
        std::int64_t last_length = 0;
        for (const auto& g : waiting) {
            Note& gn = measure.notes[g.note];
            if (g.chord) {
                gn.offset = at - last_length;
                gn.duration = last_length;
            } else {
                last_length = std::llround(g.quarters * static_cast<double>(tpq_) * scale);
                gn.offset = at;
                gn.duration = last_length;
                at += last_length;
            }
            gn.sounding = gn.duration;
            if (gn.duration <= 0) {
                gn.pitch = -1; // no time to take: left out
                ++out_.graces_dropped;
            } else {
                ++out_.graces;
            }
        }
        chord_shift = at - start;
        note.offset = at;
        note.duration = duration - chord_shift;
        waiting.clear();
    }

    // Grace notes after the last note of their voice in a measure play at its end, together
    // the second half of it, shared alike, as notation programs play them; with no note
    // before them, or one tied on, they are left out.
    void place_after_graces(std::vector<Grace>& left, Measure& measure, std::uint8_t channel) {
        const auto before =
            std::find_if(measure.notes.rbegin() +
                             static_cast<std::ptrdiff_t>(measure.notes.size() - left.front().note),
                         measure.notes.rend(), [&](const Note& n) {
                             return n.channel == channel && !n.grace && n.pitch >= 0;
                         });
        std::size_t struck = 0;
        for (const Grace& g : left) {
            struck += g.chord ? 0 : 1;
        }
        if (before == measure.notes.rend() || before->tie_start || struck == 0 ||
            before->duration / 2 < static_cast<std::int64_t>(struck)) {
            out_.graces_dropped += left.size();
            for (const Grace& g : left) {
                measure.notes[g.note].pitch = -1; // left out below
            }
            left.clear();
            return;
        }
        const Note main = *before;
        const std::int64_t taken = main.duration / 2;
        std::int64_t at = main.offset + main.duration - taken;
        for (Note& n : measure.notes) {
            if (n.channel == channel && !n.grace && n.offset == main.offset &&
                n.duration == main.duration) {
                n.duration -= taken;
                n.sounding = std::min(n.sounding, n.duration);
            }
        }
        const std::int64_t share = taken / static_cast<std::int64_t>(struck);
        for (const Grace& g : left) {
            Note& gn = measure.notes[g.note];
            if (g.chord) {
                gn.offset = at - share;
            } else {
                gn.offset = at;
                at += share;
            }
            gn.duration = share;
            gn.sounding = share;
            ++out_.graces;
        }
        left.clear();
    }

    template <class Advance>
    void read_note(pugi::xml_node n, const PartInfo& info, MusicXmlPart& shown, double divisions,
                   const std::map<int, int>& transpose, Measure& measure, std::int64_t& cursor,
                   std::int64_t& last_start, std::int64_t& last_duration, std::int64_t& chord_shift,
                   std::map<std::uint8_t, std::vector<Grace>>& graces, const Advance& advance) {
        const bool grace = static_cast<bool>(n.child("grace"));
        const bool chord = static_cast<bool>(n.child("chord"));
        const bool rest = static_cast<bool>(n.child("rest"));
        // A chord's note written without a duration lasts as the note it sounds with.
        const std::int64_t duration = grace ? 0
                                      : chord && !n.child("duration")
                                          ? last_duration
                                          : ticks(n.child("duration"), divisions);
        std::int64_t start = cursor;
        if (chord) {
            start = last_start + chord_shift;
        } else if (!grace) {
            last_start = cursor;
            last_duration = duration;
            chord_shift = 0;
            advance(duration);
        }
        if (rest || n.child("cue")) {
            return;
        }
        folding_ = false;
        const std::uint8_t channel = channel_of(shown, info.percussion, text_of(n.child("voice")));
        if (folding_) {
            ++out_.voices_folded;
        }

        const int pitch = note_pitch(n, info, transpose);
        if (pitch < 0 || pitch > 127) {
            ++out_.out_of_range;
            return;
        }

        Note note;
        note.offset = start;
        note.duration = chord ? std::max<std::int64_t>(0, duration - chord_shift) : duration;
        note.pitch = pitch;
        note.channel = channel;
        for (pugi::xml_node t : n.children("tie")) {
            const std::string_view type = t.attribute("type").value();
            note.tie_start = note.tie_start || type == "start";
            note.tie_stop = note.tie_stop || type == "stop";
        }
        pugi::xml_node notations = n.child("notations");
        for (pugi::xml_node t : notations.children("tied")) {
            const std::string_view type = t.attribute("type").value();
            note.tie_start = note.tie_start || type == "start" || type == "continue";
            note.tie_stop = note.tie_stop || type == "stop" || type == "continue";
        }
        if (const auto d = number_of(n.attribute("dynamics")); d && *d >= 0) {
            note.velocity = velocity_of_percent(*d);
        }
        const auto [gate_num, gate_den] = note_gate(notations);

        std::vector<Grace>& waiting = graces[channel];
        if (grace) {
            const bool grace_chord = chord && !waiting.empty();
            // A slashed grace note (acciaccatura) is played short, a quarter of its value.
            const bool slashed =
                std::string_view(n.child("grace").attribute("slash").value()) == "yes";
            const double value =
                quarters_of_type(trimmed(text_of(n.child("type")))) * (slashed ? 0.25 : 1.0);
            waiting.push_back(
                {measure.notes.size(), grace_chord ? 0.0 : value, grace_chord, slashed});
            note.offset = cursor; // placed with the note it ornaments
            note.grace = true;
            measure.notes.push_back(note);
            return;
        }
        if (!waiting.empty() && !chord) {
            place_graces(waiting, measure, start, duration, static_cast<bool>(n.child("dot")),
                         chord_shift, note);
        }
        note.sounding = note.duration;
        if (gate_den != 1) {
            ++out_.articulated;
            note.sounding = std::max<std::int64_t>(1, note.duration * gate_num / gate_den);
        }
        measure.notes.push_back(note);
    }

    // Where a direction's offset puts what it plays: the offset counts for playback only where
    // it says sound="yes", and the place stays in the measure (MuseScore 3 plays every
    // direction where it stands, offset or not).
    std::int64_t played_at(pugi::xml_node offset, std::int64_t at, double divisions,
                           bool always) const {
        if (!offset || !(always || std::string_view(offset.attribute("sound").value()) == "yes")) {
            return at;
        }
        const auto v = number_of(offset);
        if (!v || std::abs(*v / divisions) > static_cast<double>(MIDI_MAX_WHOLE_NOTES)) {
            return at;
        }
        return std::max<std::int64_t>(
            0, at + std::llround(*v / divisions * static_cast<double>(tpq_)));
    }

    // A <sound>'s own offset is for playback, and stands for its direction's.
    std::int64_t sound_offset(pugi::xml_node s, std::int64_t at, double divisions) const {
        return played_at(s.child("offset"), at, divisions, true);
    }

    // The tempo a metronome mark gives in quarter notes a minute: its beat unit, dotted or
    // not, so many a minute ("c. 72" and metric modulations give none).
    static std::optional<double> metronome_tempo(pugi::xml_node m) {
        const auto unit = quarters_of_named_type(trimmed(text_of(m.child("beat-unit"))));
        const auto per_minute = number_of(m.child("per-minute"));
        if (!unit || !per_minute || *per_minute <= 0 ||
            std::distance(m.children("beat-unit").begin(), m.children("beat-unit").end()) != 1) {
            return std::nullopt;
        }
        double quarters = *unit;
        double dot = *unit / 2;
        for ([[maybe_unused]] pugi::xml_node d : m.children("beat-unit-dot")) {
            quarters += dot;
            dot /= 2;
        }
        return *per_minute * quarters;
    }

    void read_direction(pugi::xml_node d, std::int64_t cursor, double divisions, Measure& measure,
                        Bar& bar) {
        const std::int64_t at = played_at(d.child("offset"), cursor, divisions, false);
        bool by_sound = false;
        bool jump_by_sound = false;
        bool tempo_by_sound = false;
        for (pugi::xml_node s : d.children("sound")) {
            by_sound = by_sound || static_cast<bool>(s.attribute("dynamics"));
            tempo_by_sound = tempo_by_sound || static_cast<bool>(s.attribute("tempo"));
            jump_by_sound = jump_by_sound || s.attribute("dacapo") || s.attribute("dalsegno") ||
                            s.attribute("tocoda") || s.attribute("fine");
            read_sound(s, s.child("offset") ? sound_offset(s, cursor, divisions) : at, measure,
                       bar);
        }
        // The words of a direction are read as one text, however many elements hold them.
        std::string words;
        bool sign = false;
        for (pugi::xml_node type : d.children("direction-type")) {
            for (pugi::xml_node mark : type.children()) {
                const std::string_view kind = mark.name();
                if (kind == "segno") {
                    bar.segnos.emplace_back();
                    sign = true;
                } else if (kind == "coda") {
                    bar.codas.emplace_back();
                    sign = true;
                } else if (kind == "words") {
                    words += text_of(mark);
                } else if (kind == "metronome" && !tempo_by_sound) {
                    // A metronome mark without a <sound tempo> sets the tempo all the same, as
                    // notation programs play it.
                    if (const auto t = metronome_tempo(mark)) {
                        bar.tempos.push_back(Mark{at, *t});
                    }
                }
            }
            for (pugi::xml_node dyn : type.children("dynamics")) {
                for (pugi::xml_node mark : dyn.children()) {
                    const auto v = velocity_of_mark(mark.name());
                    if (v && !by_sound) {
                        ++out_.dynamics;
                        measure.dynamics.push_back(Mark{at, static_cast<double>(*v)});
                    } else if (const auto a = accent_of_mark(mark.name()); a && !by_sound) {
                        ++out_.dynamics;
                        measure.accents.push_back(Mark{at, static_cast<double>(a->velocity)});
                        if (a->after) {
                            measure.dynamics.push_back(Mark{at, static_cast<double>(*a->after)});
                        }
                    }
                }
            }
        }
        if (words.empty()) {
            return;
        }
        // Words that name a jump play it, with or without playback attributes, and say what
        // it plays to; a jump by attributes alone plays to its first fine or to coda. Beside a
        // segno or coda sign, the words are that sign's and name nothing.
        const WordsMark w = sign ? WordsMark{} : mark_of_words(words);
        if (w.kind == DA_CAPO || w.kind == DAL_SEGNO) {
            if (w.kind == DA_CAPO) {
                bar.dacapo = true;
            } else {
                bar.dalsegno = bar.dalsegno.value_or("");
            }
            bar.until = w.until;
            bar.jump_words = true;
        } else if (w.kind == TO_CODA) {
            bar.tocoda_words = true;
        } else if (w.kind == FINE) {
            bar.fine_words = true;
        } else if (!jump_by_sound && looks_like_jump(words)) {
            ++out_.marks_unplayed;
        }
    }

    void read_sound(pugi::xml_node s, std::int64_t at, Measure& measure, Bar& bar) {
        if (const auto t = number_of(s.attribute("tempo")); t && *t > 0) {
            bar.tempos.push_back(Mark{at, *t});
        }
        if (const auto d = number_of(s.attribute("dynamics")); d && *d >= 0) {
            ++out_.dynamics;
            measure.dynamics.push_back(Mark{at, static_cast<double>(velocity_of_percent(*d))});
        }
        if (std::string_view(s.attribute("dacapo").value()) == "yes") {
            bar.dacapo = true;
        }
        if (pugi::xml_attribute a = s.attribute("dalsegno")) {
            bar.dalsegno = bar.dalsegno.value_or(a.value());
        }
        if (pugi::xml_attribute a = s.attribute("tocoda")) {
            bar.tocoda = bar.tocoda.value_or(a.value());
        }
        // A number gives the final note's length; the measure plays out whole all the same.
        if (s.attribute("fine")) {
            bar.fine = true;
        }
        if (pugi::xml_attribute a = s.attribute("segno")) {
            bar.segnos.emplace_back(a.value());
        }
        if (pugi::xml_attribute a = s.attribute("coda")) {
            bar.codas.emplace_back(a.value());
        }
    }

    std::int64_t meter_ticks(const MusicXmlMeter& m) const {
        return std::int64_t{m.numerator} * 4 * tpq_ / m.denominator;
    }

    // Every measure gets a length: an empty one lasts its meter's bar.
    void settle_bars() {
        std::optional<MusicXmlMeter> meter;
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            Bar& b = bars_[i];
            if (b.meter) {
                if (!meter) {
                    out_.meter = *b.meter;
                    out_.has_meter = true;
                } else if (*meter != *b.meter) {
                    ++out_.meter_changes;
                }
                if ((b.meter->denominator & (b.meter->denominator - 1)) != 0) {
                    ++out_.odd_meters;
                }
                meter = b.meter;
            }
            if (b.length == 0 && meter) {
                b.length = meter_ticks(*meter);
            }
            if (i == 0 && meter && b.length < meter_ticks(*meter)) {
                out_.pickup_ticks = b.length;
            }
        }
    }

    // The measures in the order a notation program plays them. A backward repeat goes back
    // to the last forward one (or the beginning) until played its times; an ending plays on
    // the passes it names. At the end of a measure, on the last pass of the repeat it stands
    // in, a da capo goes to the first measure and a dal segno to its segno, each jump once.
    // After a jump by playback attributes alone, the first fine ends the play and the first
    // to coda goes to its coda. A jump written as words plays as a notation program plays it:
    // to the end, or to the score's first fine, or to its first to coda written as words and
    // on to its first coda; not at all where the score lacks the segno, fine, to coda or coda
    // it plays to; and where that fine or to coda comes before the measure jumped to, the jump
    // ends the play or goes straight on to the coda. A repeat already played is played once
    // after a jump, its last pass (the last ending), unless its repeat sign says
    // after-jump="yes"; a repeat not yet played is played whole.
    std::vector<std::size_t> play_order() {
        const std::size_t n = bars_.size();
        // The backward repeat that closes the repeat each measure stands in (n: none), and
        // the forward repeat it goes back to (opening, below).
        std::vector<std::size_t> closing(n + 1, n);
        for (std::size_t i = n; i-- > 0;) {
            closing[i] = bars_[i].backward > 0               ? i
                         : i + 1 < n && bars_[i + 1].forward ? n
                                                             : closing[i + 1];
        }
        std::vector<std::size_t> opening(n, 0);
        // The first segno and coda of each name, and of any name where none has the one a
        // jump names (a notation program reads them as the score's segno and coda).
        std::map<std::string_view, std::size_t> segnos;
        std::map<std::string_view, std::size_t> codas;
        std::optional<std::size_t> any_segno;
        std::optional<std::size_t> any_coda;
        std::optional<std::size_t> first_fine;   // by <sound> or words
        std::optional<std::size_t> first_tocoda; // written as words
        for (std::size_t i = 0; i < n; ++i) {
            const Bar& b = bars_[i];
            opening[i] = b.forward ? i : i > 0 ? opening[i - 1] : 0;
            for (const std::string& name : b.segnos) {
                segnos.emplace(name, i);
                any_segno = any_segno.value_or(i);
            }
            for (const std::string& name : b.codas) {
                codas.emplace(name, i);
                any_coda = any_coda.value_or(i);
            }
            out_.segnos_missing += b.dalsegno && !b.jump_words ? 1 : 0;
            if (!first_fine && (b.fine || b.fine_words)) {
                first_fine = i;
            }
            if (!first_tocoda && b.tocoda_words) {
                first_tocoda = i;
            }
        }
        if (any_segno) {
            out_.segnos_missing = 0;
        }
        std::vector<bool> taken(n, false); // the measure's jump has been taken (or never is)
        for (std::size_t i = 0; i < n; ++i) {
            const Bar& b = bars_[i];
            if (b.jump_words && (b.dacapo || b.dalsegno) &&
                ((!b.dacapo && !any_segno) || (b.until == Until::fine && !first_fine) ||
                 (b.until == Until::coda && (!first_tocoda || !any_coda)))) {
                taken[i] = true;
                ++out_.marks_unplayed;
            }
        }
        if (!any_coda) {
            out_.codas_missing = static_cast<std::size_t>(std::count_if(
                bars_.begin(), bars_.end(), [](const Bar& b) { return b.tocoda.has_value(); }));
        }
        const auto sign = [](const std::map<std::string_view, std::size_t>& signs,
                             const std::optional<std::size_t>& any, const std::string& name) {
            const auto it = signs.find(name);
            return it != signs.end() ? std::optional<std::size_t>(it->second) : any;
        };

        std::vector<std::size_t> order;
        std::vector<std::size_t> jumped(n, 0); // times gone back, this time through
        std::vector<bool> played(n, false);    // the repeat starting there has gone back
        bool after_jump = false;
        Until until = Until::none; // what the last jump plays to
        std::size_t start = 0;
        int pass = 1;
        bool returned = false;
        std::size_t steps = 0;
        // A repeat played before a jump is played once after it, as on its last pass.
        const auto times = [&](std::size_t c) { return static_cast<int>(bars_[c].backward); };
        const auto entry_pass = [&](std::size_t at) {
            const std::size_t c = closing[at];
            return after_jump && c < n && played[opening[at]] && !bars_[c].after_jump ? times(c)
                                                                                      : 1;
        };
        std::size_t m = 0;
        const auto go_to = [&](std::size_t target) {
            ++out_.jumps;
            m = target;
            start = opening[target];
            pass = entry_pass(target);
        };
        while (m < n) {
            if (++steps > MAX_PLAY_STEPS) {
                refuse("the repeats and jumps pass more than " + std::to_string(MAX_PLAY_STEPS) +
                       " measures, endings passed over included; not read");
            }
            const Bar& b = bars_[m];
            if (b.forward && !returned) {
                start = m;
                pass = entry_pass(m);
            }
            returned = false;
            if (!b.ending.empty() &&
                std::find(b.ending.begin(), b.ending.end(), pass) == b.ending.end()) {
                ++m;
                continue;
            }
            if (order.size() == MAX_PLAYED_MEASURES) {
                refuse("the repeats play out to more than " + std::to_string(MAX_PLAYED_MEASURES) +
                       " measures; not read");
            }
            order.push_back(m);
            const std::size_t c = closing[m];
            const bool last_pass = c == n || pass >= times(c);
            const bool repeats = !(after_jump && played[start] && !b.after_jump);
            if (b.backward > 0 && repeats && jumped[m] + 1 < b.backward) {
                ++jumped[m];
                ++pass;
                played[start] = true;
                m = start;
                returned = true;
                continue;
            }
            if (b.backward > 0) {
                jumped[m] = 0;
                pass = 1;
            }
            if (!last_pass) {
                ++m;
                continue;
            }
            if ((until == Until::marks && b.fine) ||
                (until == Until::fine && (b.fine || b.fine_words))) {
                break;
            }
            if (until == Until::marks && b.tocoda) {
                if (const auto coda = sign(codas, any_coda, *b.tocoda)) {
                    until = Until::none;
                    go_to(*coda);
                    continue;
                }
            }
            if (until == Until::coda && b.tocoda_words) {
                until = Until::none;
                go_to(*any_coda);
                continue;
            }
            if (!taken[m] && (b.dacapo || b.dalsegno)) {
                const auto target = b.dacapo       ? std::optional<std::size_t>(0)
                                    : b.jump_words ? any_segno
                                                   : sign(segnos, any_segno, *b.dalsegno);
                if (target) {
                    taken[m] = true;
                    after_jump = true;
                    until = b.jump_words ? b.until : Until::marks;
                    if (c < n) {
                        jumped[c] = 0; // its last pass ends here
                    }
                    if (until == Until::fine && *first_fine < *target) {
                        ++out_.jumps;
                        break;
                    }
                    if (until == Until::coda && *first_tocoda < *target) {
                        until = Until::none;
                        go_to(*any_coda);
                        continue;
                    }
                    go_to(*target);
                    continue;
                }
            }
            ++m;
        }
        for (const std::size_t k : order) {
            if (!out_.played.empty() && out_.played.back().second == k) {
                ++out_.played.back().second;
            } else {
                out_.played.emplace_back(k + 1, k + 1);
            }
        }
        return order;
    }

    // A bar of `ticks` as a MIDI time signature, numerator over a power of two.
    std::optional<MidiMeter> bar_signature(std::int64_t ticks) const {
        std::int64_t num = ticks;
        std::int64_t den = 4 * tpq_;
        const std::int64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
        if (num <= 0 || num > 255 || (den & (den - 1)) != 0) {
            return std::nullopt;
        }
        int power = 0;
        while ((std::int64_t{1} << power) < den) {
            ++power;
        }
        return MidiMeter{0, static_cast<std::uint8_t>(num), static_cast<std::uint8_t>(power)};
    }

    void lay_out() {
        const std::vector<std::size_t> order = play_order();
        out_.played_measures = order.size();
        const std::vector<std::int64_t> starts = measure_starts(order);
        MidiReading& midi = out_.midi;
        midi.format = 1;
        midi.track_count = parsed_.size();
        midi.end_tick = starts.back();
        lay_out_meters(order, starts);
        lay_out_tempos(order, starts);
        for (std::size_t p = 0; p < parsed_.size(); ++p) {
            lay_out_part(p, order, starts);
        }
        for (const MidiNote& n : midi.notes) {
            midi.end_tick = std::max(midi.end_tick, n.end);
        }
    }

    // Where each measure of the playing order starts, and the end last.
    std::vector<std::int64_t> measure_starts(const std::vector<std::size_t>& order) {
        std::vector<std::int64_t> starts(order.size() + 1, 0);
        for (std::size_t k = 0; k < order.size(); ++k) {
            starts[k + 1] = starts[k] + bars_[order[k]].length;
            if (starts[k + 1] > MIDI_MAX_WHOLE_NOTES * 4 * tpq_) {
                refuse("the score plays longer than " + std::to_string(MIDI_MAX_WHOLE_NOTES) +
                       " whole notes; not read");
            }
        }
        return starts;
    }

    // Bar lines where the measures are: the time signature, or a bar's own length where it is
    // shorter or longer (a pickup, a split measure).
    void lay_out_meters(const std::vector<std::size_t>& order,
                        const std::vector<std::int64_t>& starts) {
        MidiReading& midi = out_.midi;
        std::optional<MusicXmlMeter> meter;
        std::vector<std::optional<MusicXmlMeter>> meter_at(bars_.size());
        for (std::size_t i = 0; i < bars_.size(); ++i) {
            if (bars_[i].meter) {
                meter = bars_[i].meter;
            }
            meter_at[i] = meter;
        }
        std::optional<MidiMeter> last;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Bar& b = bars_[order[k]];
            std::optional<MidiMeter> sig;
            if (const auto& m = meter_at[order[k]]; m && meter_ticks(*m) == b.length) {
                sig = bar_signature(b.length);
                if (sig && (m->denominator & (m->denominator - 1)) == 0) {
                    int power = 0;
                    while ((1 << power) < m->denominator) {
                        ++power;
                    }
                    sig = MidiMeter{0, static_cast<std::uint8_t>(m->numerator),
                                    static_cast<std::uint8_t>(power)};
                }
            } else {
                sig = bar_signature(b.length);
            }
            if (!sig) {
                continue;
            }
            sig->tick = starts[k];
            if (!last || last->numerator != sig->numerator ||
                last->denominator_power != sig->denominator_power) {
                midi.meters.push_back(*sig);
                last = sig;
            }
        }
    }

    // The tempo marks of the measures in playing order; where the play goes back to the first
    // measure, it starts again at the tempo the score starts at, as a notation program plays
    // it (120 quarter notes a minute where no mark says otherwise).
    void lay_out_tempos(const std::vector<std::size_t>& order,
                        const std::vector<std::int64_t>& starts) {
        MidiReading& midi = out_.midi;
        constexpr double DEFAULT_TEMPO = 120;
        const auto micros = [](double quarters_a_minute) {
            return static_cast<std::uint32_t>(
                std::lround(std::clamp(60e6 / quarters_a_minute, 1.0, 16'777'215.0)));
        };
        double now = DEFAULT_TEMPO;
        for (std::size_t k = 0; k < order.size(); ++k) {
            const Bar& b = bars_[order[k]];
            const bool own_at_start = std::any_of(b.tempos.begin(), b.tempos.end(),
                                                  [](const Mark& t) { return t.offset <= 0; });
            if (order[k] == 0 && !own_at_start && now != DEFAULT_TEMPO) {
                midi.tempos.push_back(MidiTempo{starts[k], micros(DEFAULT_TEMPO)});
                now = DEFAULT_TEMPO;
            }
            std::int64_t latest = -1;
            for (const Mark& t : b.tempos) {
                midi.tempos.push_back(
                    MidiTempo{starts[k] + std::min(t.offset, b.length), micros(t.value)});
                if (t.offset >= latest) {
                    latest = t.offset;
                    now = t.value;
                }
            }
        }
        std::stable_sort(midi.tempos.begin(), midi.tempos.end(),
                         [](const MidiTempo& a, const MidiTempo& b) { return a.tick < b.tick; });
    }

    // Part `p`'s notes in playing order, tied notes joined, each at the dynamics of its place.
    void lay_out_part(std::size_t p, const std::vector<std::size_t>& order,
                      const std::vector<std::int64_t>& starts) {
        MidiReading& midi = out_.midi;
        const std::vector<Measure>& measures = parsed_[p];
        // The velocity at the end of each measure as written: where the play goes back or
        // jumps, the dynamics are those in effect at that place in the score, as a notation
        // program plays them.
        std::vector<int> leaving(measures.size(), DEFAULT_VELOCITY);
        for (std::size_t i = 0; i < measures.size(); ++i) {
            int v = i > 0 ? leaving[i - 1] : DEFAULT_VELOCITY;
            std::int64_t latest = -1;
            for (const Mark& d : measures[i].dynamics) {
                if (d.offset >= latest) {
                    latest = d.offset;
                    v = static_cast<int>(d.value);
                }
            }
            leaving[i] = v;
        }
        struct Tie {
            std::size_t note;
            std::int64_t written_end;
        };
        std::vector<Tie> ties;
        const std::size_t first_note = midi.notes.size();
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (order[k] >= measures.size()) {
                continue;
            }
            const Measure& measure = measures[order[k]];
            const int velocity = order[k] > 0 ? leaving[order[k] - 1] : DEFAULT_VELOCITY;
            const std::int64_t base = starts[k];
            std::erase_if(ties, [&](const Tie& t) { return t.written_end < base; });
            std::vector<Mark> dynamics = measure.dynamics;
            std::stable_sort(dynamics.begin(), dynamics.end(),
                             [](const Mark& a, const Mark& b) { return a.offset < b.offset; });
            const auto velocity_at = [&](std::int64_t offset) {
                int v = velocity;
                for (const Mark& d : dynamics) {
                    if (d.offset > offset) {
                        break;
                    }
                    v = static_cast<int>(d.value);
                }
                return v;
            };
            for (const Note& n : measure.notes) {
                const std::int64_t at = base + n.offset;
                // A tie whose stop is not written ends on the next note of its pitch and voice
                // where it ends, as notation programs play it.
                {
                    auto it = std::find_if(ties.begin(), ties.end(), [&](const Tie& t) {
                        const MidiNote& held = midi.notes[t.note];
                        return held.pitch == n.pitch && held.channel == n.channel &&
                               t.written_end == at;
                    });
                    if (it == ties.end() && n.tie_stop) {
                        it = std::find_if(ties.begin(), ties.end(), [&](const Tie& t) {
                            return midi.notes[t.note].pitch == n.pitch && t.written_end == at;
                        });
                    }
                    if (it != ties.end()) {
                        midi.notes[it->note].end = at + n.sounding;
                        it->written_end = at + n.duration;
                        if (!n.tie_start) {
                            ties.erase(it);
                        }
                        continue;
                    }
                }
                if (midi.notes.size() == MAX_MUSICXML_NOTES) {
                    refuse("the score plays more than " + std::to_string(MAX_MUSICXML_NOTES) +
                           " notes; not read");
                }
                const auto accent =
                    std::find_if(measure.accents.begin(), measure.accents.end(),
                                 [&](const Mark& a) { return a.offset == n.offset; });
                const int v = n.velocity >= 0                   ? n.velocity
                              : accent != measure.accents.end() ? static_cast<int>(accent->value)
                                                                : velocity_at(n.offset);
                midi.notes.push_back(MidiNote{at, at + n.sounding, static_cast<std::uint16_t>(p),
                                              n.channel, static_cast<std::uint8_t>(n.pitch),
                                              static_cast<std::uint8_t>(std::clamp(v, 1, 127))});
                if (n.tie_start) {
                    ties.push_back(Tie{midi.notes.size() - 1, at + n.duration});
                }
            }
        }
        std::stable_sort(midi.notes.begin() + static_cast<std::ptrdiff_t>(first_note),
                         midi.notes.end(),
                         [](const MidiNote& a, const MidiNote& b) { return a.start < b.start; });
    }

    pugi::xml_node score_;
    std::map<std::string, PartInfo> infos_;
    std::int64_t tpq_ = FINE_TICKS_PER_QUARTER;
    std::vector<Bar> bars_;
    std::vector<std::vector<Measure>> parsed_;
    MusicXmlReading out_;
    bool folding_ = false;
    std::size_t bar_part_ = 0; // the part whose bar lines give the repeats and endings
    double divisions_ = 1;     // of a quarter note, where the last part read ended
};

struct DepthCheck final : pugi::xml_tree_walker {
    bool deep = false;
    bool for_each(pugi::xml_node&) override {
        if (static_cast<std::size_t>(depth()) + 1 >= MAX_MUSICXML_DEPTH) {
            deep = true;
            return false;
        }
        return true;
    }
};

MusicXmlReading read_document(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > MAX_MUSICXML_BYTES) {
        refuse(std::to_string(bytes.size()) + " bytes of XML, more than is read (" +
               std::to_string(MAX_MUSICXML_BYTES) + ")");
    }
    pugi::xml_document doc;
    // Entities other than XML's own are never defined: the internal subset of a document
    // type declaration, where they would be, is refused below, and no DTD is fetched.
    const pugi::xml_parse_result parsed =
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_doctype);
    if (!parsed) {
        refuse("not well-formed XML at byte " + std::to_string(parsed.offset) + ": " +
               parsed.description());
    }
    for (pugi::xml_node n : doc.children()) {
        if (n.type() == pugi::node_doctype &&
            std::string_view(n.value()).find('[') != std::string_view::npos) {
            refuse("the document type declaration defines entities of its own (an internal "
                   "subset); refused");
        }
    }
    DepthCheck depth;
    doc.traverse(depth);
    if (depth.deep) {
        refuse("elements nested more than " + std::to_string(MAX_MUSICXML_DEPTH) +
               " deep; refused");
    }
    const pugi::xml_node root = doc.document_element();
    const std::string_view name = root.name();
    if (name == "score-timewise") {
        refuse("a timewise MusicXML score; only partwise scores are read (notation programs "
               "write those)");
    }
    if (name != "score-partwise") {
        refuse("not a MusicXML score: the document is <" + std::string(name) +
               ">, not <score-partwise>");
    }
    return Reader(root).read();
}

// The score document of an .mxl: the container's first root file, or else the one document
// outside META-INF.
std::vector<std::uint8_t> unpack(std::span<const std::uint8_t> bytes) {
    auto container = read_zip_member(bytes, CONTAINER, MAX_MUSICXML_BYTES);
    std::string root;
    if (const auto* error = std::get_if<ZipError>(&container)) {
        if (!error->missing) {
            refuse("compressed MusicXML: " + error->message);
        }
        const auto names = zip_member_names(bytes, 10'000);
        if (const auto* e = std::get_if<ZipError>(&names)) {
            refuse("compressed MusicXML: " + e->message);
        }
        // The one document beside the mimetype file; of several, the one XML document.
        std::vector<std::string> documents;
        std::vector<std::string> xml;
        for (const std::string& n : std::get<std::vector<std::string>>(names)) {
            if (!n.empty() && n.rfind("META-INF/", 0) != 0 && n.back() != '/' && n != "mimetype") {
                documents.push_back(n);
                const std::string_view name = n;
                if (name.ends_with(".xml") || name.ends_with(".musicxml")) {
                    xml.push_back(n);
                }
            }
        }
        if (documents.size() == 1) {
            root = documents.front();
        } else if (xml.size() == 1) {
            root = xml.front();
        } else if (!documents.empty()) {
            refuse("compressed MusicXML without " + std::string(CONTAINER) +
                   " and more than one file in it");
        }
        if (root.empty()) {
            refuse("compressed MusicXML with no score in it");
        }
    } else {
        const auto& xml = std::get<ZipMember>(container).bytes;
        pugi::xml_document doc;
        if (!doc.load_buffer(xml.data(), xml.size(), pugi::parse_default)) {
            refuse("compressed MusicXML: " + std::string(CONTAINER) + " is not well-formed XML");
        }
        // The first root file that is MusicXML: the container may list others (a PDF of the
        // score, say) before it.
        for (pugi::xml_node r : doc.child("container").child("rootfiles").children("rootfile")) {
            const std::string_view type = r.attribute("media-type").value();
            if (type.empty() || type.find("musicxml") != std::string_view::npos) {
                root = r.attribute("full-path").value();
                break;
            }
        }
        while (root.rfind("./", 0) == 0 || root.rfind('/', 0) == 0) {
            root.erase(0, root[0] == '/' ? 1 : 2);
        }
        if (root.empty()) {
            refuse("compressed MusicXML: " + std::string(CONTAINER) + " names no root file");
        }
    }
    auto member = read_zip_member(bytes, root, MAX_MUSICXML_BYTES);
    if (const auto* error = std::get_if<ZipError>(&member)) {
        refuse("compressed MusicXML: " + error->message);
    }
    return std::move(std::get<ZipMember>(member).bytes);
}

} // namespace

bool looks_like_musicxml(std::span<const std::uint8_t> bytes) {
    if (looks_like_zip(bytes)) {
        return true;
    }
    std::size_t i = 0;
    if (bytes.size() >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        return true; // UTF-16, as some programs write it
    }
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        i = 3;
    }
    while (i < bytes.size() &&
           (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) {
        ++i;
    }
    return i < bytes.size() && bytes[i] == '<';
}

std::variant<MusicXmlReading, MusicXmlError> read_musicxml(std::span<const std::uint8_t> bytes) {
    try {
        if (looks_like_zip(bytes)) {
            const std::vector<std::uint8_t> document = unpack(bytes);
            return read_document(document);
        }
        return read_document(bytes);
    } catch (const Refusal& r) {
        return MusicXmlError{r.message};
    }
}

} // namespace ogt::mml
