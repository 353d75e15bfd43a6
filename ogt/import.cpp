/*
 * Turns the bytes of a MIDI file or a MusicXML score into an MLO score or score text, and tells
 * the user what was changed or left out on the way. import_bytes drives it: it picks a reader,
 * runs the same import on a MidiReading in both cases, reports as JSON on ctx.out or as lines on
 * ctx.err, and writes the parts to the sink last. The Score pointer handed through the helpers is
 * null for MIDI and decides whether a source is named by track and channel or by part and voice.
 * It points into the reading, which therefore has to outlive the reports. A reading or import that
 * fails is reported through ctx.fail before anything reaches the output.
 */
#include "ogt/import.hpp"

#include "ogt/inspect.hpp"
#include "ogt/names.hpp"

#include "mml/midi_pickup.hpp"
#include "mml/midi_reader.hpp"
#include "mml/musicxml_reader.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string_view>
#include <variant>

namespace ogt::cli {

namespace {

// Left-out notes named one by one on standard error; the JSON report has them all.
constexpr std::size_t NAMED_LEFT_OUT = 8;
// Groups that found no part, a line each up to this many; past it one line names the first
// of them and counts the rest.
constexpr std::size_t NAMED_GROUPS = 8;
// Runs of measures named in the line that says how a score's jumps played out.
constexpr std::size_t NAMED_RUNS = 16;

// Rounds to whole milliseconds before splitting, so a carry reaches the minutes: 59.9996 seconds
// becomes 60000 ms and "1:00.000", not "0:60.000". Minutes run on past an hour, so 3725.5 seconds
// gives "62:05.500".
std::string clock_text(double seconds) {
    const auto ms = static_cast<long long>(std::llround(seconds * 1000));
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "%lld:%02lld.%03lld", ms / 60000, ms / 1000 % 60,
                  ms % 1000);
    return buf.data();
}

// MIDI note 60 is C4, o4 c in the music macro text.
std::string pitch_name(int pitch) {
    static const char* const names[] = {"C",  "C#", "D",  "D#", "E",  "F",
                                        "F#", "G",  "G#", "A",  "A#", "B"};
    // Pitch 61 gives names[1] and 61 / 12 - 1 = 4, "C#4"; pitch 0 gives "C-1". The pitch must not
    // be negative, or the remainder would index before the table.
    return names[pitch % 12] + std::to_string(pitch / 12 - 1);
}

// A MusicXML score's notes are told by part and voice; its parts are the tracks of the
// reading, its voices the channels (see musicxml_reader.hpp).
using Score = const mml::MusicXmlReading*;

std::string voice_of(Score score, std::uint16_t track, std::uint8_t channel) {
    const mml::MusicXmlPart& part = score->parts[track];
    std::string text = "part " + std::to_string(track + 1) + " (" + part.name + ")";
    if (part.percussion) {
        return text + ", percussion";
    }
    // The drum channel is skipped when voices are given channels, so a channel above it stands for
    // the voice one index lower, and the numbering runs on without a gap. An index past the part's
    // voices is shown as "?".
    const std::size_t index = channel < mml::MIDI_DRUM_CHANNEL ? channel : channel - 1U;
    return text + ", voice " + (index < part.voices.size() ? part.voices[index] : "?");
}

// A line's name of a part's source; a score's names are the document's text, shown as a
// path's are.
std::string source_text(const Context& ctx, Score score, std::uint16_t track,
                        std::uint8_t channel) {
    if (score != nullptr) {
        return ctx.shown(voice_of(score, track, channel));
    }
    return "track " + std::to_string(track + 1) + ", channel " + std::to_string(channel + 1);
}

// Shared by all the lines that point at a note, so that time, source and pitch read alike in each
// of them.
std::string place_text(const Context& ctx, const mml::NotePlace& p, Score score) {
    return clock_text(p.seconds) + " (" + source_text(ctx, score, p.track, p.channel) + ", " +
           pitch_name(p.pitch) + ")";
}

std::string notes_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " note" : " notes");
}
std::string changes_text(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " tempo change" : " tempo changes");
}

