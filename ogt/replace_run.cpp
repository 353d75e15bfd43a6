#include "ogt/replace_run.hpp"

#include "ogt/choose.hpp"
#include "ogt/command_files.hpp"
#include "ogt/names.hpp"
#include "ogt/replace_checks.hpp"

#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "slot/slot_writer.hpp"
#include "trailing/trailing_writer.hpp"

#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <variant>

namespace ogt::cli {

namespace {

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
    // Reached only by a value outside the enumerators. Without a default case, a compiler can warn
    // when a new action is not handled above.
    return {};
}

// Pads to eight digits, so 4096 gives 0x00001000. A value beyond 32 bits prints in full: at most
// 18 characters, which the buffer holds with its terminator.
std::string hex32(std::uint64_t v) {
    std::array<char, 24> buf{};
    std::snprintf(buf.data(), buf.size(), "0x%08" PRIX64, v);
    return buf.data();
}

// The planned archive, whichever format made it.
struct Planned {
    std::vector<PlannedMember> members;
    // Call it only while the plan it refers to, and for a trailing archive the ReplaceArchive,
    // still exist.
    std::function<bool(ByteSink&)> write;
    std::uint64_t new_size = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> directory_move; // old, new offset
};

// Lays out the whole new archive without writing any of it; nullopt after a failure line. The
// bytes are moved out of `sources`, which afterwards serve only for their index and file name.
// `keep` belongs to the caller because the returned write function refers to the plan stored
// there.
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
        // The plan is moved into `keep` before `p` is bound to it: the function captured below
        // must refer to the caller's object, not to `planned`, which ends with this call.
        keep = std::move(std::get<trailing::TrailingPlan>(planned));
        const auto& p = std::get<trailing::TrailingPlan>(keep);
        Planned out{p.members(),
                    [&p, &a](ByteSink& sink) { return p.write(a.bytes, sink); },
                    p.layout().archive_length,
                    {}};
        // The old offset comes from a.trail, which read_archive_file() fills in for this format.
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
    // A slot plan is written from itself alone, without the old archive's bytes. It has no
    // directory offset to report, so directory_move stays empty.
    return Planned{p.members,
                   [&p](ByteSink& sink) { return slot::write_slot_archive(p, sink); },
                   p.new_size,
                   {}};
}

// The directory that the run's names are looked up in: the request's, or the current one.
const platform::Directory& directory_of(const ReplaceRequest& o) {
    static const platform::Directory current;
    return o.directory != nullptr ? *o.directory : current;
}

// A file of the run as its lines name it.
std::string shown_name(const ReplaceRequest& o, const std::string& name) {
    return o.directory != nullptr ? platform::join_path(o.directory->path(), name) : name;
}

// How long a run waits for the archive's lock before it says that it waits.
constexpr auto LOCK_QUIET_WAIT = std::chrono::seconds(1);
constexpr auto LOCK_POLL = std::chrono::milliseconds(50);

// Who holds the lock on `path`, as far as the system tells: "process 1234 (ogt)", or "another
// process".
std::string holder_text(const Context& ctx, const std::string& path) {
    const std::optional<platform::LockHolder> h = platform::lock_holder(path);
    if (!h) {
        return "another process";
    }
    return "process " + std::to_string(h->process) +
           (h->program.empty() ? "" : " (" + ctx.shown(h->program) + ")");
}

// Takes the lock, waiting for it unless --no-wait; a wait longer than a moment is said on
// standard error, even with -q, since the run shows nothing else meanwhile.
platform::LockStatus take_lock(Context& ctx, const ReplaceRequest& o, const std::string& end,
                               platform::FileHandle& lock) {
    platform::LockStatus status = platform::lock_file(directory_of(o), end, false, lock);
    if (status != platform::LockStatus::busy || o.no_wait) {
        return status;
    }
    const auto until = std::chrono::steady_clock::now() + LOCK_QUIET_WAIT;
    while (status == platform::LockStatus::busy && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(LOCK_POLL);
        status = platform::lock_file(directory_of(o), end, false, lock);
    }
    if (status != platform::LockStatus::busy) {
        return status;
    }
    ctx.err << ctx.shown(shown_name(o, o.archive)) << ": waiting for the lock "
            << holder_text(ctx, shown_name(o, end))
            << " holds on it (--no-wait fails at once instead)" << std::endl;
    return platform::lock_file(directory_of(o), end, true, lock);
}

