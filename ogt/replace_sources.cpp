#include "ogt/replace_sources.hpp"

#include "ogt/conventions.hpp"

#include "common/shift_jis.hpp"
#include "platform/files.hpp"
#include "platform/native_path.hpp"
#include "platform/path_syntax.hpp"
#include "platform/platform.hpp"
#include "slot/slot_writer.hpp"
#include "trailing/trailing_directory.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace ogt::cli {

namespace {

// The file that extract writes for a member of this name in `dir`.
std::string join(const std::string& dir, const std::string& name) {
    return platform::join_path(dir, platform::name_in_path(name, platform::NameSource::shift_jis));
}

// The most bytes one member of the archive's format holds; a trailing member is bounded by
// the archive's own limit.
SizeLimit member_limit(Format format) {
    if (format == Format::trailing) {
        return size_limit(trailing::ARCHIVE_LENGTH_MAX, "a trailing-directory archive");
    }
    return size_limit(slot::MAX_MEMBER_LENGTH, "a slot archive's member");
}

// Reads a source file whole, or says why not.
bool read_source(Context& ctx, const ReplaceArchive& a, std::size_t index, const std::string& file,
                 bool follow_links, std::vector<Source>& out) {
    const SizeLimit limit = member_limit(a.format);
    std::optional<Input> input = open_input(ctx, file, limit, follow_links);
    if (!input) {
        return false;
    }
    std::optional<Bytes> bytes = read_rest(ctx, *input, limit);
    if (!bytes) {
        return false;
    }
    out.push_back({index, file, std::move(*bytes)});
    return true;
}

// What stands at `file` in a directory that replace looks through: nothing, or a regular
// file it may read. A link is passed over with a warning unless links are followed; anything
// else there is a failure, since a FIFO or device would hold the run up or never end.
enum class Found { nothing, file, refused };

Found look_at(Context& ctx, const std::string& file, bool follow_links) {
    const platform::PathFacts facts = platform::inspect_path(file);
    switch (facts.kind) {
    case platform::PathKind::missing:
        return Found::nothing;
    case platform::PathKind::regular:
        return Found::file;
    case platform::PathKind::link:
        if (follow_links) {
            return Found::file; // what it leads to is checked when it is opened
        }
        ctx.warn(file, "is a symbolic link, passed over (--follow-links takes the file it "
                       "leads to)");
        return Found::nothing;
    case platform::PathKind::directory:
    case platform::PathKind::special:
    case platform::PathKind::unknown:
        break;
    }
    ctx.fail(file, "is not a regular file");
    return Found::refused;
}

// The member files a scan looks for, each by its path, with what becomes of it: a name the
// system cannot make is no file and its member keeps its bytes, with a note; a file that two
// members' names both lead to (a file system that ignores case, drops trailing dots, or makes
// two names one character) is the file of neither, and said. False after a failure line.
struct Wanted {
    std::string name; // the member name
    std::size_t index = 0;
    std::string file;
};

// "entry 3 (TRAIL.)": the member a wanted file is for.
std::string member_text(const Context& ctx, const ReplaceArchive& a, const Wanted& w) {
    return std::string(a.format == Format::trailing ? "entry " : "slot ") +
           std::to_string(w.index) + " (" + ctx.shown_name(w.name) + ")";
}

bool sort_out(Context& ctx, const ReplaceArchive& a, bool force, std::vector<Wanted>& wanted) {
    bool ok = true;
    std::map<platform::FileKey, std::vector<std::size_t>> by_file;
    std::vector<bool> drop(wanted.size(), false);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const Wanted& w = wanted[i];
        const platform::NameUse use = platform::name_use(w.file);
        if (use != platform::NameUse::file) {
            ctx.warn(w.file, std::string(use == platform::NameUse::device
                                             ? "the system takes this name for a device, so no "
                                               "file of it can be made"
                                             : "the system makes no file of this name") +
                                 "; " + member_text(ctx, a, w) + " keeps its bytes");
            drop[i] = true;
        } else if (const std::optional<platform::FileKey> key = platform::file_key(w.file)) {
            by_file[*key].push_back(i);
        }
    }
    for (const auto& [key, ones] : by_file) {
        if (ones.size() < 2) {
            continue;
        }
        std::string members;
        for (std::size_t n = 0; n < ones.size(); ++n) {
            members += n == 0 ? "" : (n + 1 == ones.size() ? " and " : ", ");
            members += member_text(ctx, a, wanted[ones[n]]);
            drop[ones[n]] = true;
        }
        const std::string file = platform::stored_name(wanted[ones.front()].file);
        const std::string what = "the file system takes the names of " + members +
                                 " for this one file, so it goes back as none of them";
        if (force) {
            ctx.warn(file, what + " (-f)");
        } else {
            ctx.fail(file, what + " (-f passes it over)");
            ok = false;
        }
    }
    std::vector<Wanted> kept;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (!drop[i]) {
            kept.push_back(std::move(wanted[i]));
        }
    }
    wanted = std::move(kept);
    return ok;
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

