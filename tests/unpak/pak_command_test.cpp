// ORMPAK's own lines, and the guarantee: ORMUNPAK applied to what ORMPAK wrote gives back the
// original, byte for byte, run through both executables.
#include "lzss/lzss_encoder.hpp"
#include "tests/lzss/stream_builder.hpp"
#include "tests/support/test_support.hpp"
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

// ORMPAK prints the original size before the packed one, the reverse of unpacked_lines, so the
// argument order here follows the tool's own lines.
std::string packed_lines(const std::string& name, std::size_t size, std::size_t packed) {
    return std::string(PAK_BANNER) + "filename: " + name +
           "\nfilesize_original: " + std::to_string(size) +
           "\nfilesize_compress: " + std::to_string(packed) + "\ncomplete.\n";
}

std::string unpacked_lines(const std::string& name, std::size_t packed, std::size_t size) {
    return std::string(BANNER) + "filename: " + name +
           "\nfilesize_compress: " + std::to_string(packed) +
           "\nfilesize_original: " + std::to_string(size) + "\ncomplete.\n";
}

// Words and line ends, as in the music files' text.
Bytes text(std::size_t n, std::uint32_t seed) {
    static const char* const words[] = {"t120 ",   "o4 ",  "l8 ",  "cdef ", "g4 ", "r8 ",
                                        "[ceg]2 ", "v12 ", "the ", "loop ", "A ",  "B "};
    const Bytes r = random_bytes(n, seed);
    Bytes out;
    // Each pass adds a whole word of at least two bytes, so i stays below n and r[i % n] uses a
    // fresh random byte every time. With n = 0 the loop never runs, which also keeps the modulo
    // from dividing by zero.
    for (std::size_t i = 0; out.size() < n; ++i) {
        const std::string w = words[r[i % n] % 12];
        out.insert(out.end(), w.begin(), w.end());
        // A byte below 20 out of 256 ends the line, so roughly one word in thirteen is followed by
        // a line feed. The stride of 7 takes this choice from another byte than the word's own,
        // except where the two indices coincide.
        if (r[(i * 7) % n] < 20) {
            out.push_back('\n');
        }
    }
    // The last word can run past n; the cut gives exactly n bytes, which the size lines rely on.
    out.resize(n);
    return out;
}

// Packs `plain` with ORMPAK, checks its lines and bytes, then unpacks it with ORMUNPAK.
void round_trip(const TempDir& dir, const std::string& label, const Bytes& plain) {
    SCOPED_TRACE(label);
    write_file(dir / "M.DAT", plain);
    // The tool runs inside the temporary directory, so the bare name both finds the file and
    // appears unchanged in the filename line.
    const RunResult packed = run_tool(PAK, {"M.DAT"}, in_dir(dir.path()));
    // ORMUNPAK replaces this same file further down, so the packed bytes have to be read before it
    // runs.
    const Bytes stream = read_file(dir / "M.DAT");
    EXPECT_EQ(packed.out, packed_lines("M.DAT", plain.size(), stream.size()));
    EXPECT_EQ(packed.exit_code, EXIT_COMPLETE);
    EXPECT_TRUE(stream == lzss_encode(plain, packer_options())); // what the library writes
    const RunResult unpacked = run_tool(UNPAK, {"M.DAT"}, in_dir(dir.path()));
    EXPECT_EQ(unpacked.out, unpacked_lines("M.DAT", stream.size(), plain.size()));
    EXPECT_EQ(unpacked.exit_code, EXIT_COMPLETE);
    EXPECT_TRUE(read_file(dir / "M.DAT") == plain);
    // The directory must hold nothing but the data file, so a temporary file left behind by either
    // tool fails here.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"M.DAT"});
}

TEST(Ormpak, UnpackingWhatItPackedGivesBackTheOriginal) {
    Bytes repeated;
    for (int i = 0; i < 70000; ++i) {
        // The literal has 17 letters, so i % 17 never reaches its closing NUL. The data repeats at
        // distance 17.
        repeated.push_back(static_cast<std::uint8_t>("abcdefghijklmnopq"[i % 17]));
    }
    Bytes crlf = text(50000, 4); // every byte value the console might translate
    for (std::size_t i = 0; i < crlf.size(); i += 97) {
        // Since 97 % 3 is 1, the three values take turns: position 0 gets 0x0D, 97 gets 0x0A, 194
        // gets 0x1A, 291 gets 0x0D again.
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
    // All cases share one directory and one file name; round_trip writes the file afresh, so
    // nothing of the case before carries over.
    for (const auto& c : cases) {
        round_trip(dir, c.label, c.plain);
    }
}

TEST(Ormpak, FilesLargerThanSixteenMebibytesRoundTrip) {
    // Text and noise in turn: sizes and positions far past 16 and 24 bits.
    Bytes plain = text((17U << 20) + 4321, 7);
    const Bytes noise = random_bytes(1 << 16, 8);
    // Noise lands at 0, 5, 10 and 15 MiB. The bound keeps a whole 64 KiB block inside plain, so
    // the copy cannot run past its end.
    for (std::size_t at = 0; at + noise.size() < plain.size(); at += 5 << 20) {
        std::copy(noise.begin(), noise.end(), plain.begin() + static_cast<std::ptrdiff_t>(at));
    }
    TempDir dir;
    round_trip(dir, "17 MiB", plain);
}

TEST(Ormpak, InProcessRunMatchesTheConsoleLines) {
    TempDir dir;
    write_file(dir / "A.DAT", Bytes(18, 0)); // one reference into the initial zero ring
    const fs::path before = fs::current_path();
    fs::current_path(dir.path()); // the temporary file is relative to the current directory
    std::ostringstream out;
    const int status = run_ormpak({"A.DAT"}, out);
    // The packed bytes are taken here because run_ormunpak replaces A.DAT with the decoded ones.
    const Bytes packed = read_file(dir / "A.DAT");
    std::ostringstream back;
    const int unpacked = run_ormunpak({"A.DAT"}, back);
    std::ostringstream usage;
    const int no_argument = run_ormpak({}, usage);
    // The current directory belongs to the whole process, so it is put back before the checks and
    // later tests do not inherit it.
    fs::current_path(before);
    EXPECT_EQ(status, EXIT_COMPLETE);
    EXPECT_EQ(out.str(), packed_lines("A.DAT", 18, 3));
    EXPECT_EQ(packed.size(), 3U);
    EXPECT_EQ(unpacked, EXIT_COMPLETE);
    EXPECT_EQ(back.str(), unpacked_lines("A.DAT", 3, 18));
    EXPECT_EQ(read_file(dir / "A.DAT"), Bytes(18, 0));
    EXPECT_EQ(no_argument, EXIT_USAGE);
    EXPECT_EQ(usage.str(), std::string(PAK_BANNER) + "usage: ORMPAK <filename>\n");
}

} // namespace
