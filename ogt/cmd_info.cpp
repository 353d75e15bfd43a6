// ogt info: which formats each file can be read as, with the evidence and how sure.
#include "ogt/commands.hpp"
#include "ogt/detect.hpp"
#include "ogt/files.hpp"

#include <nlohmann/json.hpp>

#include <memory>

namespace ogt::cli {

namespace {

struct InfoOptions {
    std::vector<std::string> files;
    bool json = false;
};

int run_info(const InfoOptions& o, Context& ctx) {
    nlohmann::json all = nlohmann::json::array();
    for (const std::string& path : o.files) {
        // A bounded sample: the first bytes and the directory they point at, never more.
        std::optional<SampledInput> sampled;
        within_memory(ctx, path, [&] { sampled = read_sample(ctx, path); });
        if (!sampled) {
            continue;
        }
        const std::vector<Candidate> found = detect(sampled->sample());
        const bool known = recognised(found);
        if (o.json) {
            nlohmann::json entry{{"file", path},
                                 {"size", sampled->size},
                                 {"recognised", known},
                                 {"candidates", nlohmann::json::array()}};
            for (const Candidate& c : found) {
                entry["candidates"].push_back({{"format", format_key(c.format)},
                                               {"title", format_title(c.format)},
                                               {"confidence", confidence_name(c.confidence)},
                                               {"evidence", c.evidence}});
            }
            all.push_back(std::move(entry));
            continue;
        }
        if (!known) {
            ctx.out << ctx.shown(path) << ": not recognised\n";
        }
        for (std::size_t i = 0; i < found.size(); ++i) {
            const Candidate& c = found[i];
            // Beside a recognised format, chance readings would only be noise.
            if (known && c.confidence == Confidence::low) {
                continue;
            }
            if (known && i == 0) {
                ctx.out << ctx.shown(path) << ": ";
            } else {
                ctx.out << (c.confidence == Confidence::low ? "  possible: " : "  also: ");
            }
            ctx.out << format_title(c.format) << " (" << confidence_name(c.confidence)
                    << "): " << c.evidence << '\n';
        }
    }
    if (o.json) {
        ctx.out << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    }
    return ctx.status();
}

} // namespace

CommandRun declare_info(CLI::App& sub) {
    auto o = std::make_shared<InfoOptions>();
    sub.add_option("FILE", o->files, "files to look at (- for standard input)")->required();
    sub.add_flag("--json", o->json, "print one JSON array with an object per file");
    sub.footer("A file is recognised when its most plausible format is of medium or high\n"
               "confidence. Low candidates are shown as possible only for a file that is not\n"
               "recognised; --json gives them all.");
    return [o](Context& ctx) { return run_info(*o, ctx); };
}

} // namespace ogt::cli
