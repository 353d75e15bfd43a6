// ogt extract: the members of slot and trailing archives into a directory, each file written
// whole under the member name's exact bytes, never over an existing file without -f. The
// directory is read from a sample of the archive and each member copied from the file a block
// at a time; what the members need is checked against the free space before any is written.
#include "ogt/choose.hpp"
#include "ogt/command_files.hpp"
#include "ogt/commands.hpp"
#include "ogt/conventions.hpp"
#include "ogt/names.hpp"
#include "ogt/options.hpp"
#include "ogt/progress.hpp"

#include "platform/files.hpp"
#include "platform/native_path.hpp"
#include "platform/path_syntax.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

namespace ogt::cli {

namespace {

struct ExtractOptions {
    std::string archive;
    std::vector<std::string> members; // MEMBER words
    std::vector<std::string> only;    // --only NAME
    std::string format;
    std::string output_dir;
    bool force = false;
    bool to_stdout = false;

    // Every name asked for, in the order given.
    std::vector<std::string> names() const {
        std::vector<std::string> all = members;
        all.insert(all.end(), only.begin(), only.end());
        return all;
    }
};

constexpr auto EXTRACT_FORMATS = {Format::slot28, Format::slot26, Format::trailing};
constexpr std::size_t COPY_BLOCK = std::size_t{1} << 16;

// A directory name that stays inside the current directory: not empty, ".", "..", and
// without a separator.
bool names_own_directory(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           !platform::holds_directory_part(name, platform::native_path_syntax());
}

// ARCHIVE's file name without its extension, in the current directory; the whole name with
// ".d" added when that would be the archive's own name or not a directory of its own
// ("...dat" would be "..").
std::string default_directory(const std::string& archive) {
    const std::string base = platform::file_name(archive);
    const std::string stem = replace_extension(base, "");
    return stem != base && names_own_directory(stem) ? stem : base + ".d";
}

// Whether the member `name` is asked for: every member when no name is given, else a member
// named by its exact bytes or by its decoded text.
bool wanted(const std::vector<std::string>& asked, const std::string& name,
            std::set<std::string>& matched) {
    if (asked.empty()) {
        return true;
    }
    bool valid = false;
    const std::string text = decoded_name(name, valid);
    bool found = false;
    for (const std::string& w : asked) {
        if (w == name || (valid && w == text)) {
            matched.insert(w);
            found = true;
        }
    }
    return found;
}

// The archive's bytes as extract reads them: the sample the directory came from, and the
// members copied from the file itself (or from standard input, read whole).
struct OpenArchive {
    Input input;
    std::optional<Bytes> whole; // standard input
    std::optional<SampledInput> sampled;
    bool read_failed = false; // the last copy could not read the member from the archive
    Sample sample() const { return whole ? Sample(*whole) : sampled->sample(); }

