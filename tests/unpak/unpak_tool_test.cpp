// ORMUNPAK as a real executable: the packed file replaced by its decoded bytes, or left.
#include "lzss/lzss_encoder.hpp"
#include "tests/lzss/stream_builder.hpp"
#include "tests/support/test_support.hpp"
#include "tests/unpak/command_support.hpp"
#include "unpak/unpak_command.hpp"

#include <gtest/gtest.h>
#include <sstream>

namespace {

using namespace ogt::test;
using namespace ogt::unpak;
using ogt::lzss::lzss_encode;
namespace fs = std::filesystem;

const fs::path EXE = fs::path(OGT_BIN_DIR) / "ORMUNPAK";

// A packed file and its decoded form.
struct Sample {
    Bytes plain;
    Bytes packed;
};

// Builds n plain bytes and packs them with the encoder's default options, so the expected packed
// size comes from the library rather than from a stored number.
Sample sample(std::size_t n, std::uint32_t seed) {
    Bytes plain = random_bytes(n, seed);
    for (std::size_t i = 0; i < n; ++i) {
        // Four letters only: a random byte of 7 gives 7 % 4 = 3, hence 'd'.
        plain[i] = static_cast<std::uint8_t>('a' + plain[i] % 4); // compressible
    }
    Bytes packed = lzss_encode(plain);
    return {std::move(plain), std::move(packed)};
}

class Ormunpak : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args) const {
        return run_tool(EXE, args, in_dir(dir.path()));
    }
    TempDir dir;
};

TEST_F(Ormunpak, WorkedStreamIsReplacedByItsDecodedBytes) {
    write_file(dir / "A.DAT", WORKED);
    write_file(dir / "B.DAT", WORKED);
    const RunResult r = run({"A.DAT", "B.DAT"}); // only the first argument counts
    EXPECT_EQ(r.out, unpak_lines("A.DAT", 4, 6));
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "A.DAT"), Bytes(6, 0x41));
    // The second file still holds its packed bytes, which shows that the extra argument was not
    // processed.
    EXPECT_EQ(read_file(dir / "B.DAT"), WORKED);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.DAT", "B.DAT"}));
}

TEST_F(Ormunpak, EmptyFileAndStreamsEndingOnAFlagByte) {
    struct Case {
        Bytes packed;
        Bytes decoded;
    };
    // The flag byte 0xFF announces eight literals, so these nine bytes decode to 1 through 8. The
    // tenth byte added below is a flag byte with no item after it and must decode to nothing, just
    // like the lone 0x00.
    Bytes nine = {0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    Bytes ten = nine;
    ten.push_back(0x00);
    const Case cases[] = {
        {{}, {}}, {{0x00}, {}}, {nine, {1, 2, 3, 4, 5, 6, 7, 8}}, {ten, {1, 2, 3, 4, 5, 6, 7, 8}}};
    for (const Case& c : cases) {
        write_file(dir / "P.DAT", c.packed);
        const RunResult r = run({"P.DAT"});
        EXPECT_EQ(r.out, unpak_lines("P.DAT", c.packed.size(), c.decoded.size()));
        EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
        EXPECT_EQ(read_file(dir / "P.DAT"), c.decoded);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"P.DAT"});
    }
}

TEST_F(Ormunpak, LargeFileCountsPastSixteenBits) {
    // 20 MiB is 20971520 bytes, so a count kept in 16 bits would print a different number.
    const Sample s = sample(20U << 20, 2);
    write_file(dir / "BIG.DAT", s.packed);
    const RunResult r = run({"BIG.DAT"});
    EXPECT_EQ(r.out, unpak_lines("BIG.DAT", s.packed.size(), 20U << 20));
    EXPECT_TRUE(read_file(dir / "BIG.DAT") == s.plain);
}

TEST_F(Ormunpak, DamagedStreamLeavesThePackedFile) {
    // Both streams end inside a two-byte reference. In the first, flag 0x00 calls for a reference
    // and one byte follows; in the second, the low bit of 0x01 takes 0x41 as a literal, and the
    // next, clear bit finds only 0xEE.
    const Bytes damaged[] = {{0x00, 0x00}, {0x01, 0x41, 0xEE}};
    for (const Bytes& packed : damaged) {
        write_file(dir / "D.DAT", packed);
        const RunResult r = run({"D.DAT"});
        const std::string head = unpak_header("D.DAT", packed.size());
        // This has to be an ASSERT: the substr below throws when the output is shorter than the
        // head.
        ASSERT_TRUE(r.out.starts_with(head)) << r.out;
        const std::string tail = r.out.substr(head.size());
        EXPECT_TRUE(tail.starts_with("error: ")) << tail;
        EXPECT_EQ(tail.find('\n'), tail.size() - 1) << tail; // one line, the last
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
        // A failed decode must leave the packed bytes untouched, since they are the only copy.
        EXPECT_EQ(read_file(dir / "D.DAT"), packed);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"D.DAT"});
    }
}

} // namespace
