/*
 * Checks that parse_mlo splits a score file into its parts by a table of four-byte length fields,
 * and that it throws MloReadError when the file is too short for them. Files come either from
 * make_mlo, which derives the table from the parts, or from table_of, which lets a test state
 * lengths freely. Parsed parts are views into the file's bytes, so texts_of copies them into
 * strings for comparison, and the buffer must outlive any score that is still read.
 */
#include "score/mlo.hpp"
#include "tests/score/mlo_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ogt::score;
using namespace ogt::test;

// Lays the raw fields end to end with no check against the part bytes, so a test can claim lengths
// the file does not hold.
Bytes table_of(std::initializer_list<std::array<std::uint8_t, 4>> fields) {
    Bytes out;
    for (const auto& f : fields) {
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

TEST(MloReader, LengthFieldIgnoresByteZero) {
    struct Case {
        std::array<std::uint8_t, 4> field;
        std::uint32_t length;
    };
    // Bytes 1 to 3 form a big-endian number: 00 01 2C is 1 * 256 + 44 = 300. The largest length is
    // therefore 0xFFFFFF, whatever byte 0 holds.
    const Case cases[] = {
        {{0x00, 0x00, 0x01, 0x2C}, 300},      {{0xFF, 0x00, 0x00, 0x05}, 5},
        {{0x00, 0xFF, 0xFF, 0xFF}, 0xFFFFFF}, {{0x7F, 0xFF, 0xFF, 0xFF}, 0xFFFFFF},
        {{0x12, 0x01, 0x02, 0x03}, 0x010203}, {{0xFF, 0x00, 0x00, 0x00}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(part_length(c.field), c.length) << int(c.field[0]) << " " << int(c.field[3]);
    }
}

TEST(MloReader, OneLetterPartsAndTrailingBytesChangeNothing) {
    Bytes file = table_of({{0, 0, 0, 1},
                           {0, 0, 0, 1},
                           {0, 0, 0, 1},
                           {0, 0, 0, 1},
                           {0, 0, 0, 1},
                           {0, 0, 0, 1},
                           {0, 0, 0, 1},
                           {0, 0, 0, 1}});
    for (std::uint8_t b = 0x41; b <= 0x48; ++b) {
        file.push_back(b);
    }
    const PartTexts expected = {"A", "B", "C", "D", "E", "F", "G", "H"};
    EXPECT_EQ(texts_of(parse_mlo(file)), expected);
    // The length comes from the table alone: 32 bytes of table plus eight parts of one byte give
    // 40.
    EXPECT_EQ(score_length(std::span<const std::uint8_t, LENGTH_TABLE_SIZE>(file.data(), 32)),
              file.size());

    // Bytes behind the eighth part belong to no part.
    Bytes with_trailer = file;
    with_trailer.resize(file.size() + 100, 0xEE);
    const MloScore score = parse_mlo(with_trailer);
    EXPECT_EQ(texts_of(score), expected);
    // The eighth part is the byte at offset 39, so one past it is offset 40, where the trailer
    // starts. Comparing addresses also proves that the part is a view into the buffer and no copy.
    EXPECT_EQ(score.part_texts[7].data() + 1,
              reinterpret_cast<const char*>(with_trailer.data()) + file.size());
}

TEST(MloReader, NonzeroByteZeroReadsTheSameParts) {
    const PartTexts parts = {"ab", "", "c d", std::string(300, 'x'), "", "", "", "zz"};
    // The temporary file lives until the end of the full expression, long enough for texts_of to
    // copy the views.
    EXPECT_EQ(texts_of(parse_mlo(make_mlo(parts, "", 0xFF))), parts);
    EXPECT_EQ(texts_of(parse_mlo(make_mlo(parts, "", 0x80))), parts);
}

TEST(MloReader, PartBytesAreKeptExactly) {
    std::string all_bytes;
    for (int b = 0; b < 256; ++b) {
        all_bytes += static_cast<char>(b);
    }
    // Explicit lengths keep the NUL bytes, at which a plain literal would end.
    const PartTexts parts = {std::string("l8\r\ncde\r\n", 9),
                             std::string("a\0b\0", 4),
                             all_bytes,
                             "\x83\x41\x82\x62",
                             " lead ",
                             "",
                             "\t",
                             std::string(1, '\0')};
    EXPECT_EQ(texts_of(parse_mlo(make_mlo(parts, "junk"))), parts);
}

TEST(MloReader, LargestPartIsReadWhole) {
    PartTexts parts;
    // The table can express no longer part, as all three length bytes are 0xFF. The short eighth
    // part shows that the offset behind it is still right.
    parts[0].assign(MAX_PART_LENGTH, 'c');
    parts[0][MAX_PART_LENGTH - 1] = 'Z';
    parts[7] = "end";
    const Bytes file = make_mlo(parts);
    EXPECT_EQ(file[1], 0xFF);
    EXPECT_EQ(file[2], 0xFF);
    EXPECT_EQ(file[3], 0xFF);
    const MloScore score = parse_mlo(file);
    EXPECT_EQ(score.part_texts[0].size(), MAX_PART_LENGTH);
    EXPECT_EQ(score.part_texts[0].back(), 'Z');
    EXPECT_EQ(score.part_texts[7], "end");
}

TEST(MloReader, FileShorterThanTableOrPartsFails) {
    const PartTexts parts = {"one", "", "three", "", "", "", "", std::string(70000, 'g')};
    const Bytes full = make_mlo(parts);
    // The uncut file must parse, or the failures below would prove nothing about the cuts.
    ASSERT_NO_THROW(parse_mlo(full));
    // Every cut: inside the table, inside the first part, between parts, deep in the last part, one
    // byte short.
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{32}, std::size_t{34},
          std::size_t{35}, std::size_t{39}, std::size_t{100}, full.size() - 1}) {
        // The parts start at offset 32 and the last one at 32 + 3 + 5 = 40, so size 34 cuts "one",
        // 39 cuts "three" and 100 leaves 60 of the 70000 last bytes.
        const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        EXPECT_THROW(parse_mlo(cut), MloReadError) << size;
    }
    // An empty table with no parts at all is a whole score.
    EXPECT_EQ(texts_of(parse_mlo(Bytes(LENGTH_TABLE_SIZE, 0))), PartTexts{});
}

TEST(MloReader, HugeLengthsOverATinyFileFail) {
    // The fields claim 8 * 16777215 = 134217720 bytes while only 1000 follow the table, so even
    // the first part runs past the end.
    Bytes file = table_of({{0, 0xFF, 0xFF, 0xFF},
                           {0, 0xFF, 0xFF, 0xFF},
                           {0, 0xFF, 0xFF, 0xFF},
                           {0, 0xFF, 0xFF, 0xFF},
                           {0, 0xFF, 0xFF, 0xFF},
                           {0, 0xFF, 0xFF, 0xFF},
                           {0, 0xFF, 0xFF, 0xFF},
                           {0, 0xFF, 0xFF, 0xFF}});
    file.resize(file.size() + 1000, 'a');
    EXPECT_THROW(parse_mlo(file), MloReadError);
}

} // namespace