std::string steps_text(double steps) {
    std::array<char, 32> buf{};
    std::snprintf(buf.data(), buf.size(), "%.2f", steps);
    return buf.data();
}

// Each line appears only when its count is not zero, so an import that changed nothing prints
// nothing here. `place` looks up where a left-out note stands, and is called only for the few
// notes that are named.
void report_lines(Context& ctx, const std::string& where, const mml::ImportReport& r,
                  const mml::NotePlaces& place, Score score) {
    const std::string at = display_name(where, ctx.names) + ": ";
    // `first` is dereferenced on the strength of the count alone, here and for `lengthened` and
    // `cut` below, so whatever raises a count has to set `first` too.
    if (r.moved.count != 0) {
        ctx.err << at << notes_text(r.moved.count)
                << " moved to the grid by more than a quarter of a step (at most "
                << steps_text(r.moved.most_steps) << " of a step), the first at "
                << place_text(ctx, *r.moved.first, score) << '\n';
    }
    if (r.lengthened.count != 0) {
        ctx.err << at << notes_text(r.lengthened.count)
                << " shorter than half a step lengthened to one step, the first at "
                << place_text(ctx, *r.lengthened.first, score) << '\n';
    }
    if (r.groups_left_out.size() <= NAMED_GROUPS) {
        for (const mml::GroupLeftOut& g : r.groups_left_out) {
            ctx.err << at << source_text(ctx, score, g.track, g.channel) << ": "
                    << notes_text(g.notes) << " found no part, all " << r.parts.size()
                    << " being taken\n";
        }
    } else {
        // The sum takes in every group, also those the line does not name. With 20 groups, 8 are
        // named and "12 more" follows; the subtraction cannot wrap, as this branch has more than
        // NAMED_GROUPS of them.
        std::size_t notes = 0;
        for (const mml::GroupLeftOut& g : r.groups_left_out) {
            notes += g.notes;
        }
        ctx.err << at << notes_text(notes) << " of " << r.groups_left_out.size()
                << " channels of tracks found no part, all " << r.parts.size() << " being taken:";
        for (std::size_t i = 0; i < NAMED_GROUPS; ++i) {
            const mml::GroupLeftOut& g = r.groups_left_out[i];
            ctx.err << (i == 0 ? " " : ", ") << source_text(ctx, score, g.track, g.channel) << " ("
                    << notes_text(g.notes) << ")";
        }
        ctx.err << " and " << r.groups_left_out.size() - NAMED_GROUPS << " more\n";
    }
    if (!r.left_out.empty()) {
        ctx.err << at << notes_text(r.left_out.size())
                << " left out, more voices at once than the parts hold:";
        // Both limits are tested because the list may be shorter than NAMED_LEFT_OUT. Nine notes
        // give eight places and "and 1 more".
        for (std::size_t i = 0; i < r.left_out.size() && i < NAMED_LEFT_OUT; ++i) {
            ctx.err << (i == 0 ? " " : ", ") << place_text(ctx, place(r.left_out[i]), score);
        }
        if (r.left_out.size() > NAMED_LEFT_OUT) {
            ctx.err << " and " << r.left_out.size() - NAMED_LEFT_OUT << " more";
        }
        ctx.err << '\n';
    }
    if (r.cut.count != 0) {
        ctx.err << at << notes_text(r.cut.count)
                << " cut short where a note with no free part took theirs, the first at "
                << place_text(ctx, *r.cut.first, score) << '\n';
    }
    if (!r.drums_struck_as.empty()) {
        std::size_t total = 0;
        std::string keys;
        for (const mml::DrumKey& k : r.drums_struck_as) {
            total += k.count;
            // The std::string around "key " is needed: without it the + would try to add two
            // character pointers. The total is known only after this loop, which is why the keys
            // are gathered before the line is written.
            keys += (keys.empty() ? "" : ", ") + std::string("key ") + std::to_string(k.key) +
                    " as " + k.stroke + " (" + std::to_string(k.count) + ")";
        }
        // The same counts come from percussion parts in a score and from the drum channel in a
        // MIDI file, so only the label depends on the source.
        ctx.err << at << (score != nullptr ? "percussion: " : "drum channel: ") << notes_text(total)
                << " of keys without a stroke of their own struck as the nearest: " << keys << '\n';
    }
    if (r.drums_doubled != 0) {
        ctx.err << at << (score != nullptr ? "percussion: " : "drum channel: ")
                << notes_text(r.drums_doubled)
                << " struck at once with another of the same stroke, struck once\n";
    }
    if (r.restruck != 0) {
        ctx.err << at << notes_text(r.restruck)
                << (r.restruck == 1 ? " struck again while sounding, ended where the next began\n"
                                    : " struck again while sounding, each ended where the next "
                                      "began\n");
    }
    if (r.hanging != 0) {
        ctx.err << at << notes_text(r.hanging)
                << (r.hanging == 1 ? " still sounding at the end of its track, ended there\n"
                                   : " still sounding at the end of their track, ended there\n");
    }
    if (r.tempos_rounded != 0) {
        ctx.err << at << changes_text(r.tempos_rounded)
                << " rounded to a whole number of quarter notes a minute\n";
    }
    if (r.tempos_held != 0) {
        ctx.err << at << changes_text(r.tempos_held)
                << " outside 4 to 1000 quarter notes a minute, held to that range\n";
    }
    if (r.tempos_moved != 0) {
        ctx.err << at << changes_text(r.tempos_moved)
                << " moved to the grid by more than a quarter of a step\n";
    }
}