std::optional<std::size_t> find_member(const ReplaceArchive& a, const std::string& address) {
    if (a.format == Format::trailing) {
        return trailing::find_entry(*a.trail, address);
    }
    return find_slot(a.listing, address);
}

// A member addressed by its name's bytes, or by the name decoded as it is shown.
std::optional<std::size_t> resolve_address(const ReplaceArchive& a, const std::string& address) {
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

// A name with its ASCII letters in lower case, the second bytes of double-byte characters
// left as they are: how a file system that ignores case compares names.
std::string folded(std::string_view name) {
    std::string out(name);
    for (std::size_t i = 0; i < out.size();) {
        const std::size_t n = shift_jis_char_length(out, i);
        if (n == 1 && out[i] >= 'A' && out[i] <= 'Z') {
            out[i] = static_cast<char>(out[i] - 'A' + 'a');
        }
        i += n;
    }
    return out;
}

// To the precision the file system keeps: an edit saved within the second after the file it
// leads back to was written still counts as newer.
std::optional<std::int64_t> modified(const std::string& path) {
    return platform::modification_time(path);
}

// The files of one directory that replace takes members from: each file name there that goes
// back as a member, with that member's name.
struct Scan {
    std::string dir;
    std::map<std::string, std::string> own; // file name -> member name
    bool cut_names_only = false;            // beside an archive: only files named ...MLO count
    std::function<std::string(const std::string&)> path_of;
};

// The member file that `file` leads back to along the default names (NAME.txt -> NAME,
// NAME.unpacked -> NAME: what mlo and pack write), with the commands that lead there
// ("ogt mlo and ogt pack"); nullopt for a file that leads to no member.
std::optional<std::pair<std::string, std::string>> way_back(const Scan& scan,
                                                            const std::string& file) {
    std::string name = file;
    std::string commands;
    for (int step = 0; step < 3; ++step) {
        std::optional<std::pair<std::string, const char*>> shorter;
        for (const auto& [output, command] :
             {std::pair{Output::mlo, "ogt mlo"}, std::pair{Output::packed, "ogt pack"}}) {
            const std::string next = default_output_name(output, name);
            if (scan.own.count(next) != 0) {
                return std::pair{next, commands + (commands.empty() ? "" : " and ") + command};
            }
            if (!shorter && next.size() < name.size() && name.starts_with(next)) {
                shorter = {next, command};
            }
        }
        if (!shorter) {
            break;
        }
        name = shorter->first;
        commands += (commands.empty() ? "" : " and ") + std::string(shorter->second);
    }
    return std::nullopt;
}

// What lies in the directory beside the files that go back, and may be an edit that would
// not reach the archive: a name that matches a member only when case is ignored, where that
// member's own file is another one, is a failure (with -f a warning); a file that leads back
// to a member's file and is newer than it, or another file newer than the archive, is a
// warning. False after a failure line.
bool report_strays(Context& ctx, const ReplaceArchive& a, const Scan& scan, bool force) {
    std::map<std::string, std::string> by_folded;
    for (const auto& [file, member] : scan.own) {
        by_folded.emplace(folded(file), file);
    }
    const std::optional<std::int64_t> archive_time =
        a.path == "-" ? std::nullopt : modified(a.path);
    std::vector<std::string> names = platform::directory_names(scan.dir);
    std::sort(names.begin(), names.end());
    bool ok = true;
    for (const std::string& name : names) {
        if (scan.own.count(name) != 0) {
            continue;
        }
        const std::string path = scan.path_of(name);
        const platform::PathKind kind = platform::inspect_path(path).kind;
        if ((kind != platform::PathKind::regular && kind != platform::PathKind::link) ||
            (a.path != "-" && platform::same_file(path, a.path))) {
            continue;
        }
        if (const auto near = by_folded.find(folded(name)); near != by_folded.end()) {
            // A file system that ignores case has given the member's own name this file.
            if (platform::same_file(path, scan.path_of(near->second))) {
                continue;
            }
            const std::string what = "no member of that name; the archive holds " +
                                     ctx.shown_name(scan.own.at(near->second));
            if (force) {
                ctx.warn(path, what + "; not put back (-f)");
            } else {
                ctx.fail(path, what + " (-f passes it over)");
                ok = false;
            }
            continue;
        }
        const std::optional<std::int64_t> time = modified(path);
        if (const auto back = way_back(scan, name)) {
            const std::string target = scan.path_of(back->first);
            const std::optional<std::int64_t> target_time = modified(target);
            if (time && target_time && *time <= *target_time) {
                continue;
            }
            ctx.warn(path, std::string(target_time ? "newer than " : "leads back to ") +
                               ctx.shown(target) + (target_time ? "" : ", which is missing") +
                               ", the file that goes back into the archive: a change in it "
                               "arrives only through " +
                               back->second);
            continue;
        }
        if (scan.cut_names_only && !trailing::selects_member(name)) {
            continue;
        }
        if (time && archive_time && *time > *archive_time) {
            ctx.warn(path, "newer than the archive, and no member has this name; not put back");
        }
    }
    return ok;
}

} // namespace

