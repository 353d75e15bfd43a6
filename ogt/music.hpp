#pragma once
// What midi and roll share: their command line, and a score (an MLO score or a score text)
// read into a performance, with what the music macro reader skipped reported on standard
// error once per command.
#include "ogt/context.hpp"
#include "ogt/files.hpp"
#include "ogt/stream_jobs.hpp"

#include "mml/macro_reader.hpp"
#include "score/score_text_reader.hpp"

#include <CLI/CLI.hpp>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ogt::cli {

struct MusicOptions {
    StreamOptions stream;
    std::string format; // "mlo", "score-text" or empty
};

void add_music_options(CLI::App& sub, MusicOptions& o, const char* default_output_text);

// The parts of a score as the command read them: views into the input's bytes for an MLO
// score, the parts read back for a score text.
class ScoreParts {
public:
    explicit ScoreParts(const std::array<std::string_view, mml::PART_COUNT>& mlo) : mlo_(mlo) {}
    explicit ScoreParts(score::ScoreTextReading text) : text_(std::move(text)), from_text_(true) {}
    std::array<std::string_view, mml::PART_COUNT> views() const;

private:
    std::array<std::string_view, mml::PART_COUNT> mlo_{};
    score::ScoreTextReading text_;
    bool from_text_ = false;
};

// The parts of the score in `input`, or nullopt after a failure line.
std::optional<ScoreParts> read_score(Context& ctx, const std::string& where, const Bytes& input,
                                     const std::string& format);

// What the music macro reader skipped, a line per command on standard error (not with -q).
void report_remarks(Context& ctx, const std::string& where, const mml::Performance& performance);

using MusicWriter = std::function<bool(Context& ctx, const std::string& where,
                                       const ScoreParts& parts, ByteSink& output)>;

// Runs `write` over every input of `o`.
int run_music_jobs(const MusicOptions& o, Context& ctx, const char* extension,
                   const MusicWriter& write);

} // namespace ogt::cli
