// ORMUNPAK and ORMPAK in-process: their console lines, and the count the in-place run prints.
#include "tests/support/processor_limit.hpp"
#include "tests/support/test_support.hpp"
#include "tests/unpak/command_support.hpp"
#include "unpak/in_place.hpp"
#include "unpak/pak_command.hpp"
#include "unpak/unpak_command.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace ogt::test;
using namespace ogt::unpak;
namespace fs = std::filesystem;

class Ormunpak : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(Ormunpak, InProcessRunMatchesTheConsoleLines) {
    write_file(dir / "A.DAT", WORKED);
    const fs::path before = fs::current_path();
    fs::current_path(dir.path()); // the temporary file is relative to the current directory
    std::ostringstream out;
    const int status = run_ormunpak({"A.DAT"}, out);
    std::ostringstream again;
    const int missing = run_ormunpak({"X.DAT"}, again);
    fs::current_path(before);
    EXPECT_EQ(status, EXIT_COMPLETE);
    EXPECT_EQ(out.str(), unpak_lines("A.DAT", 4, 6));
    EXPECT_EQ(missing, EXIT_FAILED);
    EXPECT_EQ(again.str(), std::string(BANNER) + "error: can't open X.DAT\n");
    EXPECT_EQ(read_file(dir / "A.DAT"), Bytes(6, 0x41));
}

// The in-place run prints the count a transform reports in full: a decoded result of 4 GiB or more
// is never shown wrapped beside "complete.".
TEST_F(Ormunpak, ResultCountBeyondThirtyTwoBitsIsPrintedInFull) {
    write_file(dir / "A.DAT", WORKED);
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    std::ostringstream out;
    const InPlaceTexts texts{BANNER, USAGE, "filesize_compress", "filesize_original"};
    const int status = run_in_place(texts, {"A.DAT"}, out, [](const TransformIo& io) {
        io.temp.write(WORKED.data(), WORKED.size());
        return TransformResult{(std::uint64_t{1} << 32) + 6, {}};
    });
    fs::current_path(before);
    EXPECT_EQ(status, EXIT_COMPLETE);
    EXPECT_EQ(out.str(), unpak_lines("A.DAT", 4, (std::size_t{1} << 32) + 6));
}

TEST(Ormpak, InProcessRunMatchesTheConsoleLines) {
    TempDir dir;
    write_file(dir / "A.DAT", Bytes(18, 0)); // one reference into the initial zero ring
    const fs::path before = fs::current_path();
    fs::current_path(dir.path()); // the temporary file is relative to the current directory
    std::ostringstream out;
    const int status = run_ormpak({"A.DAT"}, out);
    const Bytes packed = read_file(dir / "A.DAT");
    std::ostringstream back;
    const int unpacked = run_ormunpak({"A.DAT"}, back);
    std::ostringstream usage;
    const int no_argument = run_ormpak({}, usage);
    fs::current_path(before);
    EXPECT_EQ(status, EXIT_COMPLETE);
    EXPECT_EQ(out.str(), pak_lines("A.DAT", 18, 3));
    EXPECT_EQ(packed.size(), 3U);
    EXPECT_EQ(unpacked, EXIT_COMPLETE);
    EXPECT_EQ(back.str(), unpak_lines("A.DAT", 3, 18));
    EXPECT_EQ(read_file(dir / "A.DAT"), Bytes(18, 0));
    EXPECT_EQ(no_argument, EXIT_USAGE);
    EXPECT_EQ(usage.str(), std::string(PAK_BANNER) + "usage: ORMPAK <filename>\n");
}

#if defined(__linux__)
// ORMPAK packs with a thread per processor it may run on (taskset, a container's CPU set), not
// per processor the machine has: more threads than processors only take turns.
TEST(Ormpak, PacksWithAThreadForEveryProcessorItMayRunOn) {
    const int allowed = ProcessorLimit::allowed();
    ASSERT_GT(allowed, 0);
    EXPECT_EQ(pak_options().threads, static_cast<unsigned>(allowed));
    for (const int limit : {1, 2}) {
        if (limit > allowed) {
            continue;
        }
        const ProcessorLimit scope(limit);
        ASSERT_TRUE(scope.applied());
        EXPECT_EQ(pak_options().threads, static_cast<unsigned>(limit)) << limit;
    }
    EXPECT_EQ(pak_options().threads, static_cast<unsigned>(allowed));
}
#endif

} // namespace
