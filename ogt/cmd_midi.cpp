// ogt midi: scores to Standard MIDI Files.
#include "ogt/commands.hpp"
#include "ogt/music.hpp"

#include "mml/midi_writer.hpp"

namespace ogt::cli {

CommandRun declare_midi(CLI::App& sub) {
    auto o = std::make_shared<MusicOptions>();
    add_music_options(sub, *o, "FILE.MLO or FILE.txt is written as FILE.mid");
    return [o](Context& ctx) {
        return run_music_jobs(*o, ctx, ".mid",
                              [](const std::string&, const mml::Performance& p, ByteSink& out) {
                                  return mml::write_midi(p, out);
                              });
    };
}

} // namespace ogt::cli
