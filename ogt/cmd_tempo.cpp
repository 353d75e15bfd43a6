// ogt tempo: sets or scales the tempo of every part of a score at once, and writes the score
// back in its own format, on the way back into the game.
#include "ogt/choose.hpp"
#include "ogt/commands.hpp"
#include "ogt/conventions.hpp"
#include "ogt/music.hpp"
#include "ogt/options.hpp"

#include "score/mlo.hpp"
#include "score/score_text.hpp"

#include <cmath>
#include <cstdio>
#include <new>

namespace ogt::cli {

namespace {

// Zero can stand for "not given" because the checks on --set and --scale let no zero through.
struct TempoOptions {
    StreamOptions stream;
    std::string format;
    int set = 0;      // 0: not given
    double scale = 0; // 0: not given
};

// The tempo a setting of `tempo` gets.
int new_tempo(const TempoOptions& o, int tempo) {
    // --set wins outright and the old tempo is ignored.
    if (o.set != 0) {
        return o.set;
    }
    // Halves round away from zero: 125 scaled by 0.5 is 62.5 and becomes 63. Clamping happens
    // while the value is still a double, so a huge product is cut to the maximum before the cast,
    // where it would not fit an int.
    const double scaled = std::round(static_cast<double>(tempo) * o.scale);
    return static_cast<int>(std::clamp(scaled, static_cast<double>(mml::MIN_TEMPO),
                                       static_cast<double>(mml::MAX_TEMPO)));
}

std::string part_list(const std::vector<std::size_t>& parts) {
    std::string s;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Nothing goes before the first number, " and " before the last and a comma before the
        // others: 1, 2, 3 gives "1, 2 and 3", and 1, 2 gives "1 and 2".
        s += i == 0 ? "" : (i + 1 == parts.size() ? " and " : ", ");
        s += std::to_string(parts[i]);
    }
    return s;
}

// read_part needs somewhere to send notes, but retempo wants only the tempo settings it returns.
class Ignored final : public mml::NoteSink {
public:
    void note(const mml::NoteEvent&) override {}
};

// Every `t` of every part with its new value; a tune that sets no tempo at its start gets one
// at the head of part 1, as it would play at the default tempo otherwise.
void retempo(Context& ctx, const std::string& where, const TempoOptions& o,
             std::array<std::string, mml::PART_COUNT>& parts) {
    std::size_t changed = 0;
    std::vector<std::size_t> in_parts;
    // Set by a tempo at tick 0 in any part, not just part 1, so one such setting is enough to
    // prevent the insertion below.
    bool at_start = false;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        Ignored ignored;
        const mml::PartReading reading = mml::read_part(parts[n], n + 1, ignored);
        if (reading.tempos.empty()) {
            continue;
        }
        std::string edited;
        // Room for the new numbers, which may be longer than the old; a low guess costs only a
        // reallocation.
        edited.reserve(parts[n].size() + 8 * reading.tempos.size());
        std::size_t copied = 0;
        for (const mml::TempoSetting& t : reading.tempos) {
            // Copies the untouched text between the previous setting and this one. With a scale of
            // 0.5, "c t120 d" yields "c ", then "t", then "60", and the final append adds " d".
            // The offsets refer to the original text, so `parts[n]` must not change until the loop
            // ends, and the settings must come in text order.
            edited.append(parts[n], copied, t.text_begin - copied);
            edited += parts[n][t.text_begin]; // the letter as written
            edited += std::to_string(new_tempo(o, t.quarters_per_minute));
            copied = t.text_end;
            at_start = at_start || t.tick == 0;
        }
        edited.append(parts[n], copied);
        parts[n] = std::move(edited);
        changed += reading.tempos.size();
        in_parts.push_back(n + 1);
    }
    // The default tempo goes through the same rule: --set gives N itself, --scale gives the scaled
    // default.
    const int head = new_tempo(o, mml::DEFAULT_TEMPO);
    if (!at_start) {
        // Done after the loop, so the inserted setting is neither scaled a second time nor counted
        // in `changed`. The trailing space keeps the number apart from the text that follows.
        parts[0].insert(0, std::string(1, mml::letter_of(mml::Command::tempo)) +
                               std::to_string(head) + " ");
    }
    // Only the messages depend on quiet; the edits are already made.
    if (ctx.quiet) {
        return;
    }
    if (changed != 0) {
        char how[64];
        if (o.set != 0) {
            std::snprintf(how, sizeof how, "now t%d", o.set);
        } else {
            std::snprintf(how, sizeof how, "scaled by %g", o.scale);
        }
        ctx.err << ctx.shown(where) << ": " << changed
                << (changed == 1 ? " tempo setting, in part " : " tempo settings, in parts ")
                << part_list(in_parts) << ", " << how << '\n';
    }
    if (!at_start) {
        ctx.err << ctx.shown(where) << ": t" << head
                << " put at the head of part 1: no part sets a tempo at the start\n";
    }
}

