#pragma once
// What unpack and pack share: one output per input (-o for one input, -c for standard output,
// --in-place through the replacement procedure, a default name otherwise), inputs worked on in
// parallel, their messages printed in input order.
#include "ogt/context.hpp"
#include "ogt/files.hpp"
#include "ogt/progress.hpp"

#include <CLI/CLI.hpp>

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
};

void add_stream_options(CLI::App& sub, StreamOptions& o, const char* default_output_text);

// Writes one input's result to `output`; false after a failure line in `ctx` (a sink that
// refuses bytes is reported by the caller). `buffered` tells that the output is held in
// memory, not yet written anywhere: a transform may then decide after the whole result.
using StreamTransform =
    std::function<bool(Context& ctx, const std::string& where, const Bytes& input, ByteSink& output,
                       Progress& progress)>;

int run_stream_jobs(const StreamOptions& o, Context& ctx, const StreamTransform& transform,
                    const std::function<std::string(const std::string&)>& default_output);

} // namespace ogt::cli
