// The converter's platform pieces: the console line writer and the existence test.
#include "platform/platform.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace ogt::test;
namespace fs = std::filesystem;

TEST(SystemConsole, WritesEachLineWithCrLf) {
    TempDir dir;
    const fs::path capture = dir / "stdout.bin";
    // Text still buffered in stdout would otherwise be flushed later, into the capture file, and
    // spoil the comparison.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    // The lines have to reach descriptor 1 before it is pointed back to the saved one, or they
    // would be missing from the capture.
    auto& console = ogt::platform::system_console();
    console.write_line("PELXLATE [INPUT FILE] [OUT FILE]");
    console.write_line("コンバート完了！");
    console.write_line("");
    // The explicit length of 3 carries the zero byte through; built from the bare literal, the
    // view would end after "a".
    console.write_line(std::string_view("a\0b", 3));
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    static constexpr char expected[] =
        "PELXLATE [INPUT FILE] [OUT FILE]\r\n"
        "\xE3\x82\xB3\xE3\x83\xB3\xE3\x83\x90\xE3\x83\xBC\xE3\x83\x88"
        "\xE5\xAE\x8C\xE4\xBA\x86\xEF\xBC\x81\r\n"
        "\r\n"
        "a\0b\r\n";
    // sizeof counts the literal's closing zero byte, hence the - 1; a length found by searching
    // for a zero would stop inside the last line.
    EXPECT_EQ(read_text(capture), std::string(expected, sizeof expected - 1));
}

TEST(IsOrdinaryFile, OnlyRegularFilesAndLinksToThem) {
    TempDir dir;
    write_file(dir / "FILE.MLO", "x");
    write_file(dir / "EMPTY.MLO", "");
    write_file(dir / ".HIDDEN.MLO", "x");
    fs::create_directory(dir / "DIR");
    fs::create_symlink(dir / "FILE.MLO", dir / "LINK_FILE");
    fs::create_symlink(dir / "DIR", dir / "LINK_DIR");
    // GONE is never created, so this link has no target; the plain path GONE is checked below as
    // well.
    fs::create_symlink(dir / "GONE", dir / "LINK_DANGLING");
    struct Case {
        std::string path;
        bool ordinary;
    };
    const Case cases[] = {
        {(dir / "FILE.MLO").string(), true},
        {(dir / "EMPTY.MLO").string(), true},
        {(dir / ".HIDDEN.MLO").string(), true},
        {(dir / "LINK_FILE").string(), true},
        {(dir / "DIR").string(), false},
        {(dir / "LINK_DIR").string(), false},
        {(dir / "LINK_DANGLING").string(), false},
        {(dir / "GONE").string(), false},
        {"", false},
        {"/dev/null", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ogt::platform::is_ordinary_file(c.path), c.ordinary) << c.path;
    }
}

} // namespace
