// ogt import: Standard MIDI Files and MusicXML scores into score texts (or MLO scores), the
// way in for a tune written in a sequencer, MuseScore or LilyPond.
#include "ogt/commands.hpp"
#include "ogt/conventions.hpp"
#include "ogt/import.hpp"
#include "ogt/options.hpp"
#include "ogt/stream_jobs.hpp"

#include <algorithm>
#include <cctype>
#include <memory>

namespace ogt::cli {

namespace {

// Declares the options of the import command and returns the closure that runs it. The parser
// writes into one ImportCommandOptions, which the closure keeps alive through a shared_ptr and
// reads only when the command runs. The run first refuses a clash over standard output that the
// parser cannot see, then chooses between MLO score and score text by the output name. After that
// run_stream_jobs does the work with three callbacks: the transform around import_score, the rule
// for default output names and the message for an input over the size limit.
struct ImportCommandOptions {
    StreamOptions stream;
    ImportSettings settings;
};

// The last four bytes are compared in lower case, so TUNE.MLO counts like tune.mlo. A shorter
// name, or the empty one when -o is not given, is false; without that check size() - 4 would wrap
// round.
bool names_mlo(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    std::string tail = path.substr(path.size() - 4);
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 become where char is signed.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".mlo";
}

} // namespace

CommandRun declare_import(CLI::App& sub) {
    auto o = std::make_shared<ImportCommandOptions>();
    // Both references point into the shared struct, not at locals, because the parser stores the
    // values after this function has returned.
    StreamOptions& s = o->stream;
    mml::ImportOptions& import = o->settings.import;
    sub.add_option(
           "SONG", s.files,
           "Standard MIDI Files of format 0 or 1, or MusicXML scores (.musicxml, .mxl); - for "
           "standard input")
        ->required();
    auto* out = sub.add_option("-o,--output", s.output,
                               "the output file (one input only); a name ending in .mlo gets "
                               "the MLO score, any other the score text");
    auto* to_stdout =
        sub.add_flag("-c,--stdout", s.to_stdout, "write the score text to standard output");
    out->excludes(to_stdout);
    sub.add_flag("-f,--force", s.force, "overwrite existing output files");
    add_jobs_option(sub, s.jobs);
    sub.add_option("--grid", import.grid,
                   "steps of the grid in a whole note (default 192: 1/64 notes and triplets "
                   "of 1/8 to 1/32 lie on it)")
        ->check(CLI::Range(mml::MIN_GRID, mml::MAX_GRID))
        ->option_text("N");
    sub.add_option("--parts", import.parts, "parts to fill at most (default 8)")
        ->check(CLI::Range(std::size_t{1}, mml::PART_COUNT))
        ->option_text("N");
    sub.add_flag("--merge", import.merge,
                 "a note that finds no free part takes the part of the sounding note nearest "
                 "in pitch, which ends there, instead of being left out");
    auto* json = sub.add_flag("--json", o->settings.json,
                              "print the report as one JSON object per input on standard output");
    // The parser itself can refuse --json with -c. A score that goes to standard output because
    // its input is - depends on the values given, so the closure checks that.
    json->excludes(to_stdout);
    sub.footer(
        "Without -o or -c, SONG.mid (or SONG.musicxml, SONG.mxl) is written as SONG.txt (any "
        "other FILE as FILE.txt), "
        "the score text that ogt mlo "
        "reads; input from standard input goes to standard output. What was moved to "
        "the grid, lengthened, left out or cut short is reported on standard error "
        "(not with -q). See docs/import.md for the rules.");
    return [o](Context& ctx) {
        const auto& files = o->stream.files;
        // For example, --json with the input - and no -o is refused here, while the same with -o
        // tune.txt goes on.
        if (o->settings.json && o->stream.output.empty() &&
            std::find(files.begin(), files.end(), "-") != files.end()) {
            throw UsageError{"import: --json prints to standard output, where the score from "
                             "standard input goes; give -o"};
        }
        // A copy takes the derived mlo flag, so the parsed options stay as the user gave them.
        ImportSettings settings = o->settings;
        settings.mlo = names_mlo(o->stream.output);
        const bool quiet = ctx.quiet;
        // The JSON report takes the place of the lines about each written file.
        ctx.quiet = quiet || settings.json;
        const int status = run_stream_jobs(
            o->stream, ctx,
            [settings](Context& job, const std::string& where, Bytes& input, ByteSink& output,
                       Progress& progress) {
                // The size is taken before the input is moved into import_score, as it cannot be
                // relied on afterwards. Progress counts the input even when the import fails.
                const std::size_t size = input.size();
                const bool written = import_score(job, where, std::move(input), output, settings);
                progress.add(size);
                return written;
            },
            [](const std::string& f) { return default_output_name(Output::imported_text, f); },
            SizeLimit{MAX_MIDI_BYTES, [](std::uint64_t size) {
                          return std::to_string(size) + " bytes, more than ogt import reads (" +
                                 std::to_string(MAX_MIDI_BYTES) +
                                 " bytes, as much as a score's parts hold); not read";
                      }});
        ctx.quiet = quiet;
        return status;
    };
}

} // namespace ogt::cli
