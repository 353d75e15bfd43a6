#pragma once
// What the commands with one output per input share (unpack, pack, score, mlo, midi, roll):
// -o for one input, -c for standard output, --in-place through the replacement procedure, a default
// name otherwise; inputs worked on in parallel, their messages printed in input order. Every
// output that is not written whole is a failure line and exit status 1.
#include "ogt/command_files.hpp"
#include "ogt/context.hpp"
#include "ogt/progress.hpp"

#include <functional>
#include <string>
#include <vector>

namespace ogt::cli {

struct StreamOptions {
    std::vector<std::string> files;
    std::string output;
    bool to_stdout = false;
    bool force = false;
    bool in_place = false;
    unsigned jobs = 0; // 0: one per core
    // What the output is when it is binary by its format ("an MLO score"), which is then not
    // written to a terminal without -f; null for text, and for bytes that may be either.
    const char* binary = nullptr;
};

// Their options are declared by add_stream_options (options.hpp).

// True when the output for `input` goes to standard output: with -c, or for standard input
// without -o.
bool writes_to_stdout(const StreamOptions& o, const std::string& input);

// Where a job's result goes. A live output is standard output: what it is handed is gone at
// once. Any other output is a new file that takes its name only once the transform succeeded,
// so a transform may decide after the whole result.
struct JobOutput {
    ByteSink& sink;
    bool live = false;
};

// Reads `input` forward and writes its result to `output`; false after a failure line in
// `ctx`, or when the output refused bytes (which the runner reports, naming the output).
using StreamTransform =
    std::function<bool(Context& ctx, Input& input, JobOutput output, Progress& progress)>;

// A transform of an input read whole first, up to a size limit (see run_stream_jobs); it may
// take the input's bytes over.
using WholeTransform = std::function<bool(Context& ctx, const std::string& where, Bytes& input,
                                          ByteSink& output, Progress& progress)>;

int run_stream_jobs(const StreamOptions& o, Context& ctx, const StreamTransform& transform,
                    const std::function<std::string(const std::string&)>& default_output);

// Each input is read whole, and refused unread when it is larger than `limit`.
int run_stream_jobs(const StreamOptions& o, Context& ctx, const WholeTransform& transform,
                    const std::function<std::string(const std::string&)>& default_output,
                    const SizeLimit& limit = {});

} // namespace ogt::cli
