// ogt replace: new member bytes into a slot or trailing archive, from the files that extract,
// the splitters or the cutter wrote, or from NAME=FILE pairs. The archive is locked for the
// whole run, every source is read and the whole new archive planned before anything is
// written; then the archive is replaced (or OUT written) whole, or nothing is, and only then
// is the listing printed.
#include "ogt/choose.hpp"
#include "ogt/command_files.hpp"
#include "ogt/commands.hpp"
#include "ogt/conventions.hpp"
#include "ogt/inspect.hpp"
#include "ogt/options.hpp"
#include "ogt/replace_run.hpp"
#include "ogt/replace_sources.hpp"

#include <memory>

namespace ogt::cli {

namespace {

struct ReplaceOptions {
    std::string archive;
    std::vector<std::string> pairs;
    std::string from;
    std::string format;
    std::string output;
    bool force = false;
    bool json = false;
    bool no_wait = false;
    bool follow_links = false;
};

// The command line's own faults, found before anything is opened. The format --format names.
std::optional<Format> check_command_line(const ReplaceOptions& o) {
    const std::optional<Format> forced = parse_format_option(o.format, REPLACE_FORMATS);
    if (!o.from.empty() && !o.pairs.empty()) {
        throw UsageError{"replace: give --from DIR or NAME=FILE pairs, not both"};
    }
    if (o.archive == "-" && o.output.empty()) {
        throw UsageError{"replace: an archive read from standard input needs -o OUT"};
    }
    if (o.json && o.output == "-") {
        throw UsageError{"replace: --json prints the listing on standard output, which -o - "
                         "keeps for the archive; give -o OUT"};
    }
    if (o.from.empty() && o.pairs.empty() && forced && *forced != Format::trailing) {
        throw UsageError{"replace: a slot archive needs --from DIR or NAME=FILE: its members "
                         "have no files of their own beside it"};
    }
    return forced;
}

// The new bytes of the members, from the source the command line names; false after the
// failure lines.
bool gather_sources(Context& ctx, const ReplaceOptions& o, const ReplaceArchive& a,
                    std::vector<Source>& sources) {
    if (!o.from.empty()) {
        return add_directory(ctx, a, o.from, o.follow_links, o.force, sources);
    }
    if (!o.pairs.empty()) {
        bool ok = true;
        for (const std::string& pair : o.pairs) {
            ok = add_pair(ctx, a, pair, sources) && ok;
        }
        return ok;
    }
    if (a.format != Format::trailing) {
        throw UsageError{"replace: " + a.path + " is a " + std::string(format_title(a.format)) +
                         ", which needs --from DIR or NAME=FILE: its members have no files of "
                         "their own beside it"};
    }
    if (a.path == "-") {
        throw UsageError{"replace: an archive from standard input has no cut files beside it; "
                         "give --from DIR or NAME=FILE"};
    }
    return add_cut_files(ctx, a, o.follow_links, o.force, sources);
}

// What the run did, once it is done: the listing (or its JSON) and the closing line.
void report(Context& ctx, const ReplaceOptions& o, const ReplaceOutcome& r) {
    if (o.json) {
        ctx.out << json_text(replace_json(r)) << '\n';
        return;
    }
    // Standard output holds the archive alone.
    if (ctx.quiet || o.output == "-") {
        return;
    }
    print_replace_listing(ctx, r);
    if (!r.written) {
        ctx.out << ctx.shown(r.archive) << ": nothing changed, nothing written\n";
        return;
    }
    std::size_t changed = 0;
    for (const PlannedMember& m : r.members) {
        changed += m.action == MemberAction::replaced_in_place || m.action == MemberAction::moved;
    }
    ctx.out << ctx.shown(r.output) << ": " << changed << (changed == 1 ? " member" : " members")
            << " replaced, " << r.new_size << " bytes"
            << (o.output.empty() ? ", written in place" : "") << '\n';
}

void run_steps(const ReplaceOptions& o, Context& ctx) {
    const std::optional<Format> forced = check_command_line(o);
    if (o.output == "-" && !may_write_binary(ctx, o.archive, "an archive", o.force)) {
        return;
    }
    if (!o.output.empty() && o.output != "-") {
        if (const std::string why = output_refusal(o.output, o.force); !why.empty()) {
            ctx.fail(o.output, why);
            return;
        }
    }
    const ReplaceRequest request{o.archive, forced, o.output, o.no_wait, {}, o.force};
    const std::optional<ReplaceOutcome> r = run_replacement(
        ctx, request, [&o](Context& c, const ReplaceArchive& a, std::vector<Source>& sources) {
            return gather_sources(c, o, a, sources);
        });
    if (r) {
        report(ctx, o, *r);
    }
}

int run_replace(const ReplaceOptions& o, Context& ctx) {
    within_memory(ctx, o.archive, [&] { run_steps(o, ctx); });
    return ctx.status();
}

} // namespace

CommandRun declare_replace(CLI::App& sub) {
    auto o = std::make_shared<ReplaceOptions>();
    sub.add_option("ARCHIVE", o->archive, "the slot or trailing archive")->required();
    sub.add_option("NAME=FILE", o->pairs,
                   "replace the member NAME (NAME#k: the k-th of that name) with FILE's bytes");
    add_format_option(sub, o->format, "slot26, slot28, trailing");
    sub.add_option("--from", o->from,
                   "replace each member whose file lies in DIR under the name extract gives it")
        ->option_text("DIR");
    sub.add_option("-o,--output", o->output,
                   "write the new archive to OUT instead of replacing ARCHIVE")
        ->option_text("OUT");
    sub.add_flag("-f,--force", o->force,
                 "overwrite an existing OUT; put in a file that does not read back as what its "
                 "member holds, and pass over a file whose name matches a member's only in "
                 "another case");
    sub.add_flag("--json", o->json, "print the listing as one JSON object");
    sub.add_flag("--follow-links", o->follow_links,
                 "take the files that symbolic links in DIR, or beside the archive, lead to "
                 "(without it they are passed over)");
    sub.add_flag("--no-wait", o->no_wait,
                 "fail at once when another run is replacing the archive, instead of waiting");
    sub.footer("Without --from or NAME=FILE, a trailing archive takes back the MLO files the "
               "cutter wrote beside it. Without -o the archive is replaced in place, whole or "
               "not at all, locked against other runs meanwhile. When every member keeps its "
               "bytes, nothing is written.");
    return [o](Context& ctx) { return run_replace(*o, ctx); };
}

} // namespace ogt::cli