std::string meter_text(const mml::MusicXmlMeter& m) {
    return std::to_string(m.numerator) + "/" + std::to_string(m.denominator);
}

// A length in ticks as a fraction of a whole note, "3/8".
std::string whole_fraction(std::int64_t ticks, int ticks_per_quarter) {
    // Widened before multiplying, so that a large resolution cannot overflow an int. At 480 ticks
    // a quarter a whole note is 1920; 720 ticks share 240 with it and give "3/8", and 1920 ticks
    // give "1/1". ticks_per_quarter must be above zero for the fraction to have a meaning.
    std::int64_t den = 4 * std::int64_t{ticks_per_quarter};
    const std::int64_t g = std::gcd(ticks, den);
    return std::to_string(ticks / g) + "/" + std::to_string(den / g);
}

// " --pickup 1/4" for a pickup bar of `ticks`, where --pickup can give its length (N of a note
// value to a 64th); empty otherwise.
std::string pickup_option(std::int64_t ticks, int ticks_per_quarter) {
    const std::int64_t whole = 4 * std::int64_t{ticks_per_quarter};
    // Ruled out before the gcd, which is then at least 1 and can be divided by.
    if (ticks <= 0 || whole <= 0) {
        return {};
    }
    const std::int64_t g = std::gcd(ticks, whole);
    const std::int64_t n = ticks / g;
    const std::int64_t d = whole / g;
    // d & (d - 1) is zero only for a power of two. At 480 ticks a quarter, 480 ticks reduce to 1/4
    // and give the option; 160 ticks, a triplet eighth, reduce to 1/12 and give nothing, so the
    // user is not offered a value that cannot be written as a plain note length.
    return n <= 255 && d <= 64 && (d & (d - 1)) == 0
               ? " --pickup " + whole_fraction(ticks, ticks_per_quarter)
               : std::string();
}

