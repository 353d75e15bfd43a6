// ogt extract: the members of slot and trailing archives into a directory, each file written
// whole under the member name's exact bytes, never over an existing file without -f. The
// directory is read from a sample of the archive and each member copied from the file a block
// at a time; what the members need is checked against the free space before any is written.
#include "ogt/choose.hpp"
#include "ogt/commands.hpp"
#include "ogt/files.hpp"
#include "ogt/names.hpp"
#include "ogt/progress.hpp"

#include "platform/files.hpp"
#include "platform/native_path.hpp"
#include "platform/path_syntax.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

namespace ogt::cli {

using platform::native_path;

namespace {

namespace fs = std::filesystem;

struct ExtractOptions {
    std::vector<std::string> files;
    std::string format;
    std::string output_dir;
    std::vector<std::string> only;
    bool force = false;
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

bool wanted(const ExtractOptions& o, const std::string& name, std::set<std::string>& matched) {
    if (o.only.empty()) {
        return true;
    }
    bool valid = false;
    const std::string text = decoded_name(name, valid);
    for (const std::string& w : o.only) {
        if (w == name || (valid && w == text)) {
            matched.insert(w);
            return true;
        }
    }
    return false;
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
    const std::string out_path =
        platform::join_path(dir, platform::name_in_path(m.name, platform::NameSource::shift_jis));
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
    for (const ArchiveMember& m : listing.members) {
        if (wanted(o, m.name, matched) &&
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
    if (o.output_dir.empty() && platform::inspect_path(dir).kind == platform::PathKind::link) {
        ctx.fail(dir, "is a symbolic link, not used for the members (give -o DIR)");
        return false;
    }
    std::error_code ec;
    fs::create_directories(native_path(dir), ec);
    if (ec || !fs::is_directory(native_path(dir), ec)) {
        ctx.fail(dir, "cannot create the directory");
        return false;
    }
    return true;
}

void extract_one(const ExtractOptions& o, Context& ctx, const std::string& path,
                 std::optional<Format> forced) {
    std::optional<OpenArchive> archive = open_archive(ctx, path);
    if (!archive) {
        return;
    }
    const Sample bytes = archive->sample();
    const std::optional<Format> format = choose_format(ctx, path, bytes, forced, EXTRACT_FORMATS);
    if (!format) {
        return;
    }
    const ArchiveListing listing = read_archive(*format, bytes);
    const std::string dir = o.output_dir.empty() ? default_directory(path) : o.output_dir;
    if (!members_fit(ctx, o, path, *format, dir, listing, bytes.size()) ||
        !usable_directory(ctx, o, dir)) {
        return;
    }
    std::uint64_t total = 0;
    for (const ArchiveMember& m : listing.members) {
        total += m.length;
    }
    Progress progress(ctx.err, ctx.err_is_terminal, total, path);
    std::set<std::string> matched;
    for (const ArchiveMember& m : listing.members) {
        if (!wanted(o, m.name, matched)) {
            continue;
        }
        const Decision d = decide(ctx, o, path, *format, dir, m, bytes.size());
        if (d.warn_zero) {
            ctx.warn(d.where, describe_problem(m, bytes.size()));
        }
        if (d.out_path.empty()) {
            ctx.fail(d.where, d.refusal);
            continue;
        }
        const std::string failed = write_output(ctx, d.out_path, [&](ByteSink& sink) {
            return archive->copy(m.offset, m.length, sink);
        });
        if (!failed.empty()) {
            if (archive->read_failed) {
                ctx.fail(d.where, "cannot read the member from the archive, not written");
            } else {
                ctx.fail(d.out_path, failed);
            }
            continue;
        }
        progress.add(m.length);
        if (!ctx.quiet) {
            ctx.out << ctx.shown(d.out_path) << ": " << m.length << " bytes\n";
        }
    }
    progress.finish();
    for (const std::string& w : o.only) {
        if (matched.count(w) == 0) {
            ctx.fail(path, "no member named " + ctx.shown(w));
        }
    }
    if (!listing.error.empty()) {
        ctx.fail(path, listing.error);
    }
}

int run_extract(const ExtractOptions& o, Context& ctx) {
    const std::optional<Format> forced = parse_format_option(o.format, EXTRACT_FORMATS);
    if (o.output_dir.empty() && std::find(o.files.begin(), o.files.end(), "-") != o.files.end()) {
        throw UsageError{"extract: give -o DIR for an archive read from standard input"};
    }
    for (const std::string& path : o.files) {
        within_memory(ctx, path, [&] { extract_one(o, ctx, path, forced); });
    }
    return ctx.status();
}

} // namespace

CommandRun declare_extract(CLI::App& sub) {
    auto o = std::make_shared<ExtractOptions>();
    sub.add_option("ARCHIVE", o->files, "slot or trailing archives (- for standard input)")
        ->required();
    add_format_option(sub, o->format, "slot26, slot28, trailing");
    sub.add_option("-o,--output", o->output_dir,
                   "directory for the members, created if missing (default: the archive's "
                   "name without its extension, in the current directory; NAME.d when that "
                   "is no name of its own)");
    sub.add_flag("-f,--force", o->force, "overwrite existing member files");
    sub.add_option("--only", o->only, "extract only the member of this name (repeatable)");
    return [o](Context& ctx) { return run_extract(*o, ctx); };
}

} // namespace ogt::cli
