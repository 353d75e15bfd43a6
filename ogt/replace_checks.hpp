#pragma once
// What ogt replace checks of a new member before it is written: a member of a kind ogt knows
// (an MLO score, by what the member held before or by its name; an LZSS-packed stream, by
// what the member held before) must read back as that kind, so that a score cut short, a
// score text where the MLO score belongs, or a stream that does not decode to what the old
// one held never reaches the game. Each check reads only the new member's bytes (and the old
// member's, which the archive holds in memory).
#include "ogt/context.hpp"
#include "ogt/replace_sources.hpp"

#include <vector>

namespace ogt::cli {

// One failure line for each source that does not read back as its member's kind, or with
// `force` a warning, the source then kept; false after a failure line.
bool check_replacements(Context& ctx, const ReplaceArchive& a, const std::vector<Source>& sources,
                        bool force);

} // namespace ogt::cli
