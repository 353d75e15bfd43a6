// ogt musicxml: scores to MusicXML, the way out to notation programs.
#include "ogt/commands.hpp"
#include "ogt/music.hpp"
#include "ogt/names.hpp"
#include "ogt/options.hpp"

#include "mml/musicxml_writer.hpp"

namespace ogt::cli {

namespace {

struct MusicXmlCommand {
    MusicOptions music;
    std::string meter = "4/4";
    std::string pickup;
};

} // namespace

CommandRun declare_musicxml(CLI::App& sub) {
    auto c = std::make_shared<MusicXmlCommand>();
    add_music_options(
        sub, c->music,
        "a score text NAME.txt is written as NAME.musicxml and any other FILE as FILE.musicxml");
    add_meter_option(sub, c->meter);
    add_pickup_option(sub, c->pickup);
    return [c](Context& ctx) {
        const Meter meter = meter_of(c->meter);
        const std::int64_t pickup = pickup_ticks(pickup_of(c->pickup, meter));
        return run_music_jobs(c->music, ctx, Output::musicxml,
                              [meter, pickup](Context& job, const std::string& where,
                                              const ScoreParts& parts, ByteSink& out) {
                                  const mml::Performance performance = mml::perform(parts.views());
                                  report_remarks(job, where, performance);
                                  mml::MusicXmlOptions options;
                                  options.beats = meter.beats;
                                  options.beat_type = meter.beat_type;
                                  options.pickup_ticks = pickup;
                                  options.title = display_path(where, platform::TerminalText::utf8);
                                  return mml::write_musicxml(performance, out, options);
                              });
    };
}

} // namespace ogt::cli
