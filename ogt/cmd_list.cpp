// ogt list: the members of slot and trailing archives, or the part lengths of MLO scores,
// without writing anything.
#include "ogt/choose.hpp"
#include "ogt/command_files.hpp"
#include "ogt/commands.hpp"
#include "ogt/inspect.hpp"
#include "ogt/options.hpp"

#include <memory>

namespace ogt::cli {

namespace {

struct ListOptions {
    std::vector<std::string> files;
    std::string format;
    bool json = false;
};

int run_list(const ListOptions& o, Context& ctx) {
    const std::optional<Format> forced = parse_format_option(o.format, LIST_FORMATS);
    nlohmann::json all = nlohmann::json::array();
    for (const std::string& path : o.files) {
        // The directory or the length table and the file's size are all a listing needs.
        within_memory(ctx, path, [&] {
            if (const std::optional<SampledInput> sampled = read_sample(ctx, path)) {
                report_listing(ctx, path, *sampled, forced, o.json ? &all : nullptr);
            }
        });
    }
    if (o.json) {
        ctx.out << json_text(all) << '\n';
    }
    return ctx.status();
}

} // namespace
CommandRun declare_list(CLI::App& sub) {
    auto o = std::make_shared<ListOptions>();
    sub.add_option("ARCHIVE", o->files, "archives or MLO scores (- for standard input)")
        ->required();
    add_format_option(sub, o->format, "slot26, slot28, trailing, mlo");
    sub.add_flag("--json", o->json,
                 "print one JSON array with an object per file; names as decoded text and as "
                 "hex bytes");
    return [o](Context& ctx) { return run_list(*o, ctx); };
}

} // namespace ogt::cli
