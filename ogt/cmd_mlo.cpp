// ogt mlo: score texts back to MLO scores, the way back from ogt score and PELTRANS.
#include "ogt/commands.hpp"
#include "ogt/conventions.hpp"
#include "ogt/import.hpp"
#include "ogt/music.hpp"
#include "ogt/options.hpp"
#include "ogt/stream_jobs.hpp"

#include "mml/midi_reader.hpp"
#include "score/mlo.hpp"
#include "score/score_text_reader.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <variant>

namespace ogt::cli {

namespace {

std::string at_line(const std::string& where, std::size_t line) {
    return where + ": line " + std::to_string(line);
}

bool mlo_bytes(Context& ctx, const std::string& where, Bytes& input, ByteSink& output,
               Progress& progress) {
    if (mml::looks_like_midi(input)) {
        // A MIDI file goes the whole way in at once, as ogt import -o FILE.MLO takes it.
        ImportSettings settings;
        settings.mlo = true;
        const std::size_t size = input.size();
        const bool written = import_score(ctx, where, std::move(input), output, settings);
        progress.add(size);
        return written;
    }
    // Shown even with -q, as every warning of mlo: the mark is not kept in the MLO score.
    const auto reading = score::read_score_text(past_byte_order_mark(ctx, where, input, true));
    if (const auto* error = std::get_if<score::ScoreTextError>(&reading)) {
        ctx.fail(at_line(where, error->line), error->message);
        return false;
    }
    const auto& score = std::get<score::ScoreTextReading>(reading);
    // Shown even with -q: each one tells of something the MLO score does not keep, or of a
    // reading the user should check.
    for (const score::ScoreTextWarning& w : score.warnings) {
        ctx.warn(at_line(where, w.line), w.message);
    }
    std::array<std::string_view, mml::PART_COUNT> views;
    std::copy(score.parts.begin(), score.parts.end(), views.begin());
    report_remarks(ctx, where, score_remarks(views));
    const bool written = score::write_mlo(score.parts, output);
    progress.add(input.size());
    return written;
}

} // namespace

CommandRun declare_mlo(CLI::App& sub) {
    auto o = std::make_shared<StreamOptions>();
    add_stream_options(sub, *o,
                       "NAME.txt (or NAME.tempo.txt, or a MIDI file NAME.mid) is converted into "
                       "NAME, or into NAME.mlo when NAME has no extension (NAME.MLO for a name in "
                       "capitals); any other FILE into FILE.mlo");
    o->binary = "an MLO score";
    return [o](Context& ctx) {
        return run_stream_jobs(*o, ctx, mlo_bytes, [](const std::string& f) {
            return default_output_name(Output::mlo, f);
        });
    };
}

} // namespace ogt::cli
