// The piano roll: parsed as XML by python3's own parser, it holds one rectangle per note
// event in its part's group, a legend of the parts that hold notes in different colours, and
// the title escaped.
#include "mml/macro_reader.hpp"
#include "mml/piano_roll.hpp"
#include "tests/mml/external.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {

using namespace ogt::mml;

constexpr const char* XML_SCRIPT = R"(import sys, xml.etree.ElementTree as ET
ns = {'s': 'http://www.w3.org/2000/svg'}
root = ET.parse(sys.argv[1]).getroot()
print('root', root.tag)
print('title', root.find('s:text', ns).text or '')
legend = root.find("s:g[@class='legend']", ns)
print('legend', len(legend.findall('s:text', ns)),
      len(set(r.get('fill') for r in legend.findall('s:rect', ns))))
for g in root.findall("s:g[@class='part']", ns):
    print('part', g.get('data-part'), len(g.findall('s:rect', ns)), len(list(g)))
)";

std::string expected_lines(const Performance& p, const std::string& title) {
    std::map<int, std::size_t> per_part;
    for (const NoteEvent& n : p.notes) {
        ++per_part[n.part];
    }
    std::ostringstream s;
    s << "root {http://www.w3.org/2000/svg}svg\n";
    s << "title " << title << '\n';
    // One entry per part with notes; "no notes" alone for a tune without them.
    s << "legend " << std::max<std::size_t>(1, per_part.size()) << ' ' << per_part.size() << '\n';
    for (const auto& [part, count] : per_part) {
        s << "part " << part << ' ' << count << ' ' << count << '\n';
    }
    return s.str();
}

TEST(PianoRoll, ParsesAsXmlWithOneRectanglePerNoteEvent) {
    if (!ogt::test::have_python_xml()) {
        GTEST_SKIP() << "python3 is not installed";
    }
    ogt::test::TempDir dir;
    ogt::test::write_file(dir / "count.py", std::string(XML_SCRIPT));
    auto tunes = ogt::test::music_samples();
    tunes.push_back({"empty", {}});
    for (const auto& [name, parts] : tunes) {
        const Performance p = perform(ogt::test::views(parts));
        RollOptions options;
        // Markup and a control character in the title must not break the document.
        options.title = name + " <&> \"\x01\"";
        ogt::test::write_file(dir / "roll.svg", render_roll(p, options));
        const auto run = ogt::test::run_tool(
            ogt::test::SYSTEM_PYTHON, {(dir / "count.py").string(), (dir / "roll.svg").string()},
            ogt::test::in_dir(dir.path()));
        EXPECT_EQ(run.exit_code, 0) << name << run.err;
        EXPECT_EQ(run.out, expected_lines(p, name + " <&> \"?\"")) << name;
    }
}

} // namespace
