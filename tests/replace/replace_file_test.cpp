// The replacement procedure for files written afresh: whole or not at all, never through a link or
// into a special file, the replaced file's mode kept, leftovers of killed runs removed.
#include "replace/new_file.hpp"
#include "replace/replace_file.hpp"
#include "tests/support/test_support.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>

namespace {

using namespace ogt::test;
using ogt::ByteSink;
using ogt::replace::replace_file;
using ogt::replace::replace_file_status;
using ogt::replace::ReplaceStatus;
namespace fs = std::filesystem;

// Writes `text` in pieces of three bytes, so the procedure's own blocking is crossed.
std::function<bool(ByteSink&)> writes(const std::string& text) {
    return [text](ByteSink& sink) {
        for (std::size_t i = 0; i < text.size(); i += 3) {
            const std::string piece = text.substr(i, 3);
            if (!sink.write(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size())) {
                return false;
            }
        }
        return true;
    };
}

fs::perms mode_of(const fs::path& p) {
    return fs::symlink_status(p).permissions() & fs::perms::mask;
}

TEST(ReplaceFile, NewAndExistingFilesAreWrittenWhole) {
    TempDir dir;
    const std::string big(200000, 'x');
    EXPECT_TRUE(replace_file((dir / "NEW").string(), writes("fresh")));
    write_file(dir / "OLD", std::string(5000, 'o'));
    EXPECT_TRUE(replace_file((dir / "OLD").string(), writes(big)));
    EXPECT_EQ(read_text(dir / "NEW"), "fresh");
    EXPECT_EQ(read_text(dir / "OLD"), big);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"NEW", "OLD"}));
}

TEST(ReplaceFile, FailuresLeaveThePathAsItWas) {
    TempDir dir;
    write_file(dir / "OLD", "old");
    fs::create_directory(dir / "SUB");
    ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0600), 0);
    const auto refuses = [](ByteSink& sink) {
        sink.write(reinterpret_cast<const std::uint8_t*>("part"), 4);
        return false;
    };
    const auto throws = [](ByteSink&) -> bool { throw std::runtime_error("no"); };
    struct Case {
        std::string name;
        std::function<bool(ByteSink&)> contents;
        ReplaceStatus status;
    };
    const Case cases[] = {
        {"OLD", refuses, ReplaceStatus::write_failed},
        {"OLD", throws, ReplaceStatus::write_failed},
        {"NEW", refuses, ReplaceStatus::write_failed},
        {"SUB", writes("x"), ReplaceStatus::not_a_file},
        {"FIFO", writes("x"), ReplaceStatus::not_a_file},
        {"NODIR/NEW", writes("x"), ReplaceStatus::cannot_create},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replace_file_status((dir / c.name).string(), c.contents), c.status) << c.name;
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"FIFO", "OLD", "SUB"})) << c.name;
        EXPECT_EQ(read_text(dir / "OLD"), "old") << c.name;
        EXPECT_TRUE(list_dir(dir / "SUB").empty()) << c.name;
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "FIFO"))) << c.name;
    }
    EXPECT_EQ(replace_file_status("", writes("x")), ReplaceStatus::cannot_create);
}

// A link at the path is replaced by the new file; what it pointed to, and the file behind a
// second hard link, keep their bytes.
TEST(ReplaceFile, LinksAreReplacedNeverWrittenThrough) {
    TempDir dir;
    fs::create_directory(dir / "OUTSIDE");
    write_file(dir / "OUTSIDE/T", "target");
    fs::create_symlink(dir / "OUTSIDE/T", dir / "SYM");
    fs::create_symlink(dir / "OUTSIDE/NONE", dir / "DANGLING");
    write_file(dir / "OUTSIDE/H", "hard");
    fs::create_hard_link(dir / "OUTSIDE/H", dir / "HARD");
    for (const char* name : {"SYM", "DANGLING", "HARD"}) {
        EXPECT_TRUE(replace_file((dir / name).string(), writes("new"))) << name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
        EXPECT_EQ(read_text(dir / name), "new") << name;
    }
    EXPECT_EQ(read_text(dir / "OUTSIDE/T"), "target");
    EXPECT_EQ(read_text(dir / "OUTSIDE/H"), "hard");
    EXPECT_EQ(list_dir(dir / "OUTSIDE"), (std::vector<std::string>{"H", "T"}));
}

