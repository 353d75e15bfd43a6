// Writes the bundled sample data into a directory: two slot archives (26- and 28-byte slots)
// holding an LZSS-packed score among other members, and a trailing-directory archive holding
// two MLO scores. Everything is made here from texts and patterns of our own.
#include "lzss/lzss_encoder.hpp"
#include "platform/files.hpp"
#include "platform/path_syntax.hpp"
#include "replace/replace_file.hpp"
#include "samples/sample_data.hpp"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// Each sample appears whole or not at all, by the procedure every tool replaces a file with.
bool write_file(const std::string& dir, std::string_view name, const ogt::samples::Bytes& data) {
    return ogt::replace::replace_file(
        ogt::platform::join_path(dir, name),
        [&data](ogt::ByteSink& sink) { return sink.write(data.data(), data.size()); });
}

} // namespace

int main(int argc, char** argv) {
    using namespace ogt::samples;
    constexpr const char* USAGE = "usage: make_samples <output directory>\n";
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "--help" || first == "-h")) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    // A word starting with "-" is taken for an option, never for the name of a directory.
    if (argc != 2 || first.empty() || first.front() == '-') {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const std::string dir = argv[1];
    if (const auto why = ogt::platform::create_directories(dir)) {
        std::fprintf(stderr, "make_samples: cannot make %s: %s\n", dir.c_str(), why->c_str());
        return 1;
    }

    const Bytes packed = ogt::lzss::lzss_encode(mlo_score(first_tune()));
    const std::vector<Member> members = slot_members(packed);
    bool ok = write_file(dir, "sample26.dat", slot_archive(26, members));
    ok = write_file(dir, "sample28.dat", slot_archive(28, members)) && ok;
    ok = write_file(dir, "sample.dol", trailing_archive(trailing_members())) && ok;
    if (!ok) {
        std::fprintf(stderr, "make_samples: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