    bool copy(std::uint64_t offset, std::uint64_t length, ByteSink& sink) {
        read_failed = false;
        if (whole) {
            return length == 0 ||
                   sink.write(whole->data() + offset, static_cast<std::size_t>(length));
        }
        if (!input.seek(offset)) {
            read_failed = true;
            return false;
        }
        Bytes block(static_cast<std::size_t>(std::min<std::uint64_t>(length, COPY_BLOCK)));
        while (length != 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(length, COPY_BLOCK));
            if (input.read(block.data(), want) != want) {
                read_failed = true; // the archive changed, or its disk failed
                return false;
            }
            if (!sink.write(block.data(), want)) {
                return false;
            }
            length -= want;
        }
        return true;
    }
};

std::optional<OpenArchive> open_archive(Context& ctx, const std::string& path) {
    std::optional<Input> input = open_input(ctx, path);
    if (!input) {
        return std::nullopt;
    }
    OpenArchive a{std::move(*input), std::nullopt, std::nullopt};
    if (a.input.is_stdin()) {
        a.whole = read_rest(ctx, a.input);
        if (!a.whole) {
            return std::nullopt;
        }
    } else {
        a.sampled = read_sample(ctx, a.input);
        if (!a.sampled) {
            return std::nullopt;
        }
    }
    return a;
}

// What becomes of one member, decided once for the free-space check and again for the write
// from the same rules: its file, or the failure line that refuses it.
struct Decision {
    std::string out_path; // empty when the member is not written
    Shown where;          // the failure line's place
    std::string refusal;
    bool warn_zero = false;
};

// The file extract writes for a member, in `dir`.
std::string member_path(const std::string& dir, const ArchiveMember& m) {
    return platform::join_path(dir,
                               platform::name_in_path(m.name, platform::NameSource::shift_jis));
}

Decision decide(const Context& ctx, const ExtractOptions& o, const std::string& path, Format format,
                const std::string& dir, const ArchiveMember& m, std::uint64_t size) {
    Decision d;
    d.where = ctx.member_where(path, member_place(format, m), m.name);
    if (m.problem == MemberProblem::zero_size) {
        d.warn_zero = true;
    } else if (m.problem != MemberProblem::none) {
        d.refusal = describe_problem(m, size);
        return d;
    }
    const std::string out_path = member_path(dir, m);
    switch (platform::name_use(out_path)) {
    case platform::NameUse::file:
        break;
    case platform::NameUse::device:
        d.refusal = "the system takes this name for a device, so no file of it can be made; not "
                    "written";
        return d;
    case platform::NameUse::refused:
        d.refusal = "the system makes no file of this name; not written";
        return d;
    }
    if (path != "-" && platform::same_file(out_path, path)) {
        d.refusal = "would overwrite the archive itself, not written";
        return d;
    }
    if (std::string why = output_refusal(out_path, o.force); !why.empty()) {
        d.where = Shown{ctx.shown(out_path)};
        d.refusal = std::move(why);
        return d;
    }
    d.out_path = out_path;
    return d;
}

// The free bytes of the file system that `dir` will be on: that of its nearest existing
// ancestor, since it may not be made yet.
std::optional<std::uint64_t> free_space_for(const std::string& dir) {
    std::string p = dir;
    while (!p.empty() && platform::inspect_path(p).kind == platform::PathKind::missing) {
        // A separator at the end ends the directory part itself: the parent lies before it.
        if (platform::directory_part_length(p) == p.size()) {
            p.pop_back();
        }
        p = platform::directory_part(p);
    }
    return platform::free_space(p);
}

// Members may overlap, so a small archive can ask for far more bytes than it holds: what
// does not fit the output's file system is refused before anything is written. False after
// the failure line.
bool members_fit(Context& ctx, const ExtractOptions& o, const std::string& path, Format format,
                 const std::string& dir, const ArchiveListing& listing, std::uint64_t size) {
    std::uint64_t needed = 0;
    std::set<std::string> matched;
    const std::vector<std::string> asked = o.names();
    for (const ArchiveMember& m : listing.members) {
        if (wanted(asked, m.name, matched) &&
            !decide(ctx, o, path, format, dir, m, size).out_path.empty()) {
            needed += m.length;
        }
    }
    const std::optional<std::uint64_t> available = free_space_for(dir);
    if (needed == 0 || !available || needed <= *available) {
        return true;
    }
    ctx.fail(path, "the members take " + std::to_string(needed) + " bytes, more than the " +
                       std::to_string(*available) + " bytes free for " + ctx.shown(dir) +
                       ", each member counted in full, overlapping or not; nothing written");
    return false;
}

// A directory of its own for the default name: a link there would take the members elsewhere.
bool usable_directory(Context& ctx, const ExtractOptions& o, const std::string& dir) {
    const platform::PathKind kind = platform::inspect_path(dir).kind;
    if (o.output_dir.empty() && kind == platform::PathKind::link) {
        ctx.fail(dir, "is a symbolic link, not used for the members (give -o DIR)");
        return false;
    }
    if (kind == platform::PathKind::regular || kind == platform::PathKind::special) {
        ctx.fail(dir, "exists and is not a directory");
        return false;
    }
    if (const std::optional<std::string> why = platform::create_directories(dir)) {
        ctx.fail(dir, "cannot create the directory: " + *why);
        return false;
    }
    if (platform::followed_kind(dir) != platform::PathKind::directory) {
        ctx.fail(dir, "is not a directory");
        return false;
    }
    return true;
}

// The failure lines for names that no member has. A name that is a file of its own may have
// been meant as a second archive, which extract does not take.
void report_unmatched(Context& ctx, const std::string& path, const std::vector<std::string>& asked,
                      const std::set<std::string>& matched) {
    for (const std::string& w : asked) {
        if (matched.count(w) != 0) {
            continue;
        }
        std::string what = "no member named " + ctx.shown_name(w);
        if (platform::inspect_path(w).kind == platform::PathKind::regular) {
            what += " (extract takes one archive: ogt extract ARCHIVE [MEMBER...])";
        }
        ctx.fail(path, what);
    }
}

struct Archive {
    std::string path;
    OpenArchive open;
    Format format;
    ArchiveListing listing;
};

// The archive opened and its directory read; nullopt after a failure line.
std::optional<Archive> read_directory(Context& ctx, const ExtractOptions& o) {
    std::optional<OpenArchive> archive = open_archive(ctx, o.archive);
    if (!archive) {
        return std::nullopt;
    }
    const std::optional<Format> format =
        choose_format(ctx, o.archive, archive->sample(),
                      parse_format_option(o.format, EXTRACT_FORMATS), EXTRACT_FORMATS);
    if (!format) {
        return std::nullopt;
    }
    ArchiveListing listing = read_archive(*format, archive->sample());
    return Archive{o.archive, std::move(*archive), *format, std::move(listing)};
}

// One member to standard output: the first of the name asked for, as NAME=FILE of replace
// takes the first.
void extract_to_stdout(const ExtractOptions& o, Context& ctx) {
    std::optional<Archive> a = read_directory(ctx, o);
    if (!a) {
        return;
    }
    const std::vector<std::string> asked = o.names();
    std::set<std::string> matched;
    std::vector<const ArchiveMember*> found;
    for (const ArchiveMember& m : a->listing.members) {
        if (wanted(asked, m.name, matched)) {
            found.push_back(&m);
        }
    }
    if (found.empty()) {
        report_unmatched(ctx, a->path, asked, matched);
        if (!a->listing.error.empty()) {
            ctx.fail(a->path, a->listing.error);
        }
        return;
    }
    const ArchiveMember& m = *found.front();
    const std::uint64_t size = a->open.sample().size();
    const Shown where = ctx.member_where(a->path, member_place(a->format, m), m.name);
    if (found.size() > 1) {
        ctx.warn(where,
                 std::to_string(found.size()) + " members have this name; the first is written");
    }
    if (m.problem == MemberProblem::zero_size) {
        ctx.warn(where, describe_problem(m, size));
    } else if (m.problem != MemberProblem::none) {
        ctx.fail(where, describe_problem(m, size));
        return;
    }
    // A member may be text or binary data; a terminal gets it only as text.
    if (ctx.out_is_terminal && !o.force) {
        TerminalTextCheck text;
        if (!a->open.copy(m.offset, m.length, text)) {
            ctx.fail(where, "cannot read the member from the archive, not written");
            return;
        }
        if (!text.text()) {
            ctx.fail(where, "binary data, not written to a terminal (redirect standard output, "
                            "or use -f)");
            return;
        }
    }
    const std::string failed = write_output(
        ctx, "-", [&](ByteSink& sink) { return a->open.copy(m.offset, m.length, sink); });
    if (!failed.empty()) {
        ctx.fail(where, a->open.read_failed ? "cannot read the member from the archive, not written"
                                            : failed);
    }
}

void extract_files(const ExtractOptions& o, Context& ctx) {
    std::optional<Archive> a = read_directory(ctx, o);
    if (!a) {
        return;
    }
    const std::string& path = a->path;
    const Format format = a->format;
    const ArchiveListing& listing = a->listing;
    const std::uint64_t size = a->open.sample().size();
    const std::string dir = o.output_dir.empty() ? default_directory(path) : o.output_dir;
    if (!members_fit(ctx, o, path, format, dir, listing, size) || !usable_directory(ctx, o, dir)) {
        return;
    }
    std::uint64_t total = 0;
    for (const ArchiveMember& m : listing.members) {
        total += m.length;
    }
    Progress progress(ctx.err, ctx.err_is_terminal, total, path);
    const std::vector<std::string> asked = o.names();
    std::set<std::string> matched;
    // The files this run made, by what tells one file from another, and the member each holds:
    // a file system may take two names for one file (case, trailing dots, two names that
    // become the same character), and no member is written over another's file.
    std::map<platform::FileKey, const ArchiveMember*> made;
    for (const ArchiveMember& m : listing.members) {
        if (!wanted(asked, m.name, matched)) {
            continue;
        }
        if (const std::optional<platform::FileKey> key = platform::file_key(member_path(dir, m))) {
            const auto earlier = made.find(*key);
            // Members of one name share their file as the splitters share it: the last one's.
            if (earlier != made.end() && earlier->second->name != m.name) {
                const ArchiveMember& first = *earlier->second;
                ctx.fail(ctx.member_where(path, member_place(format, m), m.name),
                         "its file would be " +
                             ctx.shown(platform::stored_name(member_path(dir, first))) +
                             ", the one written for " + member_place(format, first) + " (" +
                             ctx.shown_name(first.name) +
                             "): the file system takes both names for one file; not written");
                continue;
            }
        }
        const Decision d = decide(ctx, o, path, format, dir, m, size);
        if (d.warn_zero) {
            ctx.warn(d.where, describe_problem(m, size));
        }
        if (d.out_path.empty()) {
            ctx.fail(d.where, d.refusal);
            continue;
        }
        const std::string failed = write_output(ctx, d.out_path, [&](ByteSink& sink) {
            return a->open.copy(m.offset, m.length, sink);
        });
        if (!failed.empty()) {
            if (a->open.read_failed) {
                ctx.fail(d.where, "cannot read the member from the archive, not written");
            } else {
                ctx.fail(d.out_path, failed);
            }
            continue;
        }
        progress.add(m.length);
        if (const std::optional<platform::FileKey> key = platform::file_key(d.out_path)) {
            made[*key] = &m;
        }
        if (!ctx.quiet) {
            // The name the file got, which a file system may have made of the member's.
            ctx.out << ctx.shown(platform::stored_name(d.out_path)) << ": " << m.length
                    << " bytes\n";
        }
    }
    progress.finish();
    report_unmatched(ctx, path, asked, matched);
    if (!listing.error.empty()) {
        ctx.fail(path, listing.error);
    }
}

int run_extract(ExtractOptions o, Context& ctx) {
    parse_format_option(o.format, EXTRACT_FORMATS);
    if (o.output_dir == "-") {
        o.output_dir.clear();
        o.to_stdout = true;
    }
    if (o.to_stdout) {
        if (o.names().size() != 1) {
            throw UsageError{"extract -c puts one member on standard output; name one: ogt "
                             "extract -c ARCHIVE MEMBER"};
        }
    } else if (o.output_dir.empty() && o.archive == "-") {
        throw UsageError{"extract: give -o DIR (or -c and a member) for an archive read from "
                         "standard input"};
    }
    within_memory(ctx, o.archive, [&] {
        if (o.to_stdout) {
            extract_to_stdout(o, ctx);
        } else {
            extract_files(o, ctx);
        }
    });
    return ctx.status();
}

} // namespace

