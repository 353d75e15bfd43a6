/*
 * Declares shared options on a command's CLI::App and binds each to a variable of the caller,
 * which CLI11 fills during the parse, so those variables must still exist then. The help text of
 * --format is data too: add_format_option writes the list of formats into it and value_choices
 * reads the list back out.
 */
#include "ogt/options.hpp"

#include "ogt/completions.hpp"

#include <algorithm>

namespace ogt::cli {

void add_quiet_option(CLI::App& sub, bool& quiet) {
    sub.add_flag("-q,--quiet", quiet, "print nothing but failures");
}

// The range check refuses 0 and anything above 1024 while parsing; without -j the variable keeps
// the value the caller gave it.
void add_jobs_option(CLI::App& sub, unsigned& jobs) {
    sub.add_option("-j,--jobs", jobs, "inputs worked on at once, 1 to 1024 (default: one per core)")
        ->check(CLI::Range(1U, 1024U))
        ->option_text("N");
}

namespace {
// Shared by the writer and the reader of the list; it has to end just before the first format
// name.
constexpr std::string_view FORMAT_HELP = "read every input as this format (";
} // namespace

// `allowed` goes into the help alone and no check is attached here. It must be separated by commas
// and hold no ")", where value_choices stops reading.
CLI::Option* add_format_option(CLI::App& sub, std::string& format, const char* allowed) {
    return sub.add_option("--format", format,
                          std::string(FORMAT_HELP) + allowed +
                              "); without it each input's format is detected");
}

std::vector<std::string> value_choices(const CLI::Option& option) {
    const std::string& help = option.get_description();
    if (option.get_name() != "--format" || !help.starts_with(FORMAT_HELP)) {
        return {};
    }
    std::vector<std::string> choices;
    // find gives a position in the whole help text, so the prefix length is taken off to get the
    // length of the list.
    const std::string list = help.substr(FORMAT_HELP.size(), help.find(')') - FORMAT_HELP.size());
    // For "mlo, score-text, lzss" the commas are at 3 and 15, so the names start at 0, 5 and 17.
    // After the last name the search finds nothing and `at` becomes the size, 21, which ends the
    // loop.
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        choices.push_back(list.substr(at, comma - at));
        at = list.find_first_not_of(' ', comma + 1);
        at = at == std::string::npos ? list.size() : at;
    }
    return choices;
}

void add_stream_options(CLI::App& sub, StreamOptions& o, const char* default_output_text) {
    sub.add_option("FILE", o.files, "input files (- for standard input)")->required();
    auto* out = sub.add_option("-o,--output", o.output, "the output file (one input only)");
    auto* to_stdout = sub.add_flag("-c,--stdout", o.to_stdout, "write to standard output");
    auto* in_place = sub.add_flag("--in-place", o.in_place,
                                  "replace each input by its result (whole or not at all)");
    // CLI11 applies an exclusion both ways, so these three calls cover every pair of -o, -c and
    // --in-place.
    out->excludes(to_stdout)->excludes(in_place);
    to_stdout->excludes(in_place);
    sub.add_flag("-f,--force", o.force, "overwrite existing output files");
    add_jobs_option(sub, o.jobs);
    // The caller's text continues a sentence and is followed by a semicolon, so it needs a small
    // first letter and no full stop.
    sub.footer(std::string("Without -o, -c or --in-place, ") + default_output_text +
               "; input from standard input goes to standard output.");
}

// Fills the StreamOptions inside `o`, but declares no --in-place, so in_place keeps its initial
// value.
void add_music_options(CLI::App& sub, MusicOptions& o, const char* default_output_text) {
    StreamOptions& s = o.stream;
    sub.add_option("SCORE", s.files,
                   "MLO scores or score texts, packed or not (- for standard input)")
        ->required();
    auto* out = sub.add_option("-o,--output", s.output, "the output file (one input only)");
    auto* to_stdout = sub.add_flag("-c,--stdout", s.to_stdout, "write to standard output");
    out->excludes(to_stdout);
    sub.add_flag("-f,--force", s.force, "overwrite existing output files");
    add_jobs_option(sub, s.jobs);
    add_format_option(sub, o.format, "mlo, score-text, lzss");
    sub.footer(std::string("Without -o or -c, ") + default_output_text +
               "; input from standard input goes to standard output. A packed score (an LZSS "
               "stream of one) is read as the score it decodes to.");
}

// No check is attached to either option, so the limits named in the help are not applied during
// the parse.
void add_bar_options(CLI::App& sub, BarOptions& o) {
    sub.add_option("--meter", o.meter,
                   "the bars: N/D, N beats (1 to 64) of a note value D (1, 2, 4 ... 64); default "
                   "4/4, since an MLO score keeps no meter of its own")
        ->option_text("N/D");
    sub.add_option("--pickup", o.pickup,
                   "a pickup bar (an upbeat) before the first whole bar: N/D of a whole note "
                   "(1/4 a quarter note), shorter than a bar of the meter; none unless given")
        ->option_text("N/D");
}

} // namespace ogt::cli
