/*
 * Checks three platform helpers: joining command-line words into one text, turning relative paths
 * into full ones, and allocating byte blocks. The path tests run inside a fixture that moves the
 * whole process into a temporary subdirectory and back again, since relative paths depend on that
 * shared state. The block test writes a pattern over each block before reading it back.
 */
#include "platform/platform.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

using namespace ogt::platform;

// Builds an argv as main receives it: the program name first, which must not show up in the
// result, and a null pointer last, which the count leaves out. The pointers refer to `name` and
// the by-value `words`, so both must live through the call.
std::string joined(std::vector<std::string> words) {
    std::vector<char*> argv;
    std::string name = "tool";
    argv.push_back(name.data());
    for (auto& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    return argument_text(static_cast<int>(words.size() + 1), argv.data());
}

TEST(ArgumentText, WordsJoinedBySingleBlanksWithQuotesKept) {
    EXPECT_EQ(joined({}), "");
    EXPECT_EQ(joined({"a.dat"}), "a.dat");
    EXPECT_EQ(joined({"dir", "with", "space/a.dat"}), "dir with space/a.dat");
    EXPECT_EQ(joined({"\"x y\""}), "\"x y\"");
    // Two empty words still get the blank between them.
    EXPECT_EQ(joined({"", ""}), " ");
}

class FullPath : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::create_directories(dir / "sub");
        std::filesystem::current_path(dir / "sub");
    }
    // Runs before `dir` is destroyed, so the process has left the temporary directory by then.
    void TearDown() override { std::filesystem::current_path(old_cwd_); }

    ogt::test::TempDir dir;

private:
    std::filesystem::path old_cwd_;
};

TEST_F(FullPath, RelativePathsResolveAgainstTheCurrentDirectory) {
    // The temporary directory itself may sit behind a symbolic link: compare with what the
    // system reports as the current directory.
    const std::string sub = std::filesystem::current_path().string();
    const std::string top = std::filesystem::path(sub).parent_path().string();
    EXPECT_EQ(full_path("a.dat"), sub + "/a.dat");
    EXPECT_EQ(full_path("./x/../a b.dat"), sub + "/a b.dat");
    EXPECT_EQ(full_path("../a.dat"), top + "/a.dat");
    EXPECT_EQ(full_path("/abs/./p/../q.dat"), std::string("/abs/q.dat"));
    // Nothing is looked up: the file need not exist.
    EXPECT_EQ(full_path("missing/none.dat"), sub + "/missing/none.dat");
    EXPECT_EQ(full_path(""), std::nullopt);
    EXPECT_EQ(directory_separator(), '/');
}

} // namespace

namespace {

TEST(AllocateBlock, EveryByteOfSmallAndLargeBlocksIsUsable) {
    // Sizes sit around 2 MiB (2097151 and 2097152) and off page multiples; only size 0 may give a
    // null block.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{4097}, (std::size_t{2} << 20) - 1,
          std::size_t{2} << 20, (std::size_t{16} << 20) + 3}) {
        const ogt::platform::ByteBlock block = ogt::platform::allocate_block(size);
        ASSERT_TRUE(size == 0 || block != nullptr) << size;
        for (std::size_t k = 0; k < size; ++k) {
            // The value wraps at 256: k = 20 stores 260 - 256 = 4.
            block[k] = static_cast<std::uint8_t>(k * 13);
        }
        std::size_t mismatches = 0;
        for (std::size_t k = 0; k < size; ++k) {
            mismatches += block[k] == static_cast<std::uint8_t>(k * 13) ? 0 : 1;
        }
        EXPECT_EQ(mismatches, 0U) << size;
    }
}

} // namespace