// What reading a MusicXML score decided, beyond what the import reports for every source.
void score_lines(Context& ctx, const std::string& where, const mml::MusicXmlReading& x) {
    const std::string at = display_name(where, ctx.names) + ": ";
    // Jumps get the order of the measures spelled out. Plain repeats, in the branch after this
    // one, are told by the two measure counts alone, and a score played straight through gets no
    // line.
    if (x.jumps != 0) {
        ctx.err << at << "repeats and jumps played out: " << x.measures << " measures played as "
                << x.played_measures << ", in the order";
        for (std::size_t i = 0; i < x.played.size() && i < NAMED_RUNS; ++i) {
            // A run is a first and last measure, both included; a run of one measure is printed as
            // a single number, so an order may read "1-8, 3-4, 9".
            const auto& [first, last] = x.played[i];
            ctx.err << (i == 0 ? " " : ", ") << first;
            if (last != first) {
                ctx.err << "-" << last;
            }
        }
        if (x.played.size() > NAMED_RUNS) {
            ctx.err << " and " << x.played.size() - NAMED_RUNS << " more";
        }
        ctx.err << '\n';
    } else if (x.played_measures != x.measures) {
        ctx.err << at << "repeats played out: " << x.measures << " measures played as "
                << x.played_measures << '\n';
    }
    if (x.segnos_missing != 0) {
        ctx.err << at << x.segnos_missing
                << (x.segnos_missing == 1 ? " dal segno" : " dal segno marks")
                << " with no segno in the score to go to, not played\n";
    }
    if (x.codas_missing != 0) {
        ctx.err << at << x.codas_missing << (x.codas_missing == 1 ? " to coda" : " to coda marks")
                << " with no coda in the score to go to, played on\n";
    }
    if (x.marks_unplayed != 0) {
        ctx.err << at << x.marks_unplayed
                << (x.marks_unplayed == 1 ? " jump mark written as words"
                                          : " jump marks written as words")
                << " not played: words in no form a notation program plays, or a jump with no "
                   "segno, fine, to coda or coda to play to\n";
    }
    // A score that keeps the default meter throughout and has no pickup bar gets no line, since
    // there is nothing for the user to pass on. A pickup or a later change brings the line out
    // even when the first meter is the default.
    if (x.has_meter &&
        (x.meter != mml::MusicXmlMeter{} || x.pickup_ticks != 0 || x.meter_changes != 0)) {
        ctx.err << at << "meter " << meter_text(x.meter);
        if (x.pickup_ticks != 0) {
            ctx.err << " with a pickup bar of "
                    << whole_fraction(x.pickup_ticks, x.midi.ticks_per_quarter);
        }
        if (x.meter_changes != 0) {
            ctx.err << ", " << x.meter_changes << (x.meter_changes == 1 ? " change" : " changes");
        }
        // The meter is lost in an MLO file, so the line hands over the options that restore it.
        // pickup_option adds nothing when the pickup's length cannot be given that way, which
        // leaves --meter alone.
        ctx.err << ": the bar lines of the text fall where the score's do; an MLO score "
                   "keeps no meter (ogt midi, roll and musicxml take --meter "
                << meter_text(x.meter) << pickup_option(x.pickup_ticks, x.midi.ticks_per_quarter)
                << ")\n";
    }
    if (x.graces != 0) {
        ctx.err << at << x.graces << (x.graces == 1 ? " grace note" : " grace notes")
                << " given time taken from the start of the note they ornament\n";
    }
    if (x.graces_dropped != 0) {
        ctx.err << at << x.graces_dropped
                << (x.graces_dropped == 1 ? " grace note" : " grace notes")
                << " with no note after them to take time from, left out\n";
    }
    if (x.out_of_range != 0) {
        ctx.err << at << notes_text(x.out_of_range)
                << " outside MIDI's pitches 0 to 127, left out\n";
    }
    if (x.unpitched_guessed != 0) {
        ctx.err << at << "percussion: " << notes_text(x.unpitched_guessed)
                << " of an instrument without a MIDI key, struck as the snare drum\n";
    }
    if (x.voices_folded != 0) {
        ctx.err << at << notes_text(x.voices_folded)
                << " of voices past the fifteenth of their part, taken with the fifteenth\n";
    }
}

