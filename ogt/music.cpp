#include "ogt/music.hpp"

#include "ogt/choose.hpp"
#include "ogt/commands.hpp"

#include "score/mlo.hpp"
#include "score/score_text_reader.hpp"

#include <algorithm>
#include <array>
#include <variant>

namespace ogt::cli {

void add_music_options(CLI::App& sub, MusicOptions& o, const char* default_output_text) {
    StreamOptions& s = o.stream;
    sub.add_option("SCORE", s.files, "MLO scores or score texts (- for standard input)")
        ->required();
    auto* out = sub.add_option("-o,--output", s.output, "the output file (one input only)");
    auto* to_stdout = sub.add_flag("-c,--stdout", s.to_stdout, "write to standard output");
    out->excludes(to_stdout);
    sub.add_flag("-f,--force", s.force, "overwrite existing output files");
    sub.add_option("-j,--jobs", s.jobs, "inputs worked on at once (default: one per core)")
        ->check(CLI::Range(1U, 1024U));
    add_format_option(sub, o.format, "mlo, score-text");
    sub.footer(std::string("Without -o or -c, ") + default_output_text +
               "; input from standard input goes to standard output.");
}

std::array<std::string_view, mml::PART_COUNT> ScoreParts::views() const {
    if (!from_text_) {
        return mlo_;
    }
    std::array<std::string_view, mml::PART_COUNT> v;
    for (std::size_t n = 0; n < v.size(); ++n) {
        v[n] = text_.parts[n];
    }
    return v;
}

std::optional<ScoreParts> read_score(Context& ctx, const std::string& where, const Bytes& input,
                                     const std::string& format) {
    const std::optional<Format> chosen = choose_format(
        ctx, where, input, parse_format_option(format, {Format::mlo, Format::score_text}),
        {Format::mlo, Format::score_text});
    if (!chosen) {
        return std::nullopt;
    }
    if (*chosen == Format::mlo) {
        const std::optional<PartTable> table = read_part_table(input);
        if (!table || table->score_length > input.size()) {
            ctx.fail(where, table ? "the length table announces " +
                                        std::to_string(table->score_length) +
                                        " bytes, the file holds " + std::to_string(input.size())
                                  : "shorter than the 32-byte length table of an MLO score (" +
                                        std::to_string(input.size()) + " bytes)");
            return std::nullopt;
        }
        const score::MloScore score = score::parse_mlo(input);
        std::array<std::string_view, mml::PART_COUNT> parts;
        std::copy(score.part_texts.begin(), score.part_texts.end(), parts.begin());
        return ScoreParts(parts);
    }
    auto read = score::read_score_text(input);
    if (const auto* error = std::get_if<score::ScoreTextError>(&read)) {
        ctx.fail(where, "line " + std::to_string(error->line) + ": " + error->message);
        return std::nullopt;
    }
    auto& reading = std::get<score::ScoreTextReading>(read);
    if (!ctx.quiet) {
        for (const score::ScoreTextWarning& w : reading.warnings) {
            ctx.warn(where, "line " + std::to_string(w.line) + ": " + w.message);
        }
    }
    return ScoreParts(std::move(reading));
}

void report_remarks(Context& ctx, const std::string& where, const mml::Performance& performance) {
    if (ctx.quiet) {
        return;
    }
    for (const mml::Remark& r : performance.remarks) {
        ctx.err << where << ": " << mml::remark_text(r) << '\n';
    }
}

int run_music_jobs(const MusicOptions& o, Context& ctx, const char* extension,
                   const MusicWriter& write) {
    parse_format_option(o.format, {Format::mlo, Format::score_text}); // a usage error up front
    const auto transform = [&o, &write](Context& job, const std::string& where, const Bytes& input,
                                        ByteSink& output, Progress& progress) {
        const std::optional<ScoreParts> parts = read_score(job, where, input, o.format);
        if (!parts) {
            return false;
        }
        const bool written = write(job, where, *parts, output);
        progress.add(input.size());
        return written;
    };
    return run_stream_jobs(o.stream, ctx, transform, [extension](const std::string& f) {
        return replace_extension(f, extension);
    });
}

} // namespace ogt::cli