bool tempo_bytes(const TempoOptions& o, Context& ctx, const std::string& where, const Bytes& input,
                 ByteSink& output, Progress& progress) {
    // Editing copies whole part texts, so running out of memory is reported as this job's failure
    // instead of ending the run.
    try {
        const std::optional<Format> chosen = choose_format(
            ctx, where, input, parse_format_option(o.format, {Format::mlo, Format::score_text}),
            {Format::mlo, Format::score_text});
        // The binary question arises only for an MLO score bound for standard output; score text
        // skips it.
        if (!chosen || (*chosen == Format::mlo && writes_to_stdout(o.stream, where) &&
                        !may_write_binary(ctx, where, "an MLO score", o.stream.force))) {
            return false;
        }
        const std::optional<ScoreParts> read =
            read_score(ctx, where, input, std::string(format_key(*chosen)));
        if (!read) {
            return false;
        }
        // The views point into `read`, so the texts are copied into strings that retempo may
        // change.
        std::array<std::string, mml::PART_COUNT> parts;
        const auto views = read->views();
        std::copy(views.begin(), views.end(), parts.begin());
        retempo(ctx, where, o, parts);
        std::array<std::string_view, mml::PART_COUNT> edited;
        // These views must be taken after retempo, because it replaces the strings they would
        // point into. The remarks therefore describe the score as it will be written.
        std::copy(parts.begin(), parts.end(), edited.begin());
        report_remarks(ctx, where, score_remarks(edited));
        for (std::size_t n = 0; n < parts.size(); ++n) {
            // Checked after the edit because new numbers can lengthen a part: t99 becoming t100
            // adds a byte. A part of exactly the maximum passes, and the limit holds for score
            // text output too.
            if (parts[n].size() > score::MAX_PART_LENGTH) {
                ctx.fail(where, "part " + std::to_string(n + 1) + " would be " +
                                    std::to_string(parts[n].size()) + " bytes, more than the " +
                                    std::to_string(score::MAX_PART_LENGTH) + " an MLO score holds");
                return false;
            }
        }
        bool written = false;
        if (*chosen == Format::mlo) {
            written = score::write_mlo(parts, output);
        } else {
            score::MloScore edited;
            std::copy(parts.begin(), parts.end(), edited.part_texts.begin());
            written = score::write_score_text(edited, output);
        }
        progress.add(input.size());
        return written;
    } catch (const std::bad_alloc&) {
        ctx.fail(where, "not enough memory");
    }
    return false;
}

} // namespace

CommandRun declare_tempo(CLI::App& sub) {
    auto o = std::make_shared<TempoOptions>();
    add_stream_options(sub, o->stream,
                       "NAME.txt is written as NAME.tempo.txt (which ogt mlo turns into NAME) "
                       "and NAME.mlo as NAME.tempo.mlo");
    auto* set = sub.add_option("--set", o->set,
                               "every part's tempo becomes N quarter notes a minute (4 to 1000)")
                    ->check(CLI::Range(mml::MIN_TEMPO, mml::MAX_TEMPO))
                    ->type_name("N");
    auto* scale = sub.add_option("--scale", o->scale,
                                 "every part's tempo is multiplied by F (0.5 halves it), held to "
                                 "4 to 1000")
                      ->check(CLI::PositiveNumber)
                      ->type_name("F");
    // Makes the parser refuse both options together; new_tempo would otherwise silently prefer
    // --set.
    set->excludes(scale);
    add_format_option(sub, o->format, "mlo, score-text");
    return [o](Context& ctx) {
        if (o->set == 0 && o->scale == 0) {
            throw UsageError{"give --set N or --scale F"};
        }
        // The result is dropped here; tempo_bytes parses the option again for each input with the
        // same two formats.
        parse_format_option(o->format, {Format::mlo, Format::score_text});
        return run_stream_jobs(
            o->stream, ctx,
            [o](Context& job, const std::string& where, const Bytes& input, ByteSink& output,
                Progress& progress) {
                return tempo_bytes(*o, job, where, input, output, progress);
            },
            [](const std::string& f) { return default_output_name(Output::tempo, f); });
    };
}

} // namespace ogt::cli
