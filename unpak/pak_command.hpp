#pragma once
#include "lzss/lzss_encoder.hpp"
#include "unpak/in_place.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::unpak {

inline constexpr std::string_view PAK_BANNER = "ORMPAK - LZSS music file packer\n";
inline constexpr std::string_view PAK_USAGE = "usage: ORMPAK <filename>\n";

// The packer's settings with a thread for every processor this process may run on.
lzss::LzssEncodeOptions pak_options();

// Replaces the file named by args[0] by its packed form, which ORMUNPAK turns back into the
// same bytes; further arguments are ignored and every message goes to `out`. Returns 0 exactly
// when the run ends with "complete.". On every failure the file is left as it was.
int run_ormpak(const std::vector<std::string>& args, std::ostream& out);

} // namespace ogt::unpak