// A MIDI file's meter, where it is not 4/4 or there is a pickup bar (found from the notes,
// or marked by a time signature of its own, as MuseScore writes it), with the option that
// keeps it.
void midi_meter_line(Context& ctx, const std::string& where, const mml::MidiReading& midi,
                     std::int64_t found_pickup) {
    // The length of a bar in ticks. The product is taken before the shift: 3/4 at 480 ticks a
    // quarter is 4 * 480 * 3 = 5760, shifted right by 2 to 1440. A denominator finer than a 64th
    // yields 0 instead of a length.
    const auto bar = [&](const mml::MidiMeter& m) {
        return m.denominator_power > 6
                   ? 0
                   : 4 * std::int64_t{midi.ticks_per_quarter} * m.numerator >> m.denominator_power;
    };
    std::int64_t pickup = found_pickup;
    // With a pickup already found from the notes, the meter of the piece is taken from index 1,
    // not from the start of the file.
    std::size_t first = found_pickup != 0 ? 1 : 0;
    // A short first bar with a time signature of its own counts as a pickup when the next
    // signature falls exactly at its end and has longer bars. At 480 ticks a quarter, 1/4 at tick
    // 0 and 3/4 at tick 480 match: 480 equals the first bar and 1440 is longer, so the pickup is
    // 480 ticks and 3/4 is the meter reported.
    if (pickup == 0 && midi.meters.size() > 1 && midi.meters[0].tick == 0 &&
        midi.meters[1].tick == bar(midi.meters[0]) && bar(midi.meters[1]) > bar(midi.meters[0])) {
        pickup = midi.meters[1].tick;
        first = 1;
    }
    // Also covers a file without any time signature, which leaves no meter to name.
    if (midi.meters.size() <= first) {
        return;
    }
    const mml::MidiMeter& m = midi.meters[first];
    // Plain 4/4 without a pickup needs no option, so nothing is said. The same test keeps
    // denominators finer than a 64th out of the shift and the text below.
    if (m.denominator_power > 6 || (pickup == 0 && m.numerator == 4 && m.denominator_power == 2)) {
        return;
    }
    const std::string meter =
        std::to_string(m.numerator) + "/" + std::to_string(1 << m.denominator_power);
    ctx.err << display_name(where, ctx.names) << ": meter " << meter;
    if (pickup != 0) {
        // The remark in brackets is only for a pickup worked out from the notes; one marked by the
        // file's own time signatures is stated plainly.
        ctx.err << " with a pickup bar of " << whole_fraction(pickup, midi.ticks_per_quarter)
                << (found_pickup != 0
                        ? " (found from the notes: the bar lines fall that much after the start)"
                        : "");
    }
    ctx.err << "; an MLO score keeps no meter (ogt midi, roll and musicxml take --meter " << meter
            << pickup_option(pickup, midi.ticks_per_quarter) << ")\n";
}

nlohmann::json score_json(const mml::MusicXmlReading& x) {
    nlohmann::json parts = nlohmann::json::array();
    for (const mml::MusicXmlPart& p : x.parts) {
        parts.push_back(
            {{"id", p.id}, {"name", p.name}, {"percussion", p.percussion}, {"voices", p.voices}});
    }
    // The keys are the same for every score: an absent meter or pickup is null, so a reader of the
    // JSON need not test whether the key exists. The pickup is a fraction of a whole note, as in
    // the printed lines.
    return {{"parts", parts},
            {"measures", x.measures},
            {"played_measures", x.played_measures},
            {"meter", x.has_meter ? nlohmann::json(meter_text(x.meter)) : nlohmann::json(nullptr)},
            {"meter_changes", x.meter_changes},
            {"pickup", x.pickup_ticks == 0 ? nlohmann::json(nullptr)
                                           : nlohmann::json(whole_fraction(
                                                 x.pickup_ticks, x.midi.ticks_per_quarter))},
            {"graces", x.graces},
            {"graces_left_out", x.graces_dropped},
            {"articulated", x.articulated},
            {"dynamics", x.dynamics},
            {"played", x.played},
            {"jumps", x.jumps},
            {"segnos_missing", x.segnos_missing},
            {"codas_missing", x.codas_missing},
            {"jump_marks_unplayed", x.marks_unplayed},
            {"out_of_range", x.out_of_range},
            {"unpitched_as_snare", x.unpitched_guessed},
            {"voices_folded", x.voices_folded}};
}

// Stands for a list of the report until it is written.
constexpr const char* LATER = "written later";

nlohmann::json place_json(const mml::NotePlace& p, Score score) {
    // Track and channel are counted from 1 here, as the printed lines count them, so the two
    // reports can be compared.
    nlohmann::json j{{"seconds", p.seconds},     {"tick", p.tick},   {"track", p.track + 1},
                     {"channel", p.channel + 1}, {"pitch", p.pitch}, {"name", pitch_name(p.pitch)}};
    if (score != nullptr) {
        j["voice"] = voice_of(score, p.track, p.channel);
    }
    return j;
}