// Another run replacing the same archive waits until this one has put its new archive in
// place (or fails at once with --no-wait), so that neither loses the other's change. Any
// program that can read the archive can take the lock too. False after a failure line.
bool lock_archive(Context& ctx, const ReplaceRequest& o, platform::FileHandle& lock) {
    const std::optional<std::string> end =
        o.directory != nullptr ? o.archive : platform::final_link_target(o.archive);
    if (!end) {
        return true; // reading it says what is wrong
    }
    switch (take_lock(ctx, o, *end, lock)) {
    case platform::LockStatus::locked:
        return true;
    case platform::LockStatus::busy:
        // The page of ogt serve tells a busy archive by these words.
        ctx.fail(shown_name(o, o.archive),
                 "another run is replacing it; not changed (without --no-wait, this "
                 "run waits for it)");
        return false;
    case platform::LockStatus::failed:
        // A file that cannot be locked (a FIFO, a file system without locks) is left to
        // reading, which refuses what is not a regular file.
        return true;
    }
    return true;
}

std::optional<ReplaceArchive> read_archive_file(Context& ctx, const ReplaceRequest& o,
                                                std::optional<Format> forced) {
    ReplaceArchive a;
    a.path = shown_name(o, o.archive);
    const SizeLimit limit{READ_LIMIT, [](std::uint64_t size) {
                              return std::to_string(size) + " bytes: an archive of 2 GiB or more " +
                                     "(over " + std::to_string(READ_LIMIT) +
                                     " bytes) cannot be written back; not read";
                          }};
    std::optional<Bytes> bytes;
    if (o.directory == nullptr) {
        bytes = read_input(ctx, a.path, limit);
    } else if (std::optional<Input> input =
                   open_input_as(ctx, *o.directory, o.archive, a.path, limit, false)) {
        bytes = read_rest(ctx, *input, limit);
    }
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
        a.trail = trailing::list_trailing_archive(a.bytes);
        if (a.trail->fault != trailing::HeaderFault::none) {
            ctx.fail(a.path,
                     a.listing.error.empty() ? "the directory cannot be read" : a.listing.error);
            return std::nullopt;
        }
    }
    return a;
}

// Writes the planned archive in place (a link stays, the file it leads to is replaced) or to
// OUT; false after a failure line.
bool write_archive(Context& ctx, const ReplaceRequest& o, const ReplaceArchive& a,
                   const Planned& p) {
    std::string target = o.output;
    if (target.empty()) {
        const std::optional<std::string> end =
            o.directory != nullptr ? o.archive : platform::final_link_target(a.path);
        if (!end) {
            ctx.fail(a.path, "is a link that leads nowhere, not changed");
            return false;
        }
        target = *end;
        if (platform::inspect_path(directory_of(o), target).kind != platform::PathKind::regular) {
            ctx.fail(a.path, "is not a regular file, not changed");
            return false;
        }
    }
    const std::string failed = o.directory != nullptr && o.output.empty()
                                   ? write_output(*o.directory, target, p.write)
                                   : write_output(ctx, target, p.write);
    if (!failed.empty()) {
        ctx.fail(shown_name(o, target), failed);
        return false;
    }
    return true;
}

// Keeps the archive's bytes as they are under `backup`, unless a file stands there already;
// nullopt after a failure line.
std::optional<BackupOutcome> keep_backup(Context& ctx, const ReplaceRequest& o,
                                         const ReplaceArchive& a) {
    const platform::Directory& dir = directory_of(o);
    const std::string shown = shown_name(o, o.backup);
    const platform::PathKind kind = platform::inspect_path(dir, o.backup).kind;
    if (kind == platform::PathKind::regular) {
        return BackupOutcome::existing; // an older copy: never replaced
    }
    if (kind != platform::PathKind::missing) {
        ctx.fail(shown, "is not a regular file, so the archive's old bytes cannot be kept "
                        "there; not changed");
        return std::nullopt;
    }
    const auto old_bytes = [&a](ByteSink& sink) {
        return sink.write(a.bytes.data(), a.bytes.size());
    };
    const std::string failed = o.directory != nullptr ? write_output(dir, o.backup, old_bytes)
                                                      : write_output(ctx, o.backup, old_bytes);
    if (!failed.empty()) {
        ctx.fail(shown, failed + "; the archive is not changed");
        return std::nullopt;
    }
    return BackupOutcome::written;
}

} // namespace

