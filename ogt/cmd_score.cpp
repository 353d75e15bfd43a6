// ogt score: MLO scores, packed or not, to score text, the same bytes PELTRANS writes.
#include "ogt/commands.hpp"
#include "ogt/conventions.hpp"
#include "ogt/music.hpp"
#include "ogt/options.hpp"
#include "ogt/stream_jobs.hpp"

#include "platform/stdio_file.hpp"
#include "score/mlo.hpp"

#include <cstdio>
#include <memory>

namespace ogt::cli {

namespace {

bool score_bytes(Context& ctx, const std::string& where, const Bytes& input, ByteSink& output,
                 Progress& progress) {
    const bool written = write_score_text_of(ctx, where, input, output);
    progress.add(input.size());
    return written;
}

// The text's name: that of a packed score is the name of its unpacked bytes with ".txt", so
// that mlo and pack lead back to the packed file's name. A file whose length table does not
// fit it is read as packed; what it is in fact is found when it is read.
std::string text_name(const std::string& input) {
    platform::ReadOpened opened = platform::open_for_reading(input);
    std::uint8_t table[score::LENGTH_TABLE_SIZE] = {};
    if (opened.status == platform::ReadOpenStatus::ok) {
        const std::size_t got = std::fread(table, 1, sizeof table, opened.file.get());
        const std::optional<PartTable> parts = read_part_table({table, got});
        if (!parts || parts->score_length > opened.size) {
            return default_output_name(Output::score_text_of_packed, input);
        }
    }
    return default_output_name(Output::score_text, input);
}

} // namespace

CommandRun declare_score(CLI::App& sub) {
    auto o = std::make_shared<StreamOptions>();
    add_stream_options(sub, *o,
                       "FILE is converted into FILE.txt, a packed score FILE into "
                       "FILE.unpacked.txt (FILE.lzss into FILE.txt)");
    return [o](Context& ctx) { return run_stream_jobs(*o, ctx, score_bytes, text_name); };
}

} // namespace ogt::cli
