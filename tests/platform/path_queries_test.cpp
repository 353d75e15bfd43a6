// The path questions ogt asks of the platform: what a name finally is, a file's size, the path
// with its links followed, whether a path lies inside a folder, and making a directory.
#include "platform/files.hpp"
#include "platform/native_path.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

using namespace ogt::platform;
namespace fs = std::filesystem;

// Two of the tests build real entries in a temporary directory and compare the platform's answers
// with what was built; the containment test between them passes plain strings for paths that need
// not exist. An empty optional means "no answer" from the size and canonical path queries, but
// success from create_directories.
TEST(PathQueries, WhatANameFinallyIs) {
    ogt::test::TempDir dir;
    ogt::test::write_file(dir / "file", std::string("12345"));
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "file", dir / "to-file");
    fs::create_symlink(dir / "sub", dir / "to-sub");
    // "gone" is never created, so this link dangles and must count as missing, though the link
    // itself exists.
    fs::create_symlink(dir / "gone", dir / "broken");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        PathKind kind;
        // Empty where the loop asks for no size.
        std::optional<std::uint64_t> size;
    };
    for (const Case& c :
         {Case{"file", PathKind::regular, 5}, Case{"sub", PathKind::directory, {}},
          Case{"to-file", PathKind::regular, 5}, Case{"to-sub", PathKind::directory, {}},
          Case{"broken", PathKind::missing, {}}, Case{"missing", PathKind::missing, {}},
          Case{"fifo", PathKind::special, {}}}) {
        const std::string path = path_bytes(dir / c.name);
        EXPECT_EQ(followed_kind(path), c.kind) << c.name;
        if (c.size) {
            EXPECT_EQ(file_size(path), c.size) << c.name;
        }
    }
    // A missing file gives no size, which keeps it distinct from an empty file's 0.
    EXPECT_EQ(file_size(path_bytes(dir / "missing")), std::nullopt);
    // The temporary directory may itself lie behind a link, so expected paths start from its
    // canonical form.
    const std::string real = path_bytes(fs::canonical(dir.path()));
    EXPECT_EQ(canonical_path(path_bytes(dir / "to-sub")), real + "/sub");
    EXPECT_EQ(canonical_path(path_bytes(dir / "sub" / ".." / "file")), real + "/file");
    EXPECT_EQ(canonical_path(path_bytes(dir / "broken")), std::nullopt);
}

TEST(PathQueries, InsideAFolderNameByName) {
    struct Case {
        const char* root;
        const char* path;
        bool inside;
    };
    // A shared prefix is not enough: "/game2/a.dat" starts with "/game", but the next byte is "2",
    // not a separator. Roots "/" and "/game/" already end in one.
    for (const Case& c : {Case{"/game", "/game", true}, Case{"/game", "/game/a/b.dat", true},
                          Case{"/game", "/game2/a.dat", false}, Case{"/game", "/gam", false},
                          Case{"/game/x", "/game", false}, Case{"/", "/anything/at/all", true},
                          Case{"/game/", "/game/a.dat", true}}) {
        EXPECT_EQ(path_within(c.root, c.path), c.inside) << c.root << " " << c.path;
    }
}

TEST(PathQueries, DirectoriesMadeWithThoseAbove) {
    ogt::test::TempDir dir;
    EXPECT_EQ(create_directories(path_bytes(dir / "a" / "b" / "c")), std::nullopt);
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b" / "c"));
    EXPECT_EQ(create_directories(path_bytes(dir / "a" / "b")), std::nullopt) << "already there";
    ogt::test::write_file(dir / "file", std::string("x"));
    // A regular file stands where a parent directory is needed, so an error must come back.
    EXPECT_NE(create_directories(path_bytes(dir / "file" / "d")), std::nullopt);
}

} // namespace
