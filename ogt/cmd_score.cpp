// ogt score: MLO scores, packed or not, to score text, the same bytes PELTRANS writes.
#include "ogt/commands.hpp"
#include "ogt/music.hpp"
#include "ogt/stream_jobs.hpp"

#include <memory>

namespace ogt::cli {

namespace {

bool score_bytes(Context& ctx, const std::string& where, const Bytes& input, ByteSink& output,
                 Progress& progress) {
    const bool written = write_score_text_of(ctx, where, input, output);
    progress.add(input.size());
    return written;
}

} // namespace

CommandRun declare_score(CLI::App& sub) {
    auto o = std::make_shared<StreamOptions>();
    add_stream_options(sub, *o, "FILE.MLO is converted into FILE.txt");
    return [o](Context& ctx) {
        return run_stream_jobs(*o, ctx, score_bytes,
                               [](const std::string& f) { return replace_extension(f, ".txt"); });
    };
}

} // namespace ogt::cli
