#pragma once
// The cutter's test fixture: a scratch directory with the archive, the real executable and the
// message box, in-process or through standard output.
#include "cutter/cutter_command.hpp"
#include "tests/trailing/trailing_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ogt::test {

namespace fs = std::filesystem;
inline std::string box_line(std::string_view text) {
    return std::string(cutter::CAPTION) + ": " + std::string(text) + "\n";
}

class RecordingBox final : public ogt::platform::MessageBox {
public:
    void show(std::string_view text, std::string_view caption) override {
        shown.emplace_back(std::string(text), std::string(caption));
    }
    std::vector<std::pair<std::string, std::string>> shown;
};

// A file of `length` bytes that holds only `pieces`; the rest is a hole, so archives near the
// 2 GiB limit cost no disk space.
inline void write_sparse(const fs::path& p, std::uint64_t length,
                         const std::vector<std::pair<std::uint64_t, Bytes>>& pieces) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
    for (const auto& [at, bytes] : pieces) {
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
                  static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
}

class Cutter : public ::testing::Test {
protected:
    static fs::path exe() { return fs::path(OGT_BIN_DIR) / "Quenby_Dol_RuvSlicer"; }

    RunResult run(const std::vector<std::string>& args) const { return run_in(dir.path(), args); }
    static RunResult run_in(const fs::path& cwd, const std::vector<std::string>& args) {
        return run_tool(exe(), args, in_dir(cwd));
    }
    void write_archive(const Bytes& bytes, const std::string& name = "ARC.DAT") const {
        write_file(dir / name, bytes);
    }
    std::vector<std::string> files() const { return list_dir(dir.path()); }

    static void expect_completion(const RunResult& r) {
        EXPECT_EQ(r.out, box_line(cutter::COMPLETION_MESSAGE));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, cutter::EXIT_COMPLETE);
    }
    static void expect_catch_all(const RunResult& r) {
        EXPECT_EQ(r.out, box_line(cutter::CATCH_ALL_MESSAGE));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exit_code, cutter::EXIT_FAILED);
    }

    TempDir dir;
};

using Names = std::vector<std::string>;

// Built piece by piece: g++ 12 warns falsely on "literal" + std::to_string(...).
inline std::string numbered(const char* prefix, std::size_t n, const char* suffix) {
    std::string s = prefix;
    s += std::to_string(n);
    s += suffix;
    return s;
}

} // namespace ogt::test