// The first "=" whose left side addresses a member splits the pair, so that names and paths
// may both hold "=".
bool add_pair(Context& ctx, const ReplaceArchive& a, const std::string& pair,
              std::vector<Source>& out) {
    std::size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == pair.size()) {
        throw UsageError{"replace: " + pair + ": give NAME=FILE"};
    }
    for (std::size_t at = eq; at != std::string::npos; at = pair.find('=', at + 1)) {
        if (const auto index = resolve_address(a, pair.substr(0, at))) {
            // A file named on the command line is the user's choice: a link to it is followed.
            return read_source(ctx, a, *index, pair.substr(at + 1), true, out);
        }
    }
    ctx.fail(a.path, "no member named " + ctx.shown(pair.substr(0, eq)));
    return false;
}

bool add_directory(Context& ctx, const ReplaceArchive& a, const std::string& dir, bool follow_links,
                   bool force, std::vector<Source>& out) {
    if (const platform::PathKind kind = platform::followed_kind(dir);
        kind != platform::PathKind::directory) {
        const bool there =
            kind != platform::PathKind::missing && kind != platform::PathKind::unknown;
        ctx.fail(dir, there ? "is not a directory" : "no such directory");
        return false;
    }
    const std::map<std::string, std::size_t> files = extracted_files(a.listing);
    std::vector<Wanted> wanted;
    for (const auto& [name, index] : files) {
        wanted.push_back({name, index, join(dir, name)});
    }
    bool ok = sort_out(ctx, a, force, wanted);
    for (const auto& [name, index, file] : wanted) {
        if (a.path != "-" && platform::same_file(file, a.path)) {
            continue;
        }
        const Found found = look_at(ctx, file, follow_links);
        if (found != Found::file) {
            ok = ok && found == Found::nothing;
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
        // Named as the file system keeps its name.
        ok = read_source(ctx, a, index, platform::stored_name(file), follow_links, out) && ok;
    }
    // A file for a member that extract would not write (a split of a damaged archive leaves
    // one) cannot go back: said, never passed over.
    std::set<std::string> told;
    for (const ArchiveMember& m : a.listing.members) {
        if ((m.problem != MemberProblem::past_end && m.problem != MemberProblem::bad_fields) ||
            files.count(m.name) != 0 || !told.insert(m.name).second) {
            continue;
        }
        const std::string file = join(dir, m.name);
        if (platform::name_use(file) == platform::NameUse::file &&
            platform::inspect_path(file).kind != platform::PathKind::missing) {
            ctx.fail(file, member_place(a.format, m) + " (" + ctx.shown_name(m.name) +
                               ") cannot be replaced: " + describe_problem(m, a.bytes.size()));
            ok = false;
        }
    }
    Scan scan{
        dir, {}, false, [&dir](const std::string& file) { return platform::join_path(dir, file); }};
    for (const ArchiveMember& m : a.listing.members) {
        scan.own.emplace(platform::name_in_path(m.name, platform::NameSource::shift_jis), m.name);
    }
    return report_strays(ctx, a, scan, force) && ok;
}

bool add_cut_files(Context& ctx, const ReplaceArchive& a, bool follow_links, bool force,
                   std::vector<Source>& out) {
    const std::string dir = platform::directory_part(a.path);
    std::map<std::string, std::size_t> files;
    for (const trailing::TrailingEntry& e : a.trail->entries) {
        if (e.cut) {
            if (const auto index = trailing::entry_for_cut_file(*a.trail, e.name)) {
                files[e.name] = *index;
            }
        }
    }
    std::vector<Wanted> wanted;
    for (const auto& [name, index] : files) {
        // The cutter hands the name's bytes to the system as they are.
        wanted.push_back(
            {name, index, dir + platform::name_in_path(name, platform::NameSource::system)});
    }
    bool ok = sort_out(ctx, a, force, wanted);
    for (const auto& [name, index, file] : wanted) {
        if (platform::same_file(file, a.path)) {
            continue;
        }
        const Found found = look_at(ctx, file, follow_links);
        if (found != Found::file) {
            ok = ok && found == Found::nothing;
            continue;
        }
        // Named as the file system keeps its name.
        ok = read_source(ctx, a, index, platform::stored_name(file), follow_links, out) && ok;
    }
    Scan scan{dir, {}, true, [&dir](const std::string& file) { return dir + file; }};
    for (const auto& [name, index] : files) {
        scan.own.emplace(platform::name_in_path(name, platform::NameSource::system), name);
    }
    return report_strays(ctx, a, scan, force) && ok;
}

} // namespace ogt::cli
