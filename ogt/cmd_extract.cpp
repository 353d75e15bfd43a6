// ogt extract: the members of slot and trailing archives into a directory, each file written
// whole under the member name's exact bytes, never over an existing file without -f.
#include "ogt/choose.hpp"
#include "ogt/commands.hpp"
#include "ogt/files.hpp"
#include "ogt/names.hpp"
#include "ogt/progress.hpp"

#include "platform/native_path.hpp"
#include "platform/platform.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

namespace ogt::cli {

using platform::native_path;
using platform::path_bytes;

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

// ARCHIVE's file name without its extension, in the current directory; with ".d" added when
// that would be the archive's own name.
std::string default_directory(const std::string& archive) {
    const std::string base = path_bytes(native_path(archive).filename());
    const std::string stem = replace_extension(base, "");
    return stem == base || stem.empty() ? base + ".d" : stem;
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

void extract_one(const ExtractOptions& o, Context& ctx, const std::string& path,
                 std::optional<Format> forced) {
    const std::optional<Bytes> bytes = read_input(ctx, path);
    if (!bytes) {
        return;
    }
    const std::optional<Format> format = choose_format(ctx, path, *bytes, forced, EXTRACT_FORMATS);
    if (!format) {
        return;
    }
    const ArchiveListing listing = read_archive(*format, *bytes);
    const std::string dir = o.output_dir.empty() ? default_directory(path) : o.output_dir;
    std::error_code ec;
    fs::create_directories(native_path(dir), ec);
    if (ec || !fs::is_directory(native_path(dir), ec)) {
        ctx.fail(dir, "cannot create the directory");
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
        const std::string where =
            path + ": " + member_place(*format, m) + " (" + display_name(m.name, ctx.names) + ")";
        if (m.problem == MemberProblem::zero_size) {
            ctx.warn(where, describe_problem(m, bytes->size()));
        } else if (m.problem != MemberProblem::none) {
            ctx.fail(where, describe_problem(m, bytes->size()));
            continue;
        }
        const std::string out_path = path_bytes(native_path(dir) / native_path(m.name));
        if (path != "-" && platform::same_file(out_path, path)) {
            ctx.fail(where, "would overwrite the archive itself, not written");
            continue;
        }
        if (const std::string refusal = output_refusal(out_path, o.force); !refusal.empty()) {
            ctx.fail(out_path, refusal);
            continue;
        }
        const auto data = std::span<const std::uint8_t>(*bytes).subspan(
            static_cast<std::size_t>(m.offset), static_cast<std::size_t>(m.length));
        const std::string failed = write_output(ctx, out_path, [&data](ByteSink& sink) {
            return data.empty() || sink.write(data.data(), data.size());
        });
        if (!failed.empty()) {
            ctx.fail(out_path, failed);
            continue;
        }
        progress.add(m.length);
        if (!ctx.quiet) {
            ctx.out << display_name(out_path, ctx.names) << ": " << m.length << " bytes\n";
        }
    }
    progress.finish();
    for (const std::string& w : o.only) {
        if (matched.count(w) == 0) {
            ctx.fail(path, "no member named " + display_name(w, ctx.names));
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
        extract_one(o, ctx, path, forced);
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
                   "name without its extension, in the current directory)");
    sub.add_flag("-f,--force", o->force, "overwrite existing member files");
    sub.add_option("--only", o->only, "extract only the member of this name (repeatable)");
    return [o](Context& ctx) { return run_extract(*o, ctx); };
}

} // namespace ogt::cli
