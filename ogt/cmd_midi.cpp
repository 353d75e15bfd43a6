// ogt midi: scores to Standard MIDI Files.
#include "ogt/commands.hpp"
#include "ogt/music.hpp"

#include "mml/midi_writer.hpp"

namespace ogt::cli {

CommandRun declare_midi(CLI::App& sub) {
    auto o = std::make_shared<MusicOptions>();
    add_music_options(sub, *o, "FILE.MLO or FILE.txt is written as FILE.mid");
    return [o](Context& ctx) {
        return run_music_jobs(
            *o, ctx, ".mid",
            [](Context& job, const std::string& where, const ScoreParts& parts, ByteSink& out) {
                mml::Performance summary;
                const bool written = mml::write_midi(parts.views(), out, summary);
                report_remarks(job, where, summary);
                return written;
            });
    };
}

} // namespace ogt::cli
