// ogt roll: scores to SVG piano rolls.
#include "ogt/commands.hpp"
#include "ogt/music.hpp"
#include "ogt/names.hpp"

#include "mml/piano_roll.hpp"

namespace ogt::cli {

CommandRun declare_roll(CLI::App& sub) {
    auto o = std::make_shared<MusicOptions>();
    add_music_options(sub, *o, "FILE.MLO or FILE.txt is drawn as FILE.svg");
    return [o](Context& ctx) {
        return run_music_jobs(
            *o, ctx, ".svg",
            [](Context& job, const std::string& where, const ScoreParts& parts, ByteSink& out) {
                const mml::Performance p = mml::perform(parts.views());
                report_remarks(job, where, p);
                mml::RollOptions options;
                options.title = display_name(where, platform::TerminalText::utf8);
                const std::string svg = mml::render_roll(p, options);
                return out.write(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size());
            });
    };
}

} // namespace ogt::cli
