// The cutter in-process: its one message through the box, the free-space check, damaged archives.
#include "cutter/cutter_command.hpp"
#include "tests/cutter/cutter_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace ogt::cutter;
using namespace ogt::test;
namespace fs = std::filesystem;

TEST_F(Cutter, MessagesThroughTheBoxInProcess) {
    struct Case {
        std::string argument_text;
        std::string_view message;
        int status;
    };
    TrailingArchive a;
    a.member("A.MLO", pattern(5, 1));
    write_archive(a.bytes());
    const std::string archive = (dir / "ARC.DAT").string();
    const Case cases[] = {
        {"", NO_ARGUMENT_MESSAGE, EXIT_USAGE},
        // The argument test comes before the quotes are removed.
        {"\"\"", CATCH_ALL_MESSAGE, EXIT_FAILED},
        {"\"", CATCH_ALL_MESSAGE, EXIT_FAILED},
        {"\"" + archive + "\"", COMPLETION_MESSAGE, EXIT_COMPLETE},
    };
    for (const Case& c : cases) {
        RecordingBox box;
        EXPECT_EQ(run_cutter(c.argument_text, box), c.status) << c.argument_text;
        ASSERT_EQ(box.shown.size(), 1U) << c.argument_text;
        EXPECT_EQ(box.shown[0].first, c.message) << c.argument_text;
        EXPECT_EQ(box.shown[0].second, "Quenby RUV/DOLカッター");
    }
    EXPECT_EQ(read_file(dir / "A.MLO"), pattern(5, 1));
}

TEST_F(Cutter, MembersThatDoNotFitTheFreeSpaceAreRefusedBeforeAnyIsWritten) {
    // 300 entries share one region of 1000 bytes: 300000 bytes to write from a small archive.
    TrailingArchive a;
    const std::uint32_t at = a.member("SAME.MLO", pattern(1000, 1));
    for (int i = 1; i < 300; ++i) {
        a.entry(make_entry(i % 2 == 0 ? "SAME.MLO" : "OTHER.MLO", 1000, at));
    }
    a.entry(make_entry("BIG.DAT", 0x7FFFFFFF, 0)); // not selected: never counted
    write_archive(a.bytes());
    const std::string archive = (dir / "ARC.DAT").string();
    struct Case {
        std::optional<std::uint64_t> free;
        int status;
    };
    const Case cases[] = {
        {299999, EXIT_FAILED}, {std::nullopt, EXIT_FAILED}, {300000, EXIT_COMPLETE}};
    for (const Case& c : cases) {
        std::vector<std::string> asked;
        RecordingBox box;
        const int status = run_cutter(archive, box, [&](std::string_view directory) {
            asked.emplace_back(directory);
            return c.free;
        });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(asked, std::vector<std::string>{fs::weakly_canonical(dir.path()).string() + "/"});
        if (c.status == EXIT_COMPLETE) {
            EXPECT_EQ(files(), (Names{"ARC.DAT", "OTHER.MLO", "SAME.MLO"}));
        } else {
            EXPECT_EQ(files(), Names{"ARC.DAT"});
        }
    }
}

TEST_F(Cutter, FreeSpaceCountsTheMembersUpToTheFaultThatEndsTheWalk) {
    // The walk fails at the third entry; the two members before it are what gets written,
    // so they alone must fit, and they are written as before.
    TrailingArchive a;
    a.member("A.MLO", pattern(100, 1));
    a.member("B.MLO", pattern(50, 2));
    a.entry(make_entry("ABCDEFGHI.MLO", 1, 4)); // no NUL
    a.member("C.MLO", pattern(1000, 3));
    write_archive(a.bytes());
    RecordingBox box;
    EXPECT_EQ(run_cutter((dir / "ARC.DAT").string(), box,
                         [](std::string_view) { return std::optional<std::uint64_t>(150); }),
              EXIT_FAILED);
    EXPECT_EQ(files(), (Names{"A.MLO", "ARC.DAT", "B.MLO"}));
    // No member selected: nothing to write, and no question asked.
    TrailingArchive none;
    none.member("PIC.DAT", pattern(10, 1));
    write_archive(none.bytes(), "NONE.DAT");
    RecordingBox box2;
    bool asked = false;
    EXPECT_EQ(run_cutter((dir / "NONE.DAT").string(), box2,
                         [&](std::string_view) {
                             asked = true;
                             return std::optional<std::uint64_t>(0);
                         }),
              EXIT_COMPLETE);
    EXPECT_FALSE(asked);
}

// The free-space count passes over what the walk passes over: a member whose name holds a
// separator (whatever its fields hold) and a member that would be the archive itself.
TEST_F(Cutter, FreeSpaceCountsOnlyWhatTheWalkWrites) {
    TrailingArchive a;
    a.entry(make_entry("..\\X.MLO", 0x80000000U, 4));
    a.member("ARC.MLO", pattern(1000, 1));
    a.member("B.MLO", pattern(10, 2));
    const Bytes archive = a.bytes();
    write_archive(archive, "ARC.MLO");
    RecordingBox box;
    EXPECT_EQ(run_cutter((dir / "ARC.MLO").string(), box,
                         [](std::string_view) { return std::optional<std::uint64_t>(10); }),
              EXIT_COMPLETE);
    EXPECT_EQ(files(), (Names{"ARC.MLO", "B.MLO"}));
    EXPECT_EQ(read_file(dir / "ARC.MLO"), archive);
}

// Every prefix of a small archive and a few hundred seeded byte flips: each run ends with
// exactly one message that matches its status, and nothing is written outside the archive's
// directory.
TEST(CutterSweep, DamagedArchivesEndWithOneMessageAndStayInTheirDirectory) {
    TrailingArchive a;
    a.member("ONE.MLO", pattern(40, 1));
    a.member("PIC.DAT", pattern(30, 2));
    a.member("two.mlo", pattern(25, 3));
    a.entry(make_entry("x/y.MLO", 3, 4));
    a.member("ZERO.MLO", {});
    a.tail(Bytes(20, 0x41));
    const Bytes original = a.bytes();

    std::vector<Bytes> variants;
    for (std::size_t n = 0; n <= original.size(); ++n) {
        variants.emplace_back(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245U + 12345U;
        return seed >> 8;
    };
    for (int k = 0; k < 400; ++k) {
        Bytes v = original;
        for (int flips = 1 + static_cast<int>(next() % 3); flips > 0; --flips) {
            v[next() % v.size()] = static_cast<std::uint8_t>(next());
        }
        variants.push_back(std::move(v));
    }

    for (std::size_t i = 0; i < variants.size(); ++i) {
        TempDir d;
        fs::create_directory(d / "arc");
        write_file(d / "arc" / "ARC.DAT", variants[i]);
        RecordingBox box;
        const int status = run_cutter((d / "arc" / "ARC.DAT").string(), box);
        ASSERT_EQ(box.shown.size(), 1U) << i;
        if (status == EXIT_COMPLETE) {
            EXPECT_EQ(box.shown[0].first, COMPLETION_MESSAGE) << i;
        } else {
            EXPECT_EQ(status, EXIT_FAILED) << i;
            EXPECT_EQ(box.shown[0].first, CATCH_ALL_MESSAGE) << i;
        }
        EXPECT_EQ(list_dir(d.path()), Names{"arc"}) << i;
        EXPECT_EQ(read_file(d / "arc" / "ARC.DAT"), variants[i]) << i;
    }
}

} // namespace
