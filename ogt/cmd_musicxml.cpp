// ogt musicxml: scores to MusicXML, the way out to notation programs.
#include "ogt/commands.hpp"
#include "ogt/music.hpp"
#include "ogt/names.hpp"
#include "ogt/options.hpp"

#include "mml/musicxml_writer.hpp"

namespace ogt::cli {

namespace {

// Writes scores as MusicXML. The bar options are worked out once, before the jobs start, and their
// meter and pickup serve every score. Each score is first turned into a performance, which
// supplies both the remarks and the notes to write.
struct MusicXmlCommand {
    MusicOptions music;
    BarOptions bars;
};

} // namespace

CommandRun declare_musicxml(CLI::App& sub) {
    auto c = std::make_shared<MusicXmlCommand>();
    add_music_options(
        sub, c->music,
        "a score text NAME.txt is written as NAME.musicxml and any other FILE as FILE.musicxml");
    add_bar_options(sub, c->bars);
    return [c](Context& ctx) {
        const Bars bars = bars_of(c->bars);
        return run_music_jobs(
            c->music, ctx, Output::musicxml,
            [bars](Context& job, const std::string& where, const ScoreParts& parts, ByteSink& out) {
                const mml::Performance performance = mml::perform(parts.views());
                // The remarks come before the writing, so they are reported even if it fails.
                report_remarks(job, where, performance);
                // The options are built anew for each score because the title comes from its own
                // path.
                mml::MusicXmlOptions options;
                options.beats = bars.meter.beats;
                options.beat_type = bars.meter.beat_type;
                options.pickup_ticks = pickup_ticks(bars.pickup);
                options.title = display_path(where, platform::TerminalText::utf8);
                return mml::write_musicxml(performance, out, options);
            });
    };
}

} // namespace ogt::cli