// `first` is null while nothing was counted. Only the count of moved notes asks for `with_steps`,
// as the others measure no distance.
nlohmann::json count_json(const mml::NoteCount& c, bool with_steps, Score score) {
    nlohmann::json j{{"count", c.count},
                     {"first", c.first ? place_json(*c.first, score) : nlohmann::json(nullptr)}};
    if (with_steps) {
        j["most_steps"] = c.most_steps;
    }
    return j;
}

// The report but for `left_out` and `groups_left_out`, which write_report_json writes one by
// one.
nlohmann::json report_json(const std::string& where, const mml::ImportReport& r, Score score) {
    nlohmann::json parts = nlohmann::json::array();
    for (const mml::PartSource& p : r.parts) {
        parts.push_back({{"part", p.part},
                         {"track", p.track + 1},
                         {"channel", p.channel + 1},
                         {"voice", p.voice},
                         {"notes", p.notes},
                         {"bytes", p.bytes}});
        // The name is attached to the entry just pushed, so this has to stay inside the loop and
        // after the push_back.
        if (score != nullptr) {
            parts.back()["source"] = voice_of(score, p.track, p.channel);
        }
    }
    nlohmann::json drums = nlohmann::json::array();
    for (const mml::DrumKey& k : r.drums_struck_as) {
        // The stroke is wrapped in a string because nlohmann::json stores a bare char as a number.
        drums.push_back({{"key", k.key}, {"stroke", std::string(1, k.stroke)}, {"count", k.count}});
    }
    // The two LATER values have to stay direct members of this object under these names:
    // write_report_json searches the finished text for them and throws when one is gone.
    // import_bytes adds further keys before that text is made.
    nlohmann::json j{{"input", path_text(where)},
                     {"source", score != nullptr ? "musicxml" : "midi"},
                     {"grid", r.grid},
                     {"ticks_per_quarter", r.ticks_per_quarter},
                     {"smpte", r.smpte},
                     {"notes", r.notes},
                     {"written", r.written},
                     {"seconds", r.seconds},
                     {"steps", r.end_step},
                     {"parts", parts},
                     {"moved", count_json(r.moved, true, score)},
                     {"lengthened", count_json(r.lengthened, false, score)},
                     {"cut", count_json(r.cut, false, score)},
                     {"left_out", LATER},
                     {"groups_left_out", LATER},
                     {"restruck", r.restruck},
                     {"unmatched_note_offs", r.unmatched_offs},
                     {"hanging", r.hanging},
                     {"tempos", r.tempos},
                     {"tempos_rounded", r.tempos_rounded},
                     {"tempos_held", r.tempos_held},
                     {"tempos_moved", r.tempos_moved},
                     {"drums_struck_as", drums},
                     {"drums_doubled", r.drums_doubled}};
    if (score != nullptr) {
        j["musicxml"] = score_json(*score);
    }
    return j;
}

