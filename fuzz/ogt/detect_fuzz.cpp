// Detection and the member listing on any bytes: every check ends without a fault, the first
// candidate is the surest, and a listed member that is not flagged lies inside the bytes.
#include "ogt/detect.hpp"
#include "ogt/names.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto found = ogt::cli::detect(bytes);
    for (std::size_t i = 1; i < found.size(); ++i) {
        if (found[i].confidence > found[0].confidence) {
            std::abort();
        }
    }
    using ogt::cli::Format;
    for (const Format f : {Format::slot26, Format::slot28, Format::trailing}) {
        const ogt::cli::ArchiveListing listing = ogt::cli::read_archive(f, bytes);
        for (const ogt::cli::ArchiveMember& m : listing.members) {
            if (m.problem == ogt::cli::MemberProblem::none && m.offset + m.length > size) {
                std::abort();
            }
            (void)ogt::cli::display_name(m.name, ogt::platform::TerminalText::utf8);
        }
    }
    return 0;
}
