// ogt roll: scores to SVG piano rolls.
#include "ogt/commands.hpp"
#include "ogt/music.hpp"
#include "ogt/names.hpp"
#include "ogt/options.hpp"

#include "mml/piano_roll.hpp"

namespace ogt::cli {

CommandRun declare_roll(CLI::App& sub) {
    auto o = std::make_shared<MusicOptions>();
    auto meter_text = std::make_shared<std::string>("4/4");
    auto pickup_text = std::make_shared<std::string>();
    add_music_options(sub, *o,
                      "a score text NAME.txt is drawn as NAME.svg and any other FILE as FILE.svg");
    add_meter_option(sub, *meter_text);
    add_pickup_option(sub, *pickup_text);
    return [o, meter_text, pickup_text](Context& ctx) {
        const Meter meter = meter_of(*meter_text);
        const std::int64_t pickup = pickup_ticks(pickup_of(*pickup_text, meter));
        return run_music_jobs(*o, ctx, Output::roll,
                              [meter, pickup](Context& job, const std::string& where,
                                              const ScoreParts& parts, ByteSink& out) {
                                  mml::RollOptions options;
                                  options.bar_ticks = bar_ticks(meter);
                                  options.pickup_ticks = pickup;
                                  options.title = display_path(where, platform::TerminalText::utf8);
                                  mml::Performance summary;
                                  const mml::RollResult r =
                                      mml::write_roll(parts.views(), out, summary, options);
                                  report_remarks(job, where, summary);
                                  if (r.outcome == mml::RollOutcome::refused) {
                                      job.fail(where, r.refusal);
                                  }
                                  return r.outcome == mml::RollOutcome::written;
                              });
    };
}

} // namespace ogt::cli
