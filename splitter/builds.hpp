#pragma once
// The two builds of the splitter command: what differs between TLVSPLIT and ORMSPLIT.
#include "slot/slot.hpp"

#include <string_view>

namespace ogt::splitter {

struct SplitterBuild {
    std::string_view banner; // one line, ends in "\n"
    std::string_view usage;  // one line, ends in "\n"
    slot::SlotLayout layout;
};

inline constexpr SplitterBuild TLVSPLIT_BUILD{
    "TLVSPLIT - slot archive splitter (26-byte slots)\n",
    "usage: TLVSPLIT <filename> <dest_dir>\n",
    slot::LAYOUT_26,
};

inline constexpr SplitterBuild ORMSPLIT_BUILD{
    "ORMSPLIT - slot archive splitter (28-byte slots)\n",
    "usage: ORMSPLIT <filename> <dest_dir>\n",
    slot::LAYOUT_28,
};

} // namespace ogt::splitter
