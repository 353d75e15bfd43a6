// The piano roll: its size, labels, gaps, legend and tempo marks follow the tune, a long tune
// stays readable, and a roll too large is refused. piano_roll_external_test.cpp parses rolls
// with python3's own XML parser.
#include "mml/macro_reader.hpp"
#include "mml/piano_roll.hpp"
#include "tests/mml/external.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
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

// The attributes of every element of a kind, in document order, and its text.
struct Element {
    std::map<std::string, std::string> attributes;
    std::string text;
    double number(const std::string& name) const { return std::stod(attributes.at(name)); }
};
std::vector<Element> elements(const std::string& svg, const std::string& tag) {
    std::vector<Element> found;
    const std::regex element("<" + tag + " ([^>]*?)/?>([^<]*)");
    const std::regex attribute("([a-z0-9-]+)=\"([^\"]*)\"");
    for (auto e = std::sregex_iterator(svg.begin(), svg.end(), element);
         e != std::sregex_iterator(); ++e) {
        Element el;
        const std::string attrs = (*e)[1];
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute);
             a != std::sregex_iterator(); ++a) {
            el.attributes[(*a)[1]] = (*a)[2];
        }
        el.text = (*e)[2];
        found.push_back(std::move(el));
    }
    return found;
}

double svg_width(const std::string& svg) {
    return elements(svg, "svg").at(0).number("width");
}

TEST(PianoRoll, AShortTuneFillsItsRollAndEveryLabelIsInside) {
    // Four seconds at 120: two bars of touching notes, a tempo change in the second bar.
    std::array<std::string_view, 8> parts{};
    parts[0] = "l8 cdefgfed t150 c1";
    parts[2] = "o3 c1 c1";
    const Performance p = perform(parts);
    const std::string svg = render_roll(p, {"short", 40, 7});
    const double width = svg_width(svg);
    double first = width;
    double last = 0;
    const std::size_t part1_from = svg.find("data-part=\"1\"");
    const std::string part1_group =
        svg.substr(part1_from, svg.find("</g>", part1_from) - part1_from);
    std::vector<std::pair<double, double>> part1;
    for (const Element& r : elements(part1_group, "rect")) {
        part1.emplace_back(r.number("x"), r.number("width"));
    }
    for (const Element& r : elements(svg, "rect")) {
        if (r.attributes.contains("fill") || r.attributes.contains("width") == false ||
            r.attributes.at("width").ends_with("%")) {
            continue; // the background, the legend and the key rows carry a fill of their own
        }
        first = std::min(first, r.number("x"));
        last = std::max(last, r.number("x") + r.number("width"));
    }
    EXPECT_GE(last - first, 0.8 * width) << "the notes span " << last - first << " of " << width;
    // Touching notes of one part keep a gap between them.
    for (std::size_t i = 1; i < part1.size(); ++i) {
        EXPECT_LT(part1[i - 1].first + part1[i - 1].second, part1[i].first) << i;
    }
    // Every label inside the picture, the last time label whole.
    const auto texts = elements(svg, "text");
    for (const Element& t : texts) {
        const double half = 3.6 * static_cast<double>(t.text.size());
        const std::string anchor =
            t.attributes.contains("text-anchor") ? t.attributes.at("text-anchor") : "start";
        const double x = t.number("x");
        const double from = anchor == "end" ? x - 2 * half : anchor == "middle" ? x - half : x;
        EXPECT_GE(from, 0) << t.text;
        EXPECT_LE(from + 2 * half, width) << t.text;
    }
    const auto has_text = [&](const std::string& text) {
        return std::any_of(texts.begin(), texts.end(),
                           [&](const Element& t) { return t.text == text; });
    };
    EXPECT_TRUE(has_text("0:03")) << svg;
    // The legend names the two parts with notes; the tempo marks name both tempi.
    EXPECT_TRUE(has_text("Part 1 (9 notes)"));
    EXPECT_TRUE(has_text("Part 3 (2 notes)"));
    EXPECT_FALSE(has_text("Part 2 (0 notes)"));
    std::vector<std::string> tempi;
    for (const Element& t : texts) {
        if (t.attributes.contains("class") && t.attributes.at("class") == "tempo") {
            tempi.push_back(t.text);
        }
    }
    EXPECT_EQ(tempi, (std::vector<std::string>{"t120", "t150"}));
}