// `j` as json_text writes it, its `groups_left_out` and `left_out` (each still LATER) filled
// with every channel and note left out as each is made: a file may leave millions out, whose
// objects held at once would take gigabytes. A string holds no raw line break, so a key behind
// one is the report's own.
void write_report_json(std::ostream& out, const nlohmann::json& j, const mml::ImportReport& r,
                       const mml::NotePlaces& place, Score score) {
    const std::string text = json_text(j);
    std::string block;
    // Appends one list to `block`, laid out as json_text would have laid it out in place. `item`
    // builds the object for an index only when its turn comes, and it is dropped before the next
    // one is made.
    const auto write_list = [&](std::size_t count, const auto& item) {
        block += '[';
        for (std::size_t i = 0; i < count; ++i) {
            const std::string one = json_text(item(i));
            block += i == 0 ? "\n    " : ",\n    ";
            // Each line of the item after its first gets four more spaces, to match its depth in
            // the report. On the last line find gives npos, min turns that into the size, and
            // `from` then passes the end and stops the loop.
            for (std::size_t from = 0; from < one.size();) {
                const std::size_t line_end = std::min(one.find('\n', from), one.size());
                block.append(one, from, line_end - from);
                if (line_end < one.size()) {
                    block += "\n    ";
                }
                from = line_end + 1;
            }
            // Handing over at 64 KiB keeps the memory in use to about one block and one item,
            // however long the list is.
            if (block.size() >= 64 * 1024) {
                out << block;
                block.clear();
            }
        }
        // An empty list closes at once as "[]"; otherwise the bracket goes on a line of its own,
        // level with the key.
        block += count == 0 ? "]" : "\n  ]";
    };
    std::size_t from = 0;
    // nlohmann::json keeps its keys sorted, so groups_left_out stands before left_out in the text
    // and each search can start where the last one ended. In the other order the second search
    // would find nothing and throw.
    for (const char* key : {"groups_left_out", "left_out"}) {
        // The line break and two spaces tie the match to a key of the outermost object, and the
        // opening quote keeps left_out from matching the end of groups_left_out. This relies on
        // json_text indenting by two.
        const std::string mark = "\n  \"" + std::string(key) + "\": \"" + LATER + "\"";
        const std::size_t at = text.find(mark, from);
        if (at == std::string::npos) {
            throw std::logic_error("the import report has no place for its " + std::string(key));
        }
        // The offset of the quote that opens LATER: its length and two quotes back from the end of
        // the mark. The text before it is copied, the list takes the place of the quoted string,
        // and copying goes on behind the closing quote.
        const std::size_t value = at + mark.size() - std::strlen(LATER) - 2;
        block.append(text, from, value - from);
        if (key == std::string_view("left_out")) {
            write_list(r.left_out.size(),
                       [&](std::size_t i) { return place_json(place(r.left_out[i]), score); });
        } else {
            write_list(r.groups_left_out.size(), [&](std::size_t i) {
                const mml::GroupLeftOut& g = r.groups_left_out[i];
                return nlohmann::json{
                    {"track", g.track + 1}, {"channel", g.channel + 1}, {"notes", g.notes}};
            });
        }
        from = at + mark.size();
    }
    // The rest of the report joins whatever the lists left in `block`, so one last write completes
    // the output.
    block.append(text, from);
    out << block << '\n';
}

} // namespace

