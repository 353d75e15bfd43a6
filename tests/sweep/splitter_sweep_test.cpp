#include "tests/slot/slot_fixture.hpp"
#include "tests/sweep/sweep_support.hpp"

namespace {

using namespace ogt::test;

struct SplitterSweepCase {
    const char* exe;
    ogt::slot::SlotLayout layout;
};

class SplitterSweep : public ::testing::TestWithParam<SplitterSweepCase> {};

// A compact archive: three members, a skipped slot and an end mark, with the member data
// right behind the five slots, so that every prefix cuts into something that matters.
Bytes compact_archive(const ogt::slot::SlotLayout& layout) {
    const std::size_t data_at = 5 * layout.slot_size;
    SlotArchive a(layout);
    a.member(0, "A.DAT", static_cast<std::uint16_t>(data_at), to_bytes("alpha"));
    a.set_slot(1, make_slot(layout, "\xFF", 3, 0));
    a.member(2, "BB.TXT", static_cast<std::uint16_t>(data_at + 5), to_bytes("bravo bravo"));
    a.member(3, "C", static_cast<std::uint16_t>(data_at + 16), to_bytes("c"));
    a.set_slot(4, Bytes(layout.slot_size, 0));
    return a.bytes();
}

TEST_P(SplitterSweep, EveryPrefixAndRandomFlipEndsWithTheToolsOwnMessages) {
    const SplitterSweepCase c = GetParam();
    const Bytes sample = compact_archive(c.layout);
    const std::filesystem::path exe = std::filesystem::path(OGT_BIN_DIR) / c.exe;
    // Member names are printed as stored, so they may hold any byte but NUL, line ends
    // included: the whole output is matched at once.
    const std::string member = R"(\d{4} : [\s\S]{1,12} [0-9A-F]{4,8}-[0-9A-F]{4,8} \(\d+\) \.*)";
    const std::string head = std::string(c.exe) + R"( - [^\n]*\nfilename: \.\./in/ARC\n)" +
                             R"(file_size: \d+ bytes\n\n)";
    const std::regex completed(head + "(" + member + R"((\.|skipped: [^\n]*)\n)*\ncomplete\.\n)");
    const std::regex failed(head + "(" + member + R"((\.|skipped: [^\n]*)\n)*)" + member +
                            R"(error: can't (write|read) [\s\S]{1,12}\n)");

    sweep(
        exe, damaged_variants(sample, 3000, 20261222), "ARC",
        [](const TempDir&) { return std::vector<std::string>{"../in/ARC"}; },
        [&](const SweepRun& run) {
            if (std::regex_match(run.result.out, completed)) {
                EXPECT_EQ(run.result.exit_code, 0);
            } else {
                EXPECT_TRUE(std::regex_match(run.result.out, failed));
                EXPECT_EQ(run.result.exit_code, 1);
            }
            // The input is never changed and nothing is written next to it.
            EXPECT_EQ(list_dir(run.dir / "in"), std::vector<std::string>{"ARC"});
            EXPECT_EQ(read_file(run.dir / "in" / "ARC"), run.input);
        });
}

void PrintTo(const SplitterSweepCase& c, std::ostream* os) {
    *os << c.exe;
}

INSTANTIATE_TEST_SUITE_P(Tools, SplitterSweep,
                         ::testing::Values(SplitterSweepCase{"TLVSPLIT", ogt::slot::LAYOUT_26},
                                           SplitterSweepCase{"ORMSPLIT", ogt::slot::LAYOUT_28}),
                         [](const auto& info) { return std::string(info.param.exe); });

} // namespace