std::optional<ReplaceOutcome> run_replacement(Context& ctx, const ReplaceRequest& o,
                                              const SourceGatherer& gather) {
    platform::FileHandle lock; // held to the end of the run
    const bool in_place = o.output.empty() || (o.output != "-" && o.archive != "-" &&
                                               platform::same_file(o.output, o.archive));
    // A read-only archive is refused before anything is read or written, as Windows
    // programs refuse it.
    if (in_place && o.archive != "-" &&
        platform::inspect_path(directory_of(o), o.archive).read_only) {
        ctx.fail(shown_name(o, o.archive), "has the read-only attribute, not changed");
        return std::nullopt;
    }
    if (in_place && !lock_archive(ctx, o, lock)) {
        return std::nullopt;
    }
    const std::optional<ReplaceArchive> archive = read_archive_file(ctx, o, o.format);
    if (!archive) {
        return std::nullopt;
    }
    const ReplaceArchive& a = *archive;
    std::vector<Source> sources;
    // Every refusal is said in one run: the sources' checks too after a source failed.
    const bool gathered = gather(ctx, a, sources);
    if (!check_replacements(ctx, a, sources, o.force) || !gathered) {
        ctx.fail(a.path, "not changed");
        return std::nullopt;
    }
    ReplaceOutcome outcome;
    for (const Source& s : sources) {
        outcome.from.emplace(s.index, s.file);
    }
    std::variant<slot::SlotPlan, trailing::TrailingPlan> keep;
    const std::optional<Planned> p = plan(ctx, a, sources, keep);
    if (!p) {
        ctx.fail(a.path, "not changed");
        return std::nullopt;
    }
    // Standard output gets the archive even when nothing changes: a pipe's reader expects one.
    const bool write = !changes_nothing(p->members) || o.output == "-";
    if (write && o.output.empty() && !o.backup.empty()) {
        const std::optional<BackupOutcome> kept = keep_backup(ctx, o, a);
        if (!kept) {
            return std::nullopt;
        }
        outcome.backup = *kept;
    }
    if (write && !write_archive(ctx, o, a, *p)) {
        return std::nullopt;
    }
    outcome.archive = a.path;
    outcome.output = o.output.empty() ? a.path : o.output;
    outcome.format = a.format;
    outcome.size = a.bytes.size();
    outcome.new_size = p->new_size;
    outcome.members = p->members;
    outcome.directory_move = p->directory_move;
    outcome.written = write;
    return outcome;
}

void print_replace_listing(Context& ctx, const ReplaceOutcome& o) {
    const bool slots = o.format != Format::trailing;
    ctx.out << ctx.shown(o.archive) << ": " << format_title(o.format) << ", " << o.members.size()
            << (o.members.size() == 1 ? " member\n" : " members\n");
    // Holds only the columns of fixed width. Names and paths can have any length, so they go
    // straight to the stream. The action column is 17 wide for "replaced in place", the longest
    // text.
    std::array<char, 128> buf{};
    std::snprintf(buf.data(), buf.size(), "%6s  %-17s  %-10s  %10s  %s\n", slots ? "slot" : "entry",
                  "action", "offset", "length", "name");
    ctx.out << buf.data();
    for (const PlannedMember& m : o.members) {
        // The action is a string_view, which need not end in a null, so it is copied into a string
        // for %s. The temporary strings live until the call returns.
        std::snprintf(buf.data(), buf.size(), "%6zu  %-17s  %-10s  %10" PRIu64 "  ", m.index,
                      std::string(action_text(m.action)).c_str(), hex32(m.new_offset).c_str(),
                      m.new_length);
        ctx.out << buf.data() << ctx.shown_name(m.name);
        // A source is shown for a member whose action is "same", too, but not for one that was
        // kept.
        if (const auto f = o.from.find(m.index);
            f != o.from.end() && m.action != MemberAction::kept) {
            ctx.out << "  <- " << ctx.shown(f->second);
        }
        ctx.out << '\n';
    }
    if (o.directory_move) {
        ctx.out << ctx.shown(o.archive) << ": the directory moves from "
                << hex32(o.directory_move->first) << " to " << hex32(o.directory_move->second)
                << '\n';
    }
}

// Gives offsets as plain numbers, where the printed listing shows them in hexadecimal.
nlohmann::json replace_json(const ReplaceOutcome& o) {
    nlohmann::json members = nlohmann::json::array();
    for (const PlannedMember& m : o.members) {
        bool valid = false;
        const std::string text = decoded_name(m.name, valid);
        // The member's number is under "entry" or "slot", depending on the format. "name" is null
        // when the name's bytes do not decode, and "name_bytes" is there in both cases, so such a
        // member can still be told apart.
        nlohmann::json j{{o.format == Format::trailing ? "entry" : "slot", m.index},
                         {"name", valid ? nlohmann::json(text) : nlohmann::json(nullptr)},
                         {"name_bytes", hex_bytes(m.name)},
                         {"action", action_text(m.action)},
                         {"old_offset", m.old_offset},
                         {"old_length", m.old_length},
                         {"offset", m.new_offset},
                         {"length", m.new_length}};
        // Unlike the printed listing, this names the source whatever the action was.
        if (const auto f = o.from.find(m.index); f != o.from.end()) {
            j["from"] = path_text(f->second);
        }
        members.push_back(std::move(j));
    }
    nlohmann::json out{{"archive", path_text(o.archive)},
                       {"format", format_key(o.format)},
                       {"size", o.size},
                       {"new_size", o.new_size},
                       {"members", std::move(members)}};
    // Both keys are left out when the directory stays where it was, so a reader must test for
    // them.
    if (o.directory_move) {
        out["directory_offset"] = o.directory_move->first;
        out["new_directory_offset"] = o.directory_move->second;
    }
    out["written"] = o.written;
    out["output"] = path_text(o.output);
    return out;
}

} // namespace ogt::cli
