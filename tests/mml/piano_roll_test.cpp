// The piano roll of a long tune stays readable. piano_roll_external_test.cpp parses rolls with
// python3's own XML parser.
#include "mml/macro_reader.hpp"
#include "mml/piano_roll.hpp"
#include "tests/mml/external.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using namespace ogt::mml;

TEST(PianoRoll, ThreeMinuteTuneStaysReadable) {
    // Three minutes at 120 quarters a minute are 90 bars: the roll is some 40 pixels a second
    // wide, and bar numbers are spaced so that they do not run into each other.
    std::string melody;
    for (int bar = 0; bar < 90; ++bar) {
        melody += "c d e f ";
    }
    std::array<std::string_view, 8> parts{};
    parts[0] = melody;
    const std::string svg = render_roll(perform(parts));
    const auto width_at = svg.find("width=\"");
    ASSERT_NE(width_at, std::string::npos);
    const double width = std::stod(svg.substr(width_at + 7));
    EXPECT_NEAR(width, 180 * 40, 200);
    EXPECT_NE(svg.find(">3:00</text>"), std::string::npos);
    EXPECT_NE(svg.find(">90</text>"), std::string::npos);
}

} // namespace
