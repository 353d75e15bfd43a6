/*
 * Packs a file in place by handing run_in_place a transform that streams the input through the
 * LZSS encoder into the temporary file and turns a failed encoding into one error line, which
 * stops the run before the named file is replaced.
 */
#include "unpak/pak_command.hpp"

#include "platform/platform.hpp"
#include "platform/stdio_file.hpp"

namespace ogt::unpak {

lzss::LzssEncodeOptions pak_options() {
    lzss::LzssEncodeOptions options = lzss::packer_options();
    options.threads = platform::usable_cores();
    return options;
}

int run_ormpak(const std::vector<std::string>& args, std::ostream& out) {
    static constexpr InPlaceTexts TEXTS{PAK_BANNER, PAK_USAGE, "filesize_original",
                                        "filesize_compress"};
    return run_in_place(TEXTS, args, out, [](const TransformIo& io) {
        platform::StdioSource source(io.input);
        lzss::PackedSizeCap sink(io.temp);
        lzss::LzssEncodeOptions options = pak_options();
        // The options hold only a pointer to the pool, so it must stay alive until lzss_encode
        // returns.
        WorkerPool pool(options.threads);
        options.pool = &pool;
        const lzss::LzssEncodeResult packed = lzss::lzss_encode(source, sink, options);
        TransformResult result{packed.produced, {}};
        // Tested first, so that when the size cap and a failed write are both reported, the
        // message names the file's size and not the tempfile.
        if (sink.overflowed()) {
            result.error = "error: " + io.filename + " is too large to pack\n";
        } else if (packed.outcome == lzss::LzssEncodeOutcome::write_failed) {
            result.error = CANT_WRITE_TEMP;
        } else if (packed.outcome == lzss::LzssEncodeOutcome::read_failed ||
                   packed.consumed != io.input_length) {
            // A file that changes length while it is read would be packed in part.
            result.error = "error: can't read " + io.filename + "\n";
        }
        return result;
    });
}

} // namespace ogt::unpak