TEST(ReplaceFile, ReplacedFileKeepsItsPermissionBits) {
    TempDir dir;
    for (const auto mode : {fs::perms::owner_read | fs::perms::owner_write,
                            fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read,
                            fs::perms::owner_read}) {
        write_file(dir / "F", "old");
        fs::permissions(dir / "F", mode);
        EXPECT_TRUE(replace_file((dir / "F").string(), writes("new")));
        EXPECT_EQ(mode_of(dir / "F"), mode);
        EXPECT_EQ(read_text(dir / "F"), "new");
        fs::remove(dir / "F");
    }
    // A new file gets what creating it would give under the umask.
    const mode_t mask = ::umask(022);
    EXPECT_TRUE(replace_file((dir / "N").string(), writes("n")));
    ::umask(mask);
    EXPECT_EQ(mode_of(dir / "N"), static_cast<fs::perms>(0644));
}

TEST(ReplaceFile, OwnerIsKeptWhereTheSystemAllows) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file away needs root";
    }
    TempDir dir;
    write_file(dir / "F", "old");
    ASSERT_EQ(::chown((dir / "F").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir / "F").c_str(), 04750), 0);
    EXPECT_TRUE(replace_file((dir / "F").string(), writes("new")));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "F").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 04750u);
}

// What a killed replacement leaves beside `target`: its new file, marked, that no live run
// holds (`held` keeps the lock of a run that still lives).
std::string leftover(const fs::path& target, ogt::platform::LockedTemp* held = nullptr) {
    std::string name;
    ogt::platform::LockedTemp temp;
    EXPECT_TRUE(ogt::replace::create_beside(target.string(), name, temp));
    EXPECT_TRUE(
        ogt::platform::write_all(temp.file, reinterpret_cast<const std::uint8_t*>("left"), 4));
    if (held != nullptr) {
        *held = std::move(temp);
    }
    return fs::path(name).filename().string();
}

bool keeps_marks(const fs::path& file) {
    char value[64];
    return ::getxattr(file.c_str(), "user.ogt.temp", value, sizeof value) > 0;
}

// The sweep before a write removes only what provably is a killed run's leftover: a file the
// replacement made, whose mark agrees with its name, that no live run holds. Any other file stays,
// whatever its name: a member extracted earlier, a copy, a file of another program.
TEST(ReplaceFile, OnlyLeftoversOfKilledRunsAreSwept) {
    TempDir dir;
    const std::string killed = leftover(dir / "OUT");
    if (!keeps_marks(dir / killed)) {
        GTEST_SKIP() << "the temporary directory's file system keeps no extended attributes";
    }
    ogt::platform::LockedTemp live;
    const std::string held = leftover(dir / "OUT", &live);
    // A replacement's file under a name not its own: the mark names another token.
    const std::string moved = leftover(dir / "OUT");
    const std::string renamed = "@@TMP@@.0123456789abcdef";
    fs::rename(dir / moved, dir / renamed);
    // The same file under a second name is not removed through either.
    const std::string linked = leftover(dir / "OUT");
    fs::create_hard_link(dir / linked, dir / "LINK");
    for (const char* name :
         {"@@TMP@@.fedcba9876543210", "@@TMP@@.4242.0", "@@TMP@@.17.3", "@@TMP@@.DAT", "KEEP"}) {
        write_file(dir / name, "a user's file");
    }
    std::vector<std::string> expected{held,
                                      renamed,
                                      linked,
                                      "@@TMP@@.fedcba9876543210",
                                      "@@TMP@@.4242.0",
                                      "@@TMP@@.17.3",
                                      "@@TMP@@.DAT",
                                      "KEEP",
                                      "LINK",
                                      "OUT"};
    std::sort(expected.begin(), expected.end());

    EXPECT_TRUE(replace_file((dir / "OUT").string(), writes("out")));
    EXPECT_EQ(list_dir(dir.path()), expected);
    // What the replacement renamed into place carries no mark of its own.
    EXPECT_FALSE(keeps_marks(dir / "OUT"));
}

} // namespace
