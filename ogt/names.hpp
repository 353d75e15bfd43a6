#pragma once
// Member names are bytes, often Shift-JIS. They are shown decoded on a terminal that takes
// UTF-8, as they are on a code page 932 console, and escaped elsewhere; control bytes are
// always escaped so that a name cannot move the cursor or change the terminal.
#include "platform/text.hpp"

#include <string>
#include <string_view>

namespace ogt::cli {

// The name as a line of a listing may show it.
std::string display_name(std::string_view bytes, platform::TerminalText terminal);

// The name decoded from code page 932 as UTF-8, or empty when it is not valid there.
std::string decoded_name(std::string_view bytes, bool& valid);

// Two lower-case hex digits per byte.
std::string hex_bytes(std::string_view bytes);

} // namespace ogt::cli
