// ogt replace: new member bytes into a slot or trailing archive, from the files that extract,
// the splitters or the cutter wrote, or from NAME=FILE pairs. The archive is locked for the
// whole run, every source is read and the whole new archive planned before anything is
// written; then the archive is replaced (or OUT written) whole, or nothing is, and only then
// is the listing printed.
#include "ogt/choose.hpp"
#include "ogt/commands.hpp"
#include "ogt/conventions.hpp"
#include "ogt/files.hpp"
#include "ogt/names.hpp"
#include "ogt/replace_checks.hpp"
#include "ogt/replace_sources.hpp"

#include "common/member_plan.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "slot/slot_writer.hpp"
#include "trailing/trailing_writer.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <variant>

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

constexpr auto REPLACE_FORMATS = {Format::slot28, Format::slot26, Format::trailing};

// Neither format places a byte at 2 GiB or beyond; no archive that large is read.
constexpr std::uint64_t READ_LIMIT = trailing::ARCHIVE_LENGTH_MAX;

std::string_view action_text(MemberAction action) {
    switch (action) {
    case MemberAction::kept:
        return "kept";
    case MemberAction::same:
        return "same";
    case MemberAction::replaced_in_place:
        return "replaced in place";
    case MemberAction::moved:
        return "moved";
    }
    return {};
}

std::string hex32(std::uint64_t v) {
    std::array<char, 24> buf{};
    std::snprintf(buf.data(), buf.size(), "0x%08" PRIX64, v);
    return buf.data();
}

// The planned archive, whichever format made it.
struct Planned {
    std::vector<PlannedMember> members;
    std::function<bool(ByteSink&)> write;
    std::uint64_t new_size = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> directory_move; // old, new offset
};

std::optional<Planned> plan(Context& ctx, const ReplaceArchive& a, std::vector<Source>& sources,
                            std::variant<slot::SlotPlan, trailing::TrailingPlan>& keep) {
    if (a.format == Format::trailing) {
        std::vector<trailing::TrailingReplacement> replacements;
        for (Source& s : sources) {
            replacements.push_back({s.index, std::move(s.bytes)});
        }
        auto planned = trailing::plan_trailing_archive(a.bytes, std::move(replacements));
        if (const auto* error = std::get_if<trailing::TrailingPlanError>(&planned)) {
            ctx.fail(a.path, ctx.shown_name(trailing::describe(*error)));
            return std::nullopt;
        }
        keep = std::move(std::get<trailing::TrailingPlan>(planned));
        const auto& p = std::get<trailing::TrailingPlan>(keep);
        Planned out{p.members(),
                    [&p, &a](ByteSink& sink) { return p.write(a.bytes, sink); },
                    p.layout().archive_length,
                    {}};
        if (p.layout().directory_moves) {
            out.directory_move = {{a.trail->directory_offset, p.layout().directory_offset}};
        }
        return out;
    }
    const slot::SlotLayout& layout = a.format == Format::slot26 ? slot::LAYOUT_26 : slot::LAYOUT_28;
    std::vector<slot::SlotReplacement> replacements;
    for (Source& s : sources) {
        replacements.push_back({s.index, std::move(s.bytes)});
    }
    auto planned = slot::plan_slot_archive(layout, a.bytes, std::move(replacements));
    if (const auto* error = std::get_if<slot::SlotPlanError>(&planned)) {
        ctx.fail(a.path, ctx.shown_name(error->message));
        return std::nullopt;
    }
    keep = std::move(std::get<slot::SlotPlan>(planned));
    const auto& p = std::get<slot::SlotPlan>(keep);
    return Planned{p.members,
                   [&p](ByteSink& sink) { return slot::write_slot_archive(p, sink); },
                   p.new_size,
                   {}};
}

