// ogt roll: scores to SVG piano rolls.
#include "ogt/commands.hpp"
#include "ogt/music.hpp"
#include "ogt/names.hpp"
#include "ogt/options.hpp"

#include "mml/piano_roll.hpp"

namespace ogt::cli {

// The lambda holds both option blocks by shared pointer because it runs after this function has
// returned, once parsing has filled them. Bars are worked out once per run and copied into the job
// callback.
CommandRun declare_roll(CLI::App& sub) {
    auto o = std::make_shared<MusicOptions>();
    auto bar_options = std::make_shared<BarOptions>();
    add_music_options(sub, *o,
                      "a score text NAME.txt is drawn as NAME.svg and any other FILE as FILE.svg");
    add_bar_options(sub, *bar_options);
    return [o, bar_options](Context& ctx) {
        const Bars bars = bars_of(*bar_options);
        return run_music_jobs(
            *o, ctx, Output::roll,
            [bars](Context& job, const std::string& where, const ScoreParts& parts, ByteSink& out) {
                mml::RollOptions options;
                options.bar_ticks = bar_ticks(bars.meter);
                options.pickup_ticks = pickup_ticks(bars.pickup);
                options.title = display_path(where, platform::TerminalText::utf8);
                mml::Performance summary;
                // The parts go in as views, so `parts` must stay alive through the call. Remarks
                // gathered in `summary` are reported whatever the outcome; a refusal adds a
                // failure line, and an outcome other than written returns false.
                const mml::RollResult r = mml::write_roll(parts.views(), out, summary, options);
                report_remarks(job, where, summary);
                if (r.outcome == mml::RollOutcome::refused) {
                    job.fail(where, r.refusal);
                }
                return r.outcome == mml::RollOutcome::written;
            });
    };
}

} // namespace ogt::cli
