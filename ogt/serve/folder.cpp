/*
 * Turns the slash-joined names of a request into files below one folder, and lists its
 * directories. Folder::open keeps three views of that folder: the path as given, its canonical
 * form and an open directory. locate checks the names as text, then compares where they lead with
 * the canonical form. find runs locate first and resolves the names again from the open directory,
 * while entries lists a Place and marks the links that leave the folder.
 */
#include "ogt/serve/folder.hpp"

#include "platform/files.hpp"
#include "platform/native_path.hpp"
#include "platform/path_syntax.hpp"

#include <algorithm>

namespace ogt::serve {

namespace {

// A zero byte is refused because a call taking a C string would end the name there. Separators and
// drives are judged by the native syntax, so the same text may be bare on one platform and not on
// another.
bool bare_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('\0') == std::string_view::npos &&
           !platform::holds_directory_part(name, platform::native_path_syntax());
}

} // namespace

std::optional<Folder> Folder::open(const std::string& dir, std::string& why) {
    if (platform::followed_kind(dir) != platform::PathKind::directory) {
        why = "is not a directory";
        return std::nullopt;
    }
    // Kept so that inside() compares two paths that both have their links followed; a folder
    // itself reached through a link would otherwise seem not to hold its own files.
    const std::optional<std::string> r = platform::canonical_path(dir);
    platform::Directory root;
    if (!r || !platform::open_directory(dir, root)) {
        why = "cannot be looked at";
        return std::nullopt;
    }
    return Folder(dir, *r, std::move(root));
}

bool Folder::inside(const std::string& path) const {
    return platform::path_within(resolved_, path);
}

Place Folder::locate(std::string_view names) const {
    Place place;
    place.path = dir_;
    place.name = std::string(names);
    std::string_view rest = names;
    // Empty names skip the loop and stand for the folder itself.
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        // A slash in last place is caught here because the rest after it would be empty and end
        // the loop as if all were well: in "a/" the slash is at 1 and the size is 2. "/a" and
        // "a//b" fail in bare_name instead, with an empty name.
        if (!bare_name(name) || slash == rest.size() - 1) {
            place.error = PlaceError::bad_name;
            place.why = "names a file by a path that is not names of the folder joined by \"/\" "
                        "(no \"..\", no absolute path, no drive)";
            return place;
        }
        place.path = platform::join_path(place.path, name);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    const std::optional<std::string> r = platform::canonical_path(place.path);
    if (!r) {
        place.error = PlaceError::missing;
        place.why = "no such file";
    } else if (!inside(*r)) {
        place.error = PlaceError::outside;
        place.why = "leads out of the folder through a link, not read";
    }
    return place;
}

Found Folder::find(std::string_view names) const {
    Found found;
    const Place place = locate(names);
    if (place.error != PlaceError::none) {
        found.error = place.error;
        found.why = place.why;
        return found;
    }
    // Resolved a second time, from the open directory: locate's answer is about paths and may be
    // out of date by now, so only this result is handed on for writing.
    platform::Beneath b = platform::find_beneath(root_, std::string(names));
    switch (b.status) {
    case platform::BeneathStatus::ok:
        found.dir = std::move(b.dir);
        found.name = std::move(b.name);
        found.names = std::move(b.names);
        return found;
    case platform::BeneathStatus::outside:
        found.error = PlaceError::outside;
        found.why = "leads out of the folder through a link, not changed";
        return found;
    case platform::BeneathStatus::missing:
        found.error = PlaceError::missing;
        found.why = "no such file";
        return found;
    case platform::BeneathStatus::failed:
        break;
    }
    // A failed walk shares the error code of a missing file; only the words tell the two apart.
    found.error = PlaceError::missing;
    found.why = "cannot be reached (a link changed while it was followed?), not changed";
    return found;
}

std::vector<Entry> Folder::entries(const Place& place, std::size_t limit, bool& truncated) const {
    std::vector<std::string> names = platform::directory_names(place.path);
    // Sorted before the limit is applied, so the same names are kept whatever order the system
    // lists them in. With a limit of 2, the files "a" and "b" leave out a directory "c".
    std::sort(names.begin(), names.end());
    std::vector<Entry> out;
    truncated = false;
    for (const std::string& name : names) {
        if (out.size() == limit) {
            truncated = true;
            break;
        }
        Entry e;
        e.name = name;
        const std::string path = platform::join_path(place.path, name);
        e.link = platform::inspect_path(path).kind == platform::PathKind::link;
        if (e.link) {
            const std::optional<std::string> r = platform::canonical_path(path);
            e.outside = !r || !inside(*r);
        }
        // A link that leads outside is shown as itself, never as what it leads to.
        const platform::PathKind kind =
            e.outside ? platform::PathKind::link : platform::followed_kind(path);
        if (kind == platform::PathKind::directory) {
            e.kind = EntryKind::directory;
        } else if (kind == platform::PathKind::regular) {
            e.kind = EntryKind::file;
            // A size that cannot be read, as when the file has just gone, is shown as 0 and does
            // not fail the listing.
            e.size = platform::file_size(path).value_or(0);
        } else {
            e.kind = EntryKind::special;
        }
        out.push_back(std::move(e));
    }
    // Stable, so the order by name made above survives within the directories and within the rest.
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return (a.kind == EntryKind::directory) > (b.kind == EntryKind::directory);
    });
    return out;
}

} // namespace ogt::serve
