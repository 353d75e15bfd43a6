#pragma once
#include "unpak/in_place.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::unpak {

inline constexpr std::string_view BANNER = "ORMUNPAK - LZSS music file unpacker\n";
inline constexpr std::string_view USAGE = "usage: ORMUNPAK <filename>\n";

// Replaces the packed file named by args[0] by its decoded contents; further arguments are
// ignored and every message goes to `out`. Returns 0 exactly when the run ends with
// "complete.". On every failure the packed file is left as it was.
int run_ormunpak(const std::vector<std::string>& args, std::ostream& out);

} // namespace ogt::unpak
