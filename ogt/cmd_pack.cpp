// ogt pack: files into the LZSS stream that unpack (and ORMUNPAK) turn back into them, read and
// written a block at a time.
#include "ogt/commands.hpp"
#include "ogt/conventions.hpp"
#include "ogt/counting_source.hpp"
#include "ogt/options.hpp"
#include "ogt/stream_jobs.hpp"

#include "lzss/lzss_encoder.hpp"

#include <memory>

namespace ogt::cli {

namespace {

bool pack_stream(Context& ctx, Input& input, JobOutput output, Progress& progress) {
    CountingSource source(input, progress);
    lzss::PackedSizeCap sink(output.sink);
    lzss::LzssEncodeOptions options = lzss::packer_options();
    // The threads of the jobs that run at once, and those they add, within the processors.
    options.threads = ctx.threads != nullptr ? ctx.threads->threads() : 1;
    options.pool = ctx.threads;
    const lzss::LzssEncodeResult r = lzss::lzss_encode(source, sink, options);
    if (sink.overflowed()) {
        ctx.fail(input.path(), "the packed stream would be 4 GiB or larger, more than its 32-bit "
                               "size can count");
        return false;
    }
    if (r.outcome == lzss::LzssEncodeOutcome::read_failed) {
        ctx.fail(input.path(),
                 input.is_stdin() ? "cannot read standard input" : "cannot read to its end");
        return false;
    }
    return r.outcome == lzss::LzssEncodeOutcome::ok;
}

} // namespace

CommandRun declare_pack(CLI::App& sub) {
    auto o = std::make_shared<StreamOptions>();
    add_stream_options(sub, *o,
                       "FILE.unpacked is packed into FILE and any other FILE into FILE.lzss");
    o->binary = "a packed stream";
    return [o](Context& ctx) {
        // The StreamTransform wrapper picks the kind of job that gets the open input, not its
        // bytes already read as in ogt mlo.
        return run_stream_jobs(*o, ctx, StreamTransform(pack_stream), [](const std::string& f) {
            return default_output_name(Output::packed, f);
        });
    };
}

} // namespace ogt::cli