TEST(PianoRoll, APickupBarMovesTheBarLines) {
    // Twelve quarter notes in 3/4 after a pickup of one: lines at the start and the pickup's
    // end, then three times that apart to the end of bar 4; bar 1 is numbered where it starts,
    // the pickup not at all.
    std::array<std::string_view, 8> parts{};
    parts[0] = "l4 cdef gab>c <bagf";
    RollOptions options{"up", 40, 7, 3 * TICKS_PER_QUARTER, TICKS_PER_QUARTER};
    const std::string svg = render_roll(perform(parts), options);
    std::vector<double> lines;
    for (const Element& e : elements(svg, "line")) {
        if (e.attributes.at("stroke") == "#DDDDDD") {
            lines.push_back(e.number("x1"));
        }
    }
    ASSERT_EQ(lines.size(), 6U) << svg;
    std::vector<double> gaps;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        gaps.push_back(lines[i] - lines[i - 1]);
    }
    for (std::size_t i = 1; i < gaps.size(); ++i) {
        EXPECT_NEAR(gaps[i], 3 * gaps[0], 0.5) << i;
    }
    std::map<std::string, double> numbers;
    for (const Element& t : elements(svg, "text")) {
        if (t.text.size() == 1 && std::isdigit(static_cast<unsigned char>(t.text[0]))) {
            numbers[t.text] = t.number("x");
        }
    }
    EXPECT_EQ(numbers.size(), 4U);
    EXPECT_NEAR(numbers["1"], lines[1] + 2, 0.2);
    EXPECT_NEAR(numbers["4"], lines[4] + 2, 0.2);
}

TEST(PianoRoll, DrumStrokesLieInRowsOfTheirOwn) {
    std::array<std::string_view, 8> parts{};
    parts[7] = "k8 h8 s8 h8 c";
    const std::string svg = render_roll(perform(parts));
    std::vector<std::string> labels;
    for (const Element& t : elements(svg, "text")) {
        if (t.attributes.contains("font-size") && t.attributes.at("font-size") == "10") {
            labels.push_back(t.text);
        }
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"bass drum", "snare drum", "closed hi-hat"}));
    // Each label in a row of its own, as tall as the row its strokes are drawn in, however
    // small the rows of the pitches: the labels never overlap.
    for (const double semitone : {3.0, 7.0, 14.0}) {
        const std::string small = render_roll(perform(parts), {"drums", 40, semitone});
        std::vector<std::pair<double, double>> rows; // y, height
        for (const Element& r : elements(small, "rect")) {
            if (r.attributes.contains("fill") &&
                (r.attributes.at("fill") == "#E8EEF4" || r.attributes.at("fill") == "#F4F7FA")) {
                rows.emplace_back(r.number("y"), r.number("height"));
            }
        }
        std::vector<double> ys;
        for (const Element& t : elements(small, "text")) {
            if (t.attributes.contains("font-size") && t.attributes.at("font-size") == "10") {
                ys.push_back(t.number("y"));
            }
        }
        ASSERT_EQ(rows.size(), 3U) << semitone;
        ASSERT_EQ(ys.size(), 3U) << semitone;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_GE(rows[i].second, 10) << semitone;
            EXPECT_GT(ys[i], rows[i].first) << semitone;
            EXPECT_LE(ys[i], rows[i].first + rows[i].second) << semitone;
            if (i > 0) {
                EXPECT_GE(ys[i] - ys[i - 1], 10) << semitone;
            }
        }
        // The four strokes lie in those rows (the "c" is a note above them).
        const std::size_t from = small.find("data-part=\"8\"");
        std::size_t in_rows = 0;
        for (const Element& r :
             elements(small.substr(from, small.find("</g>", from) - from), "rect")) {
            const double y = r.number("y");
            in_rows += std::count_if(rows.begin(), rows.end(), [&](const auto& row) {
                return y >= row.first - 0.01 &&
                       y + r.number("height") <= row.first + row.second + 0.01;
            });
        }
        EXPECT_EQ(in_rows, 4U) << semitone;
    }
}

TEST(PianoRoll, LongOrCrowdedRollsAreRefusedBeforeAByteIsWritten) {
    // A few bytes of rests at the slowest tempo last for hours; ten thousand of them would
    // be a picture of miles.
    std::string rests = "t4 l1 ";
    rests.append(10'000, 'r');
    std::string crowded = "l1920 ";
    for (int i = 0; i < 150'000; ++i) {
        crowded += "cdefgab";
    }
    for (const auto& [text, refusal] :
         {std::pair{rests, std::string("pixels wide for the ")},
          std::pair{crowded, std::string("notes, more than the 1000000 a roll may hold")}}) {
        std::array<std::string_view, 8> parts{};
        parts[0] = text;
        std::vector<std::uint8_t> bytes;
        ogt::VectorSink sink(bytes);
        Performance summary;
        const RollResult r = write_roll(parts, sink, summary);
        EXPECT_EQ(r.outcome, RollOutcome::refused);
        EXPECT_NE(r.refusal.find(refusal), std::string::npos) << r.refusal;
        EXPECT_TRUE(bytes.empty());
    }
}

TEST(PianoRoll, StraightFromTheTextIsTheSamePicture) {
    for (const auto& [name, parts] : ogt::test::music_samples()) {
        const Performance p = perform(ogt::test::views(parts));
        std::vector<std::uint8_t> bytes;
        ogt::VectorSink sink(bytes);
        Performance summary;
        RollOptions options;
        options.title = name;
        ASSERT_EQ(write_roll(ogt::test::views(parts), sink, summary, options).outcome,
                  RollOutcome::written);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), render_roll(p, options)) << name;
    }
}

} // namespace
