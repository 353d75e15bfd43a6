#include "ogt/import.hpp"

#include "ogt/inspect.hpp"
#include "ogt/names.hpp"

#include "mml/midi_reader.hpp"
#include "score/mlo.hpp"
#include "score/score_text.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <variant>

namespace ogt::cli {

namespace {

// Left-out notes named one by one on standard error; the JSON report has them all.
constexpr std::size_t NAMED_LEFT_OUT = 8;
// Groups that found no part, a line each up to this many; past it one line names the first
// of them and counts the rest.
constexpr std::size_t NAMED_GROUPS = 8;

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
    return names[pitch % 12] + std::to_string(pitch / 12 - 1);
}

std::string place_text(const mml::NotePlace& p) {
    return clock_text(p.seconds) + " (track " + std::to_string(p.track + 1) + ", channel " +
           std::to_string(p.channel + 1) + ", " + pitch_name(p.pitch) + ")";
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

void report_lines(Context& ctx, const std::string& where, const mml::ImportReport& r,
                  const mml::NotePlaces& place) {
    const std::string at = display_name(where, ctx.names) + ": ";
    if (r.moved.count != 0) {
        ctx.err << at << notes_text(r.moved.count)
                << " moved to the grid by more than a quarter of a step (at most "
                << steps_text(r.moved.most_steps) << " of a step), the first at "
                << place_text(*r.moved.first) << '\n';
    }
    if (r.lengthened.count != 0) {
        ctx.err << at << notes_text(r.lengthened.count)
                << " shorter than half a step lengthened to one step, the first at "
                << place_text(*r.lengthened.first) << '\n';
    }
    if (r.groups_left_out.size() <= NAMED_GROUPS) {
        for (const mml::GroupLeftOut& g : r.groups_left_out) {
            ctx.err << at << "track " << g.track + 1 << ", channel " << g.channel + 1 << ": "
                    << notes_text(g.notes) << " found no part, all " << r.parts.size()
                    << " being taken\n";
        }
    } else {
        std::size_t notes = 0;
        for (const mml::GroupLeftOut& g : r.groups_left_out) {
            notes += g.notes;
        }
        ctx.err << at << notes_text(notes) << " of " << r.groups_left_out.size()
                << " channels of tracks found no part, all " << r.parts.size() << " being taken:";
        for (std::size_t i = 0; i < NAMED_GROUPS; ++i) {
            const mml::GroupLeftOut& g = r.groups_left_out[i];
            ctx.err << (i == 0 ? " " : ", ") << "track " << g.track + 1 << ", channel "
                    << g.channel + 1 << " (" << notes_text(g.notes) << ")";
        }
        ctx.err << " and " << r.groups_left_out.size() - NAMED_GROUPS << " more\n";
    }
    if (!r.left_out.empty()) {
        ctx.err << at << notes_text(r.left_out.size())
                << " left out, more voices at once than the parts hold:";
        for (std::size_t i = 0; i < r.left_out.size() && i < NAMED_LEFT_OUT; ++i) {
            ctx.err << (i == 0 ? " " : ", ") << place_text(place(r.left_out[i]));
        }
        if (r.left_out.size() > NAMED_LEFT_OUT) {
            ctx.err << " and " << r.left_out.size() - NAMED_LEFT_OUT << " more";
        }
        ctx.err << '\n';
    }
    if (r.cut.count != 0) {
        ctx.err << at << notes_text(r.cut.count)
                << " cut short where a note with no free part took theirs, the first at "
                << place_text(*r.cut.first) << '\n';
    }
    if (!r.drums_struck_as.empty()) {
        std::size_t total = 0;
        std::string keys;
        for (const mml::DrumKey& k : r.drums_struck_as) {
            total += k.count;
            keys += (keys.empty() ? "" : ", ") + std::string("key ") + std::to_string(k.key) +
                    " as " + k.stroke + " (" + std::to_string(k.count) + ")";
        }
        ctx.err << at << "drum channel: " << notes_text(total)
                << " of keys without a stroke of their own struck as the nearest: " << keys << '\n';
    }
    if (r.drums_doubled != 0) {
        ctx.err << at << "drum channel: " << notes_text(r.drums_doubled)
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

nlohmann::json place_json(const mml::NotePlace& p) {
    return {{"seconds", p.seconds},     {"tick", p.tick},   {"track", p.track + 1},
            {"channel", p.channel + 1}, {"pitch", p.pitch}, {"name", pitch_name(p.pitch)}};
}

nlohmann::json count_json(const mml::NoteCount& c, bool with_steps) {
    nlohmann::json j{{"count", c.count},
                     {"first", c.first ? place_json(*c.first) : nlohmann::json(nullptr)}};
    if (with_steps) {
        j["most_steps"] = c.most_steps;
    }
    return j;
}

nlohmann::json report_json(const std::string& where, const mml::ImportReport& r,
                           const mml::NotePlaces& place) {
    nlohmann::json parts = nlohmann::json::array();
    for (const mml::PartSource& p : r.parts) {
        parts.push_back({{"part", p.part},
                         {"track", p.track + 1},
                         {"channel", p.channel + 1},
                         {"voice", p.voice},
                         {"notes", p.notes},
                         {"bytes", p.bytes}});
    }
    nlohmann::json left_out = nlohmann::json::array();
    for (const std::uint32_t note : r.left_out) {
        left_out.push_back(place_json(place(note)));
    }
    nlohmann::json groups = nlohmann::json::array();
    for (const mml::GroupLeftOut& g : r.groups_left_out) {
        groups.push_back({{"track", g.track + 1}, {"channel", g.channel + 1}, {"notes", g.notes}});
    }
    nlohmann::json drums = nlohmann::json::array();
    for (const mml::DrumKey& k : r.drums_struck_as) {
        drums.push_back({{"key", k.key}, {"stroke", std::string(1, k.stroke)}, {"count", k.count}});
    }
    return {{"input", path_text(where)},
            {"grid", r.grid},
            {"ticks_per_quarter", r.ticks_per_quarter},
            {"smpte", r.smpte},
            {"notes", r.notes},
            {"written", r.written},
            {"seconds", r.seconds},
            {"steps", r.end_step},
            {"parts", parts},
            {"moved", count_json(r.moved, true)},
            {"lengthened", count_json(r.lengthened, false)},
            {"cut", count_json(r.cut, false)},
            {"left_out", left_out},
            {"groups_left_out", groups},
            {"restruck", r.restruck},
            {"unmatched_note_offs", r.unmatched_offs},
            {"hanging", r.hanging},
            {"tempos", r.tempos},
            {"tempos_rounded", r.tempos_rounded},
            {"tempos_held", r.tempos_held},
            {"tempos_moved", r.tempos_moved},
            {"drums_struck_as", drums},
            {"drums_doubled", r.drums_doubled}};
}

} // namespace

bool import_score(Context& ctx, const std::string& where, const Bytes& input, ByteSink& output,
                  const ImportSettings& settings) {
    const auto reading = mml::read_midi(input, ctx.threads);
    if (const auto* error = std::get_if<mml::MidiError>(&reading)) {
        ctx.fail(where, mml::midi_error_text(*error));
        return false;
    }
    mml::ImportOptions options = settings.import;
    options.max_part_length = score::MAX_PART_LENGTH;
    options.budget = ctx.threads;
    const mml::MidiReading& midi = std::get<mml::MidiReading>(reading);
    const auto imported = mml::import_midi(midi, options);
    if (const auto* error = std::get_if<mml::ImportError>(&imported)) {
        ctx.fail(where, error->message);
        return false;
    }
    const mml::Imported& score = std::get<mml::Imported>(imported);
    if (settings.json) {
        ctx.out << json_text(report_json(where, score.report, mml::NotePlaces(midi))) << '\n';
    } else if (!ctx.quiet) {
        report_lines(ctx, where, score.report, mml::NotePlaces(midi));
    }
    if (settings.mlo) {
        return score::write_mlo(score.parts, output);
    }
    score::MloScore parts;
    for (std::size_t n = 0; n < parts.part_texts.size(); ++n) {
        parts.part_texts[n] = score.parts[n];
    }
    return score::write_score_text(parts, output);
}

} // namespace ogt::cli