void print_listing(Context& ctx, const ReplaceArchive& a, const Planned& p,
                   const std::map<std::size_t, std::string>& from) {
    const bool slots = a.format != Format::trailing;
    ctx.out << ctx.shown(a.path) << ": " << format_title(a.format) << ", " << p.members.size()
            << (p.members.size() == 1 ? " member\n" : " members\n");
    std::array<char, 128> buf{};
    std::snprintf(buf.data(), buf.size(), "%6s  %-17s  %-10s  %10s  %s\n", slots ? "slot" : "entry",
                  "action", "offset", "length", "name");
    ctx.out << buf.data();
    for (const PlannedMember& m : p.members) {
        std::snprintf(buf.data(), buf.size(), "%6zu  %-17s  %-10s  %10" PRIu64 "  ", m.index,
                      std::string(action_text(m.action)).c_str(), hex32(m.new_offset).c_str(),
                      m.new_length);
        ctx.out << buf.data() << ctx.shown_name(m.name);
        if (const auto f = from.find(m.index); f != from.end() && m.action != MemberAction::kept) {
            ctx.out << "  <- " << ctx.shown(f->second);
        }
        ctx.out << '\n';
    }
    if (p.directory_move) {
        ctx.out << ctx.shown(a.path) << ": the directory moves from "
                << hex32(p.directory_move->first) << " to " << hex32(p.directory_move->second)
                << '\n';
    }
}

nlohmann::json listing_json(const ReplaceArchive& a, const Planned& p,
                            const std::map<std::size_t, std::string>& from) {
    nlohmann::json members = nlohmann::json::array();
    for (const PlannedMember& m : p.members) {
        bool valid = false;
        const std::string text = decoded_name(m.name, valid);
        nlohmann::json j{{a.format == Format::trailing ? "entry" : "slot", m.index},
                         {"name", valid ? nlohmann::json(text) : nlohmann::json(nullptr)},
                         {"name_bytes", hex_bytes(m.name)},
                         {"action", action_text(m.action)},
                         {"old_offset", m.old_offset},
                         {"old_length", m.old_length},
                         {"offset", m.new_offset},
                         {"length", m.new_length}};
        if (const auto f = from.find(m.index); f != from.end()) {
            j["from"] = path_text(f->second);
        }
        members.push_back(std::move(j));
    }
    nlohmann::json out{{"archive", path_text(a.path)},
                       {"format", format_key(a.format)},
                       {"size", a.bytes.size()},
                       {"new_size", p.new_size},
                       {"members", std::move(members)}};
    if (p.directory_move) {
        out["directory_offset"] = p.directory_move->first;
        out["new_directory_offset"] = p.directory_move->second;
    }
    return out;
}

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

// Another run replacing the same archive waits until this one has put its new archive in
// place (or fails at once with --no-wait), so that neither loses the other's change. False
// after a failure line.
bool lock_archive(Context& ctx, const ReplaceOptions& o, platform::FileHandle& lock) {
    const std::optional<std::string> end = platform::final_link_target(o.archive);
    if (!end) {
        return true; // reading it says what is wrong
    }
    switch (platform::lock_file(*end, !o.no_wait, lock)) {
    case platform::LockStatus::locked:
        return true;
    case platform::LockStatus::busy:
        ctx.fail(o.archive, "another run is replacing it; not changed (without --no-wait, this "
                            "run waits for it)");
        return false;
    case platform::LockStatus::failed:
        // A file that cannot be locked (a FIFO, a file system without locks) is left to
        // reading, which refuses what is not a regular file.
        return true;
    }
    return true;
}

