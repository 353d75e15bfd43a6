#include "unpak/unpak_command.hpp"

#include "common/byte_stream.hpp"
#include "unpak/lzss.hpp"

namespace ogt::unpak {

int run_ormunpak(const std::vector<std::string>& args, std::ostream& out) {
    static constexpr InPlaceTexts TEXTS{BANNER, USAGE, "filesize_compress", "filesize_original"};
    return run_in_place(TEXTS, args, out, [](const TransformIo& io) {
        StdioSource source(io.input);
        const LzssResult decoded = lzss_decode(source, io.input_length, io.temp);
        TransformResult result{decoded.produced, {}};
        switch (decoded.outcome) {
        case LzssOutcome::ok:
            break;
        case LzssOutcome::damaged:
            result.error = "error: damaged data, " + io.filename + " ends inside a reference\n";
            break;
        case LzssOutcome::read_failed:
            result.error = "error: can't read " + io.filename + "\n";
            break;
        case LzssOutcome::write_failed:
            result.error = CANT_WRITE_TEMP;
            break;
        }
        return result;
    });
}

} // namespace ogt::unpak
