#pragma once
// Where ogt replace finds the new bytes of members: NAME=FILE pairs, the files that extract,
// the splitters or the cutter wrote into a directory, or the MLO files the cutter wrote beside
// a trailing archive. Each file is a regular file checked before it is read, and one larger
// than a member of the archive's format can be is refused unread.
#include "ogt/archive.hpp"
#include "ogt/command_files.hpp"
#include "ogt/context.hpp"

#include "trailing/trailing_writer.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace ogt::cli {

// The archive as replace reads it.
struct ReplaceArchive {
    std::string path;
    Format format = Format::slot28;
    Bytes bytes;
    ArchiveListing listing;                         // as extract reads it
    std::optional<trailing::TrailingListing> trail; // trailing archives
};

// One member's new bytes and the file they came from.
struct Source {
    std::size_t index = 0; // slot number or entry index
    std::string file;
    Bytes bytes;
};

// Each adds what it finds to `out`; false after one failure line per file it cannot use.
// NAME=FILE addresses a member by its name (NAME#k the k-th of that name), as its bytes or as
// its decoded text; a pair without "=" is a usage error.
bool add_pair(Context& ctx, const ReplaceArchive& a, const std::string& pair,
              std::vector<Source>& out);
// Every member whose file lies in `dir` under the name extract gives it. A symbolic link there
// is passed over with a warning unless `follow_links`; a file for a member that cannot be
// replaced (its bytes run past the end of the archive, its fields out of range) is a failure.
// So is a file whose name matches a member's only when case is ignored, unless `force`; a
// file newer than the archive that goes back as no member is a warning.
bool add_directory(Context& ctx, const ReplaceArchive& a, const std::string& dir, bool follow_links,
                   bool force, std::vector<Source>& out);
// The MLO files the cutter wrote beside a trailing archive, each back to the entry it holds;
// the files beside it are looked through as add_directory looks through DIR, a newer file
// counting only when its name ends in "MLO".
bool add_cut_files(Context& ctx, const ReplaceArchive& a, bool follow_links, bool force,
                   std::vector<Source>& out);

} // namespace ogt::cli
