#pragma once
// The folder a page shows, and the one way a request names a file in it: names joined by "/",
// each a bare name (never empty, ".", "..", a drive or a path of its own), and the file they
// reach, links followed, lying inside the folder. A link that leads out of it is refused.
#include "platform/files.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::serve {

enum class PlaceError {
    none,
    bad_name, // a name that is not a bare name, or a path that is not names joined by "/"
    outside,  // the names lead out of the folder, through a link
    missing,  // nothing is there (a broken link included)
};

struct Place {
    std::string path; // to open: the folder as given, joined with the names
    std::string name; // as the page names it: the names joined by "/" ("" for the folder)
    PlaceError error = PlaceError::none;
    std::string why; // the error in words
};

// A file to be written, found once: the directory that holds it, open, and its name there.
struct Found {
    platform::Directory dir;
    std::string name;  // in `dir`, no link
    std::string names; // where it lies below the folder, as the page names files
    PlaceError error = PlaceError::none;
    std::string why;
};

enum class EntryKind { file, directory, special };

struct Entry {
    std::string name; // the exact bytes
    EntryKind kind = EntryKind::file;
    bool link = false;    // a symbolic link, leading to `kind`
    bool outside = false; // a link that leads out of the folder, or nowhere: shown, never read
    std::uint64_t size = 0;
};

class Folder {
public:
    // The folder `dir`; nullopt with the reason when it is no directory.
    static std::optional<Folder> open(const std::string& dir, std::string& why);

    const std::string& dir() const { return dir_; }

    // Where `names` leads; an error says why it may not be read.
    Place locate(std::string_view names) const;

    // Where `names` (as locate takes them) lead for writing, every link on the way followed
    // but none out of the folder, each directory opened from the one before it: what is then
    // written there stays there, however a link on the way is changed meanwhile.
    Found find(std::string_view names) const;

    // The entries of the directory at `place`, directories first, then by name; at most
    // `limit` of them (`truncated` says whether more were there).
    std::vector<Entry> entries(const Place& place, std::size_t limit, bool& truncated) const;

private:
    Folder(std::string dir, std::string resolved, platform::Directory root)
        : dir_(std::move(dir)), resolved_(std::move(resolved)), root_(std::move(root)) {}
    bool inside(const std::string& resolved) const;

    std::string dir_;
    std::string resolved_; // the folder with every link followed, as path bytes
    platform::Directory root_;
};

} // namespace ogt::serve
