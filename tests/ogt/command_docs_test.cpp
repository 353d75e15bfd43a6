// Every command of the command table is shown by `ogt --help` and named in the synopsis of
// docs/ogt.md and by a heading of its Commands section, the page `man ogt` is made from. The
// list comes from the table itself, so a new command that is not documented fails here.
#include "ogt/app.hpp"
#include "ogt/commands.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using ogt::test::read_text;
namespace fs = std::filesystem;

std::vector<std::string> table_names() {
    std::vector<std::string> names;
    for (const ogt::cli::CommandSpec& c : ogt::cli::COMMANDS) {
        names.emplace_back(c.name);
    }
    return names;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The lines after the one that equals `from`, up to the first that starts with `to` (an empty
// `to`: up to the first empty line).
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& from,
                                 const std::string& to) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& line : lines) {
        if (in && (to.empty() ? line.empty() : line.starts_with(to))) {
            break;
        }
        if (in) {
            out.push_back(line);
        }
        in = in || line == from;
    }
    return out;
}

bool holds_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// `ogt NAME` opens a line of the synopsis, followed by a blank or the line's end.
bool opens_a_line(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& line : lines) {
        const std::string head = "ogt " + name;
        if (line == head || line.starts_with(head + " ")) {
            return true;
        }
    }
    return false;
}

TEST(CommandDocs, HelpShowsExactlyTheCommandTable) {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    ogt::cli::Context ctx{in, out, err};
    ASSERT_EQ(ogt::cli::run_ogt({"--help"}, ctx), 0) << err.str();
    std::vector<std::string> shown;
    for (const std::string& line : section(lines_of(out.str()), "Subcommands:", "")) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        shown.push_back(name);
    }
    EXPECT_EQ(shown, table_names()) << out.str();
}

TEST(CommandDocs, ReferencePageNamesEveryCommand) {
    const std::vector<std::string> page =
        lines_of(read_text(fs::path(OGT_SOURCE_DIR) / "docs/ogt.md"));
    // The synopsis is the page's first code block; each command has a "### `name`" heading
    // between "## Commands" and the next section.
    const std::vector<std::string> synopsis = section(page, "```", "```");
    const std::vector<std::string> commands = section(page, "## Commands", "## ");
    ASSERT_FALSE(synopsis.empty());
    ASSERT_FALSE(commands.empty());
    for (const std::string& name : table_names()) {
        EXPECT_TRUE(opens_a_line(synopsis, name)) << name << ": docs/ogt.md synopsis";
        EXPECT_TRUE(holds_line(commands, "### `" + name + "`")) << name << ": docs/ogt.md Commands";
    }
}

} // namespace