std::optional<ReplaceArchive> read_archive_file(Context& ctx, const ReplaceOptions& o,
                                                std::optional<Format> forced) {
    ReplaceArchive a;
    a.path = o.archive;
    const SizeLimit limit{READ_LIMIT, [](std::uint64_t size) {
                              return std::to_string(size) + " bytes: an archive of 2 GiB or more " +
                                     "(over " + std::to_string(READ_LIMIT) +
                                     " bytes) cannot be written back; not read";
                          }};
    std::optional<Bytes> bytes = read_input(ctx, a.path, limit);
    if (!bytes) {
        return std::nullopt;
    }
    a.bytes = std::move(*bytes);
    const std::optional<Format> format =
        choose_format(ctx, a.path, a.bytes, forced, REPLACE_FORMATS);
    if (!format) {
        return std::nullopt;
    }
    a.format = *format;
    a.listing = read_archive(a.format, a.bytes);
    if (a.format == Format::trailing) {
        try {
            a.trail = trailing::list_trailing_archive(a.bytes);
        } catch (const trailing::FormatError&) {
            ctx.fail(a.path,
                     a.listing.error.empty() ? "the directory cannot be read" : a.listing.error);
            return std::nullopt;
        }
    }
    return a;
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

// Writes the planned archive in place (a link stays, the file it leads to is replaced) or to
// OUT; false after a failure line.
bool write_archive(Context& ctx, const ReplaceOptions& o, const ReplaceArchive& a,
                   const Planned& p) {
    std::string target = o.output;
    if (target.empty()) {
        const std::optional<std::string> end = platform::final_link_target(a.path);
        if (!end) {
            ctx.fail(a.path, "is a link that leads nowhere, not changed");
            return false;
        }
        target = *end;
        if (platform::inspect_path(target).kind != platform::PathKind::regular) {
            ctx.fail(a.path, "is not a regular file, not changed");
            return false;
        }
    }
    if (const std::string failed = write_output(ctx, target, p.write); !failed.empty()) {
        ctx.fail(target, failed);
        return false;
    }
    return true;
}

// What the run did, once it is done: the listing (or its JSON) and the closing line.
void report(Context& ctx, const ReplaceOptions& o, const ReplaceArchive& a, const Planned& p,
            const std::map<std::size_t, std::string>& from, bool written) {
    if (o.json) {
        nlohmann::json j = listing_json(a, p, from);
        j["written"] = written;
        j["output"] = path_text(o.output.empty() ? a.path : o.output);
        ctx.out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return;
    }
    // Standard output holds the archive alone.
    if (ctx.quiet || o.output == "-") {
        return;
    }
    print_listing(ctx, a, p, from);
    if (!written) {
        ctx.out << ctx.shown(a.path) << ": nothing changed, nothing written\n";
        return;
    }
    std::size_t changed = 0;
    for (const PlannedMember& m : p.members) {
        changed += m.action == MemberAction::replaced_in_place || m.action == MemberAction::moved;
    }
    ctx.out << ctx.shown(o.output.empty() ? a.path : o.output) << ": " << changed
            << (changed == 1 ? " member" : " members") << " replaced, " << p.new_size << " bytes"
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
    platform::FileHandle lock; // held to the end of the run
    const bool in_place = o.output.empty() || (o.output != "-" && o.archive != "-" &&
                                               platform::same_file(o.output, o.archive));
    if (in_place && !lock_archive(ctx, o, lock)) {
        return;
    }
    const std::optional<ReplaceArchive> archive = read_archive_file(ctx, o, forced);
    if (!archive) {
        return;
    }
    const ReplaceArchive& a = *archive;
    std::vector<Source> sources;
    // Every refusal is said in one run: the sources' checks too after a source failed.
    const bool gathered = gather_sources(ctx, o, a, sources);
    if (!check_replacements(ctx, a, sources, o.force) || !gathered) {
        ctx.fail(a.path, "not changed");
        return;
    }
    std::map<std::size_t, std::string> from;
    for (const Source& s : sources) {
        from.emplace(s.index, s.file);
    }
    std::variant<slot::SlotPlan, trailing::TrailingPlan> keep;
    const std::optional<Planned> p = plan(ctx, a, sources, keep);
    if (!p) {
        ctx.fail(a.path, "not changed");
        return;
    }
    // Standard output gets the archive even when nothing changes: a pipe's reader expects one.
    const bool write = !changes_nothing(p->members) || o.output == "-";
    if (write && !write_archive(ctx, o, a, *p)) {
        return;
    }
    report(ctx, o, a, *p, from, write);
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
