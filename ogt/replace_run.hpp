#pragma once
// The one run that puts new member bytes into an archive, shared by `ogt replace` and by the
// page of `ogt serve`: the archive locked from before it is read until the new one is in place
// (when it is replaced in place), every source gathered and the whole new archive planned
// before a byte is written, then the archive replaced (or OUT written) whole, or nothing is.
#include "ogt/archive.hpp"
#include "ogt/context.hpp"
#include "ogt/replace_sources.hpp"

#include "common/member_plan.hpp"
#include "platform/files.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ogt::cli {

inline constexpr std::initializer_list<Format> REPLACE_FORMATS = {Format::slot28, Format::slot26,
                                                                  Format::trailing};

struct ReplaceRequest {
    std::string archive;
    std::optional<Format> format; // read as this format, or as the one detected
    std::string output;           // empty: in place; "-": standard output
    bool no_wait = false;         // fail at once while another run holds the archive
    // In place: where the archive's bytes as they were are kept before it changes, unless a
    // file stands there already (an older copy, never replaced); empty: kept nowhere.
    std::string backup;
    // Put in new members that do not read back as what their member holds (replace_checks).
    bool force = false;
    // In place: when set, `archive` and `backup` are names of files in this directory, which
    // the caller found once (ogt serve below its folder); every file of the run is looked up
    // in it alone, and no link at those names is followed.
    const platform::Directory* directory = nullptr;
};

// Adds the new bytes of members to the list; false after its failure lines.
using SourceGatherer =
    std::function<bool(Context& ctx, const ReplaceArchive& archive, std::vector<Source>& sources)>;

enum class BackupOutcome {
    none,     // none asked for, or nothing changed
    written,  // the old archive was kept under the backup's name
    existing, // a file stood there already and was left as it is
};

// What the run did.
struct ReplaceOutcome {
    std::string archive;
    std::string output; // the file written: OUT, or the archive
    Format format = Format::slot28;
    std::uint64_t size = 0;
    std::uint64_t new_size = 0;
    std::vector<PlannedMember> members;
    std::map<std::size_t, std::string> from; // member index: the file its bytes came from
    std::optional<std::pair<std::uint32_t, std::uint32_t>> directory_move; // old, new offset
    bool written = false; // false: nothing changed, nothing written
    BackupOutcome backup = BackupOutcome::none;
};

// Runs the replacement; nullopt after the failure lines, with the archive as it was.
std::optional<ReplaceOutcome> run_replacement(Context& ctx, const ReplaceRequest& request,
                                              const SourceGatherer& gather);

// The listing `ogt replace` prints, and the object of its --json.
void print_replace_listing(Context& ctx, const ReplaceOutcome& outcome);
nlohmann::json replace_json(const ReplaceOutcome& outcome);

} // namespace ogt::cli