CommandRun declare_extract(CLI::App& sub) {
    auto o = std::make_shared<ExtractOptions>();
    sub.add_option("ARCHIVE", o->archive, "a slot or trailing archive (- for standard input)")
        ->required();
    sub.add_option("MEMBER", o->members,
                   "the members to extract, by name (as stored, or as shown); without them, "
                   "every member");
    add_format_option(sub, o->format, "slot26, slot28, trailing");
    auto* out = sub.add_option("-o,--output", o->output_dir,
                               "directory for the members, created if missing (default: the "
                               "archive's name without its extension, in the current directory; "
                               "NAME.d when that is no name of its own); - for standard output")
                    ->option_text("DIR");
    auto* to_stdout =
        sub.add_flag("-c,--stdout", o->to_stdout, "write the one member named to standard output");
    out->excludes(to_stdout);
    sub.add_flag("-f,--force", o->force,
                 "overwrite existing member files; with -c, write a member of binary data to a "
                 "terminal");
    sub.add_option("--only", o->only,
                   "extract the member of this name, as MEMBER does (repeatable)")
        ->allow_extra_args(false)
        ->option_text("NAME");
    sub.footer("ogt extract ARCHIVE MEMBER... takes the members named, ogt extract -c ARCHIVE "
               "MEMBER writes one to standard output.");
    return [o](Context& ctx) { return run_extract(*o, ctx); };
}

} // namespace ogt::cli