namespace {

// With `release` (the input itself), the input's bytes are let go once read, and the reading is
// the import's to consume.
bool import_bytes(Context& ctx, const std::string& where, const Bytes& input, Bytes* release,
                  ByteSink& output, const ImportSettings& settings) {
    // A MIDI file or a MusicXML score, told apart by their first bytes; anything else is
    // refused as a MIDI file, as before MusicXML was read.
    std::variant<mml::MidiReading, mml::MidiError> midi;
    std::optional<mml::MusicXmlReading> notation;
    std::int64_t pickup_ticks = 0; // found in a MIDI file
    if (!mml::looks_like_midi(input) && mml::looks_like_musicxml(input)) {
        auto reading = mml::read_musicxml(input);
        if (const auto* error = std::get_if<mml::MusicXmlError>(&reading)) {
            ctx.fail(where, error->message);
            return false;
        }
        notation = std::move(std::get<mml::MusicXmlReading>(reading));
        if (release != nullptr) {
            // Swapping with an empty vector frees the memory, which clear() would not have to do.
            // When `release` is set, `input` refers to this same vector, so it must not be read
            // after this point.
            Bytes().swap(*release);
        }
    } else {
        midi = mml::read_midi(input, ctx.threads);
        if (const auto* error = std::get_if<mml::MidiError>(&midi)) {
            ctx.fail(where, mml::midi_error_text(*error));
            return false;
        }
        if (release != nullptr) {
            Bytes().swap(*release);
        }
        mml::MidiReading& reading = std::get<mml::MidiReading>(midi);
        // Done before the import, which then works on the reading as set_pickup left it. When
        // set_pickup declines, pickup_ticks stays 0 and no report claims a pickup found from the
        // notes.
        if (const auto pickup = mml::find_pickup(reading);
            pickup && mml::set_pickup(reading, *pickup)) {
            pickup_ticks = *pickup;
        }
    }
    // Points into `notation`, which must therefore be neither reset nor moved from while the
    // reports below still use it. Null marks a MIDI source.
    const Score source = notation ? &*notation : nullptr;
    // A copy, since the settings are const and the limit on a part's length and the thread pool
    // are filled in here, whatever the caller put there.
    mml::ImportOptions options = settings.import;
    options.max_part_length = score::MAX_PART_LENGTH;
    options.pool = ctx.threads;
    mml::MidiReading& reading = notation ? notation->midi : std::get<mml::MidiReading>(midi);
    // Both ways give the same kind of result, but the releasing one may consume the reading. The
    // code below still takes note places, the meters, ticks_per_quarter and pedal_held from it, so
    // those have to stay usable afterwards.
    const auto imported = release != nullptr ? mml::import_midi_releasing(reading, options)
                                             : mml::import_midi(reading, options);
    if (const auto* error = std::get_if<mml::ImportError>(&imported)) {
        // A score's part is named by its part and voice, as the report names them (the
        // names are the document's text: shown as a path's are).
        ctx.fail(where, source != nullptr && error->part != 0
                            ? "part " + std::to_string(error->part) + " (" +
                                  ctx.shown(voice_of(source, error->track, error->channel)) + ") " +
                                  error->what
                            : error->message);
        return false;
    }
    const mml::Imported& score = std::get<mml::Imported>(imported);
    // The sustain pedal is counted only by the MIDI reader, so a score reports 0.
    const std::size_t pedal_held = notation ? 0 : std::get<mml::MidiReading>(midi).pedal_held;
    // The JSON report takes the place of the lines and is written even when ctx.quiet is set;
    // quiet silences only the lines.
    if (settings.json) {
        nlohmann::json j = report_json(where, score.report, source);
        j["pedal_held"] = pedal_held;
        if (!notation) {
            const int tpq = std::get<mml::MidiReading>(midi).ticks_per_quarter;
            // Only a MIDI source has this key at the top level; a score's pickup is in the
            // "musicxml" object. The value is null when none was found from the notes, even if the
            // file's time signatures mark one.
            j["pickup"] = pickup_ticks == 0 ? nlohmann::json(nullptr)
                                            : nlohmann::json(whole_fraction(pickup_ticks, tpq));
        }
        write_report_json(ctx.out, j, score.report, mml::NotePlaces(reading), source);
    } else if (!ctx.quiet) {
        if (notation) {
            score_lines(ctx, where, *notation);
        }
        if (!notation) {
            midi_meter_line(ctx, where, std::get<mml::MidiReading>(midi), pickup_ticks);
        }
        if (pedal_held != 0) {
            ctx.err << display_name(where, ctx.names) << ": " << notes_text(pedal_held)
                    << " held on by the sustain pedal (controller 64) past their note-off, "
                       "lengthened as heard\n";
        }
        // Comes after the lines on the source itself, so the user reads first how the file was
        // understood and then what the import did to its notes.
        report_lines(ctx, where, score.report, mml::NotePlaces(reading), source);
    }
    if (settings.mlo) {
        return score::write_mlo(score.parts, output);
    }
    score::MloScore parts;
    // The size of part_texts sets the bound for both sides, so score.parts has to hold at least
    // that many texts.
    for (std::size_t n = 0; n < parts.part_texts.size(); ++n) {
        parts.part_texts[n] = score.parts[n];
    }
    return score::write_score_text(parts, output);
}

} // namespace

bool import_score(Context& ctx, const std::string& where, const Bytes& input, ByteSink& output,
                  const ImportSettings& settings) {
    // With no vector to release, the caller's bytes stay untouched and the import leaves the
    // reading whole, at the price of holding both at once.
    return import_bytes(ctx, where, input, nullptr, output, settings);
}

bool import_score(Context& ctx, const std::string& where, Bytes&& input, ByteSink& output,
                  const ImportSettings& settings) {
    // A named rvalue reference is an lvalue, so both arguments mean the caller's vector. It is
    // emptied once the reading succeeds, while a file that cannot be read leaves it as it was.
    return import_bytes(ctx, where, input, &input, output, settings);
}

} // namespace ogt::cli
