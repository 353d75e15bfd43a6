#pragma once
// What midi and roll share: their command line, and a score (an MLO score or a score text)
// read into a performance, with what the music macro reader skipped reported on standard
// error once per command.
#include "ogt/context.hpp"
#include "ogt/files.hpp"
#include "ogt/stream_jobs.hpp"

#include "mml/macro_reader.hpp"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>

namespace ogt::cli {

struct MusicOptions {
    StreamOptions stream;
    std::string format; // "mlo", "score-text" or empty
};

void add_music_options(CLI::App& sub, MusicOptions& o, const char* default_output_text);

// The performance of the score in `input`, or nullopt after a failure line.
std::optional<mml::Performance> perform_score(Context& ctx, const std::string& where,
                                              const Bytes& input, const std::string& format);

// Runs `write` over every input of `o` with its performance.
int run_music_jobs(const MusicOptions& o, Context& ctx, const char* extension,
                   const std::function<bool(const std::string& where, const mml::Performance&,
                                            ByteSink& output)>& write);

} // namespace ogt::cli
