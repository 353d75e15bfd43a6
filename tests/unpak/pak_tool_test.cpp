// ORMPAK's own lines, and the guarantee: ORMUNPAK applied to what ORMPAK wrote gives back the
// original, byte for byte, run through both executables.
#include "lzss/lzss_encoder.hpp"
#include "tests/lzss/stream_builder.hpp"
#include "tests/support/test_support.hpp"
#include "tests/unpak/command_support.hpp"
#include "unpak/pak_command.hpp"
#include "unpak/unpak_command.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace ogt::test;
using namespace ogt::unpak;
using ogt::lzss::lzss_encode;
using ogt::lzss::packer_options;
namespace fs = std::filesystem;

const fs::path PAK = fs::path(OGT_BIN_DIR) / "ORMPAK";
const fs::path UNPAK = fs::path(OGT_BIN_DIR) / "ORMUNPAK";

// Words and line ends, as in the music files' text.
Bytes text(std::size_t n, std::uint32_t seed) {
    return word_text(n, seed,
                     {"t120 ", "o4 ", "l8 ", "cdef ", "g4 ", "r8 ", "[ceg]2 ", "v12 ", "the ",
                      "loop ", "A ", "B "},
                     20);
}

// Packs `plain` with ORMPAK, checks its lines and bytes, then unpacks it with ORMUNPAK.
void round_trip(const TempDir& dir, const std::string& label, const Bytes& plain) {
    SCOPED_TRACE(label);
    write_file(dir / "M.DAT", plain);
    const RunResult packed = run_tool(PAK, {"M.DAT"}, in_dir(dir.path()));
    const Bytes stream = read_file(dir / "M.DAT");
    EXPECT_EQ(packed.out, pak_lines("M.DAT", plain.size(), stream.size()));
    EXPECT_EQ(packed.exit_code, EXIT_COMPLETE);
    EXPECT_TRUE(stream == lzss_encode(plain, packer_options())); // what the library writes
    const RunResult unpacked = run_tool(UNPAK, {"M.DAT"}, in_dir(dir.path()));
    EXPECT_EQ(unpacked.out, unpak_lines("M.DAT", stream.size(), plain.size()));
    EXPECT_EQ(unpacked.exit_code, EXIT_COMPLETE);
    EXPECT_TRUE(read_file(dir / "M.DAT") == plain);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"M.DAT"});
}

TEST(Ormpak, UnpackingWhatItPackedGivesBackTheOriginal) {
    Bytes repeated;
    for (int i = 0; i < 70000; ++i) {
        repeated.push_back(static_cast<std::uint8_t>("abcdefghijklmnopq"[i % 17]));
    }
    Bytes crlf = text(50000, 4); // every byte value the console might translate
    for (std::size_t i = 0; i < crlf.size(); i += 97) {
        crlf[i] = static_cast<std::uint8_t>(i % 3 == 0 ? 0x0D : i % 3 == 1 ? 0x0A : 0x1A);
    }
    const struct {
        const char* label;
        Bytes plain;
    } cases[] = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"one zero byte", {0}},
        {"random", random_bytes(300000, 1)},
        {"zeros", Bytes(200000, 0)},
        {"period 17", repeated},
        {"text", text(400000, 2)},
        {"text with CR, LF and EOF bytes", crlf},
    };
    TempDir dir;
    for (const auto& c : cases) {
        round_trip(dir, c.label, c.plain);
    }
}

TEST(Ormpak, FilesLargerThanSixteenMebibytesRoundTrip) {
    // Text and noise in turn: sizes and positions far past 16 and 24 bits.
    Bytes plain = text((17U << 20) + 4321, 7);
    const Bytes noise = random_bytes(1 << 16, 8);
    for (std::size_t at = 0; at + noise.size() < plain.size(); at += 5 << 20) {
        std::copy(noise.begin(), noise.end(), plain.begin() + static_cast<std::ptrdiff_t>(at));
    }
    TempDir dir;
    round_trip(dir, "17 MiB", plain);
}

} // namespace
