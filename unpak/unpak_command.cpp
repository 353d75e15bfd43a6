/*
 * Unpacks a file by giving run_in_place a transform that decodes the input straight into the
 * temporary file and maps each decoder outcome to an error line.
 */
#include "unpak/unpak_command.hpp"

#include "lzss/lzss.hpp"
#include "platform/stdio_file.hpp"

namespace ogt::unpak {

int run_ormunpak(const std::vector<std::string>& args, std::ostream& out) {
    // The labels are the packer's in reverse order, as here the input is the compressed side.
    static constexpr InPlaceTexts TEXTS{BANNER, USAGE, "filesize_compress", "filesize_original"};
    return run_in_place(TEXTS, args, out, [](const TransformIo& io) {
        platform::StdioSource source(io.input);
        const lzss::LzssResult decoded = lzss::lzss_decode(source, io.input_length, io.temp);
        TransformResult result{decoded.produced, {}};
        // Only ok leaves the error empty; other text makes run_in_place stop before the commit,
        // whatever was already produced.
        switch (decoded.outcome) {
        case lzss::LzssOutcome::ok:
            break;
        case lzss::LzssOutcome::damaged:
            result.error = "error: damaged data, " + io.filename + " ends inside a reference\n";
            break;
        case lzss::LzssOutcome::read_failed:
            result.error = "error: can't read " + io.filename + "\n";
            break;
        case lzss::LzssOutcome::write_failed:
            result.error = CANT_WRITE_TEMP;
            break;
        }
        return result;
    });
}

} // namespace ogt::unpak
