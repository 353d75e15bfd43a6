// ogt replace: new member bytes into a slot or trailing archive, from the files that extract,
// the splitters or the cutter wrote, or from NAME=FILE pairs. Every source is read and the
// whole new archive planned before anything is written; then the archive is replaced (or
// OUT written) whole, or nothing is.
#include "ogt/choose.hpp"
#include "ogt/commands.hpp"
#include "ogt/files.hpp"
#include "ogt/names.hpp"

#include "common/member_plan.hpp"
#include "platform/files.hpp"
#include "platform/native_path.hpp"
#include "platform/platform.hpp"
#include "slot/slot_writer.hpp"
#include "trailing/trailing_writer.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <variant>

namespace ogt::cli {

using platform::native_path;
using platform::path_bytes;

namespace {

namespace fs = std::filesystem;

struct ReplaceOptions {
    std::string archive;
    std::vector<std::string> pairs;
    std::string from;
    std::string format;
    std::string output;
    bool force = false;
    bool json = false;
};

constexpr auto REPLACE_FORMATS = {Format::slot28, Format::slot26, Format::trailing};

// Neither format places a byte at 2 GiB or beyond; no input that large is read.
constexpr std::uint64_t READ_LIMIT = trailing::ARCHIVE_LENGTH_MAX;

// One member's new bytes and the file they came from.
struct Source {
    std::size_t index = 0; // slot number or entry index
    std::string file;
    Bytes bytes;
};

std::string join(const std::string& dir, const std::string& name) {
    return dir.empty() ? name : path_bytes(native_path(dir) / native_path(name));
}

bool is_regular(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(native_path(path), ec);
}

// Reads a source file whole, or says why not; a file past what any archive may hold is refused
// unread.
std::optional<Bytes> read_source(Context& ctx, const std::string& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(native_path(path), ec);
    if (!ec && size > READ_LIMIT) {
        ctx.fail(path, std::to_string(size) + " bytes: larger than any archive member can be (" +
                           std::to_string(READ_LIMIT) + " bytes)");
        return std::nullopt;
    }
    return read_input(ctx, path);
}

// The member that a file of this name holds after `ogt extract -f` (or a split, or a cut):
// of the members extract writes under it, the last, since each later one replaces the file.
std::map<std::string, std::size_t> extracted_files(const ArchiveListing& listing) {
    std::map<std::string, std::size_t> files;
    for (const ArchiveMember& m : listing.members) {
        if (m.problem == MemberProblem::none || m.problem == MemberProblem::zero_size) {
            files[m.name] = m.index;
        }
    }
    return files;
}

// NAME addresses the first member of that name in slot order, NAME#k the k-th, unless a member
// is named NAME#k itself: the same rule as for trailing archives.
std::optional<std::size_t> find_slot(const ArchiveListing& listing, const std::string& address) {
    for (const ArchiveMember& m : listing.members) {
        if (m.name == address) {
            return m.index;
        }
    }
    const std::size_t hash = address.rfind('#');
    if (hash == std::string::npos || hash + 1 == address.size() || address[hash + 1] == '0' ||
        address.size() - hash > 4) {
        return std::nullopt;
    }
    std::size_t k = 0;
    for (std::size_t i = hash + 1; i < address.size(); ++i) {
        if (address[i] < '0' || address[i] > '9') {
            return std::nullopt;
        }
        k = k * 10 + static_cast<std::size_t>(address[i] - '0');
    }
    const std::string name = address.substr(0, hash);
    for (const ArchiveMember& m : listing.members) {
        if (m.name == name && --k == 0) {
            return m.index;
        }
    }
    return std::nullopt;
}

struct Archive {
    std::string path;
    Format format = Format::slot28;
    Bytes bytes;
    ArchiveListing listing;                         // as extract reads it
    std::optional<trailing::TrailingListing> trail; // trailing archives
};

std::optional<std::size_t> find_member(const Archive& a, const std::string& address) {
    if (a.format == Format::trailing) {
        return trailing::find_entry(*a.trail, address);
    }
    return find_slot(a.listing, address);
}

// A member addressed by its name's bytes, or by the name decoded as it is shown.
std::optional<std::size_t> resolve_address(const Archive& a, const std::string& address) {
    if (const auto found = find_member(a, address)) {
        return found;
    }
    for (const ArchiveMember& m : a.listing.members) {
        bool valid = false;
        const std::string text = decoded_name(m.name, valid);
        if (valid && text != m.name && address.compare(0, text.size(), text) == 0 &&
            (address.size() == text.size() || address[text.size()] == '#')) {
            if (const auto found = find_member(a, m.name + address.substr(text.size()))) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// NAME=FILE: the first "=" whose left side addresses a member splits the pair, so that names
// and paths may both hold "=".
bool add_pair(Context& ctx, const Archive& a, const std::string& pair, std::vector<Source>& out) {
    std::size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size()) {
        throw UsageError{"replace: " + pair + ": give NAME=FILE"};
    }
    for (std::size_t at = eq; at != std::string::npos; at = pair.find('=', at + 1)) {
        if (const auto index = resolve_address(a, pair.substr(0, at))) {
            const std::string file = pair.substr(at + 1);
            std::optional<Bytes> bytes = read_source(ctx, file);
            if (!bytes) {
                return false;
            }
            out.push_back({*index, file, std::move(*bytes)});
            return true;
        }
    }
    ctx.fail(a.path, "no member named " + display_name(pair.substr(0, eq), ctx.names));
    return false;
}

// Every member whose file lies in `dir` under the name extract gives it.
bool add_directory(Context& ctx, const Archive& a, const std::string& dir,
                   std::vector<Source>& out) {
    std::error_code ec;
    if (!fs::is_directory(native_path(dir), ec)) {
        ctx.fail(dir,
                 fs::exists(native_path(dir), ec) ? "is not a directory" : "no such directory");
        return false;
    }
    bool ok = true;
    for (const auto& [name, index] : extracted_files(a.listing)) {
        const std::string file = join(dir, name);
        if (!fs::exists(fs::symlink_status(native_path(file), ec)) ||
            (a.path != "-" && platform::same_file(file, a.path))) {
            continue;
        }
        // A FIFO or device found in DIR would hold the run up or never end.
        if (!is_regular(file)) {
            ctx.fail(file, "is not a regular file");
            ok = false;
            continue;
        }
        std::size_t namesakes = 0;
        for (const ArchiveMember& m : a.listing.members) {
            namesakes += m.name == name ? 1 : 0;
        }
        if (namesakes > 1) {
            ctx.warn(file, std::to_string(namesakes) + " members have this name; the file " +
                               "replaces the last of them (" +
                               (a.format == Format::trailing ? "entry " : "slot ") +
                               std::to_string(index) + "), whose bytes extract -f leaves in it");
        }
        std::optional<Bytes> bytes = read_source(ctx, file);
        if (!bytes) {
            ok = false;
            continue;
        }
        out.push_back({index, file, std::move(*bytes)});
    }
    return ok;
}

// The MLO files the cutter wrote beside a trailing archive, each back to the entry it holds.
bool add_cut_files(Context& ctx, const Archive& a, std::vector<Source>& out) {
    const std::string dir = platform::directory_part(a.path);
    std::map<std::string, std::size_t> files;
    for (const trailing::TrailingEntry& e : a.trail->entries) {
        if (e.cut) {
            if (const auto index = trailing::entry_for_cut_file(*a.trail, e.name)) {
                files[e.name] = *index;
            }
        }
    }
    bool ok = true;
    for (const auto& [name, index] : files) {
        const std::string file = dir + name;
        if (!is_regular(file) || platform::same_file(file, a.path)) {
            continue;
        }
        std::optional<Bytes> bytes = read_source(ctx, file);
        if (!bytes) {
            ok = false;
            continue;
        }
        out.push_back({index, file, std::move(*bytes)});
    }
    return ok;
}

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

std::optional<Planned> plan(Context& ctx, const Archive& a, std::vector<Source>& sources,
                            std::variant<slot::SlotPlan, trailing::TrailingPlan>& keep) {
    if (a.format == Format::trailing) {
        std::vector<trailing::TrailingReplacement> replacements;
        for (Source& s : sources) {
            replacements.push_back({s.index, std::move(s.bytes)});
        }
        auto planned = trailing::plan_trailing_archive(a.bytes, std::move(replacements));
        if (const auto* error = std::get_if<trailing::TrailingPlanError>(&planned)) {
            ctx.fail(a.path, trailing::describe(*error));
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
        ctx.fail(a.path, error->message);
        return std::nullopt;
    }
    keep = std::move(std::get<slot::SlotPlan>(planned));
    const auto& p = std::get<slot::SlotPlan>(keep);
    return Planned{p.members,
                   [&p](ByteSink& sink) { return slot::write_slot_archive(p, sink); },
                   p.new_size,
                   {}};
}

void print_listing(Context& ctx, const Archive& a, const Planned& p,
                   const std::map<std::size_t, std::string>& from) {
    const bool slots = a.format != Format::trailing;
    ctx.out << a.path << ": " << format_title(a.format) << ", " << p.members.size()
            << (p.members.size() == 1 ? " member\n" : " members\n");
    std::array<char, 128> buf{};
    std::snprintf(buf.data(), buf.size(), "%6s  %-17s  %-10s  %10s  %s\n", slots ? "slot" : "entry",
                  "action", "offset", "length", "name");
    ctx.out << buf.data();
    for (const PlannedMember& m : p.members) {
        std::snprintf(buf.data(), buf.size(), "%6zu  %-17s  %-10s  %10" PRIu64 "  ", m.index,
                      std::string(action_text(m.action)).c_str(), hex32(m.new_offset).c_str(),
                      m.new_length);
        ctx.out << buf.data() << display_name(m.name, ctx.names);
        if (const auto f = from.find(m.index); f != from.end() && m.action != MemberAction::kept) {
            ctx.out << "  <- " << display_name(f->second, ctx.names);
        }
        ctx.out << '\n';
    }
    if (p.directory_move) {
        ctx.out << a.path << ": the directory moves from " << hex32(p.directory_move->first)
                << " to " << hex32(p.directory_move->second) << '\n';
    }
}

nlohmann::json listing_json(const Archive& a, const Planned& p,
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
            j["from"] = f->second;
        }
        members.push_back(std::move(j));
    }
    nlohmann::json out{{"archive", a.path},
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

std::optional<Archive> read_archive_file(Context& ctx, const ReplaceOptions& o) {
    Archive a;
    a.path = o.archive;
    if (a.path != "-") {
        std::error_code ec;
        const std::uintmax_t size = fs::file_size(native_path(a.path), ec);
        if (!ec && size > READ_LIMIT) {
            ctx.fail(a.path, std::to_string(size) + " bytes: an archive of 2 GiB or more (over " +
                                 std::to_string(READ_LIMIT) +
                                 " bytes) cannot be written back; not read");
            return std::nullopt;
        }
    }
    std::optional<Bytes> bytes = read_input(ctx, a.path);
    if (!bytes) {
        return std::nullopt;
    }
    a.bytes = std::move(*bytes);
    const std::optional<Format> format = choose_format(
        ctx, a.path, a.bytes, parse_format_option(o.format, REPLACE_FORMATS), REPLACE_FORMATS);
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

int run_replace(const ReplaceOptions& o, Context& ctx) {
    const std::optional<Format> forced = parse_format_option(o.format, REPLACE_FORMATS);
    if (!o.from.empty() && !o.pairs.empty()) {
        throw UsageError{"replace: give --from DIR or NAME=FILE pairs, not both"};
    }
    if (o.archive == "-" && o.output.empty()) {
        throw UsageError{"replace: an archive read from standard input needs -o OUT"};
    }
    const bool no_source = o.from.empty() && o.pairs.empty();
    if (no_source && forced && *forced != Format::trailing) {
        throw UsageError{"replace: a slot archive needs --from DIR or NAME=FILE: its members "
                         "have no files of their own beside it"};
    }
    if (!o.output.empty() && o.output != "-") {
        if (const std::string why = output_refusal(o.output, o.force); !why.empty()) {
            ctx.fail(o.output, why);
            return ctx.status();
        }
    }
    std::optional<Archive> archive = read_archive_file(ctx, o);
    if (!archive) {
        return ctx.status();
    }
    const Archive& a = *archive;
    if (no_source && a.format != Format::trailing) {
        throw UsageError{"replace: " + a.path + " is a " + std::string(format_title(a.format)) +
                         ", which needs --from DIR or NAME=FILE: its members have no files of "
                         "their own beside it"};
    }
    if (no_source && a.path == "-") {
        throw UsageError{"replace: an archive from standard input has no cut files beside it; "
                         "give --from DIR or NAME=FILE"};
    }

    std::vector<Source> sources;
    bool ok = true;
    if (!o.from.empty()) {
        ok = add_directory(ctx, a, o.from, sources);
    } else if (!o.pairs.empty()) {
        for (const std::string& pair : o.pairs) {
            ok = add_pair(ctx, a, pair, sources) && ok;
        }
    } else {
        ok = add_cut_files(ctx, a, sources);
    }
    if (!ok) {
        ctx.fail(a.path, "not changed");
        return ctx.status();
    }
    std::map<std::size_t, std::string> from;
    for (const Source& s : sources) {
        from.emplace(s.index, s.file);
    }

    std::variant<slot::SlotPlan, trailing::TrailingPlan> keep;
    const std::optional<Planned> p = plan(ctx, a, sources, keep);
    if (!p) {
        ctx.fail(a.path, "not changed");
        return ctx.status();
    }
    if (o.json) {
        nlohmann::json j = listing_json(a, *p, from);
        j["written"] = !changes_nothing(p->members);
        j["output"] = o.output.empty() ? a.path : o.output;
        ctx.out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    } else if (!ctx.quiet && o.output != "-") {
        print_listing(ctx, a, *p, from);
    }
    // Standard output gets the archive even so: a reader of a pipe expects one.
    if (changes_nothing(p->members) && o.output != "-") {
        if (!ctx.quiet && !o.json) {
            ctx.out << a.path << ": nothing changed, nothing written\n";
        }
        return ctx.status();
    }
    std::string target = o.output;
    if (target.empty()) {
        // In place: a link stays, and the file it leads to is replaced.
        const std::optional<std::string> end = platform::final_link_target(a.path);
        if (!end) {
            ctx.fail(a.path, "is a link that leads nowhere, not changed");
            return ctx.status();
        }
        target = *end;
        if (platform::inspect_path(target).kind != platform::PathKind::regular) {
            ctx.fail(a.path, "is not a regular file, not changed");
            return ctx.status();
        }
    }
    if (const std::string failed = write_output(ctx, target, p->write); !failed.empty()) {
        ctx.fail(target, failed);
        return ctx.status();
    }
    if (!ctx.quiet && !o.json && target != "-") {
        std::size_t changed = 0;
        for (const PlannedMember& m : p->members) {
            changed +=
                m.action == MemberAction::replaced_in_place || m.action == MemberAction::moved;
        }
        ctx.out << display_name(o.output.empty() ? a.path : o.output, ctx.names) << ": " << changed
                << (changed == 1 ? " member" : " members") << " replaced, " << p->new_size
                << " bytes" << (o.output.empty() ? ", written in place" : "") << '\n';
    }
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
    sub.add_flag("-f,--force", o->force, "overwrite an existing OUT");
    sub.add_flag("--json", o->json, "print the listing as one JSON object");
    sub.footer("Without --from or NAME=FILE, a trailing archive takes back the MLO files the "
               "cutter wrote beside it. Without -o the archive is replaced in place, whole or "
               "not at all. When every member keeps its bytes, nothing is written.");
    return [o](Context& ctx) { return run_replace(*o, ctx); };
}

} // namespace ogt::cli
