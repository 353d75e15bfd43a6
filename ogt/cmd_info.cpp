// ogt info: which formats each file can be read as, with the evidence and how sure.
#include "ogt/command_files.hpp"
#include "ogt/commands.hpp"
#include "ogt/inspect.hpp"
#include "ogt/options.hpp"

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
        within_memory(ctx, path, [&] {
            if (const std::optional<SampledInput> sampled = read_sample(ctx, path)) {
                report_info(ctx, path, *sampled, o.json ? &all : nullptr);
            }
        });
    }
    if (o.json) {
        ctx.out << json_text(all) << '\n';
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
