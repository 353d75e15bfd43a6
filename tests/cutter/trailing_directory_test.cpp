/*
 * Tests the decoding functions directly on byte buffers, without files or the tool. They follow
 * the order in which a directory is read: the header gives the offset, the offset and the
 * archive's length give the number of entries, and each entry gives a name, which decides on
 * selection, and then a size and a data offset. Bad input must raise FormatError, except that an
 * offset at or past the end simply counts no entries. Short entries are made by passing only the
 * first bytes of a whole one.
 */
#include "cutter/trailing_directory.hpp"
#include "tests/cutter/archive_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ogt::cutter;
using ogt::test::Bytes;
using ogt::test::make_entry;

Bytes header_of(std::uint32_t value) {
    Bytes h(HEADER_SIZE);
    ogt::test::put_le32(h, 0, value);
    return h;
}

// All 31-bit values come back unchanged, even those far beyond any real archive, because comparing
// the offset with the length is left to entry_count.
TEST(DirectoryOffset, TopBitSetIsOutOfRange) {
    struct Case {
        std::uint32_t stored;
        bool accepted;
    };
    const Case cases[] = {
        {0, true},          {4, true},           {0x12345678, true},
        {0x7FFFFFFF, true}, {0x80000000, false}, {0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_EQ(decode_directory_offset(header_of(c.stored)), c.stored) << c.stored;
        } else {
            EXPECT_THROW(decode_directory_offset(header_of(c.stored)), FormatError) << c.stored;
        }
    }
    // Little-endian: the least significant byte comes first.
    EXPECT_EQ(decode_directory_offset(Bytes{0x01, 0x02, 0x03, 0x04}), 0x04030201U);
    // Three bytes cannot hold the field, and the missing one must not be taken as zero.
    EXPECT_THROW(decode_directory_offset(Bytes{0x10, 0, 0}), FormatError);
}

// The count is (length - offset + 13) / 27 rounded down, and 0 when the offset is past the end.
// That case needs its own rule: with length 4 and offset 0x7FFFFFFF the bare formula would give a
// large negative number. In the last row the LL suffix keeps 0x7FFFFFFF + 13 from overflowing int.
TEST(EntryCount, RoundsToTheNearestWholeEntry) {
    struct Case {
        std::int64_t length;
        std::uint32_t directory_offset;
        std::int64_t count;
    };
    const Case cases[] = {
        {4, 4, 0},          // offset equal to the length
        {4, 5, 0},          // offset beyond the end
        {4, 0x7FFFFFFF, 0}, // far beyond
        {17, 4, 0},         // 13 bytes: ignored
        {18, 4, 1},         // 14 bytes: one short entry
        {31, 4, 1},         // one whole entry
        {44, 4, 1},         // remainder 13 ignored
        {45, 4, 2},         // remainder 14 counts
        {139, 4, 5},        // 135 bytes
        {152, 4, 5},        // 148 bytes
        {153, 4, 6},        // 149 bytes
        {27, 0, 1},         // directory overlapping the header
        {0x7FFFFFFF, 0, (0x7FFFFFFFLL + 13) / 27},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(entry_count(c.length, c.directory_offset), c.count)
            << c.length << " - " << c.directory_offset;
    }
}

TEST(MemberName, BytesBeforeTheFirstNul) {
    EXPECT_EQ(decode_member_name(make_entry("SONG.MLO", 1, 1)), "SONG.MLO");
    EXPECT_EQ(decode_member_name(make_entry("song.mlo", 1, 1)), "song.mlo");
    EXPECT_EQ(decode_member_name(make_entry("", 1, 1)), "");
    // Twelve characters are the longest valid name, as the 13-byte field must also hold the NUL.
    EXPECT_EQ(decode_member_name(make_entry("ABCDEFGH.MLO", 1, 1)), "ABCDEFGH.MLO");
    // The length of 9 is passed because a plain literal would end at the NUL inside it. The MLO
    // behind that NUL does not belong to the name, so it cannot select the entry.
    EXPECT_EQ(decode_member_name(make_entry(std::string("AB\0CD.MLO", 9), 1, 1)), "AB");
    EXPECT_EQ(decode_member_name(make_entry("a b\x93\xFA.MLO", 1, 1)), "a b\x93\xFA.MLO");
    // The bytes around the name field are no part of it.
    EXPECT_EQ(decode_member_name(make_entry("X.MLO", 0xFFFFFFFF, 0xFFFFFFFF, 0xEE)), "X.MLO");
}

// Thirteen characters fill the field and leave no room for the NUL; reading on would take in bytes
// of the next field.
TEST(MemberName, FieldWithoutNulOrCutShortIsMalformed) {
    EXPECT_THROW(decode_member_name(make_entry("ABCDEFGHI.MLO", 1, 1)), FormatError);
    EXPECT_THROW(decode_member_name(make_entry("ABCDEFGHI.DAT", 1, 1)), FormatError);
    // The short last entry: the name field ends at entry byte 22.
    const Bytes whole = make_entry("A.MLO", 1, 1);
    // With 21 bytes the NUL after A.MLO is already there, yet the entry is refused: the whole
    // field must be present, not just the name.
    for (const std::size_t in_file : {14, 21}) {
        EXPECT_THROW(decode_member_name(std::span(whole).first(in_file)), FormatError) << in_file;
    }
    EXPECT_EQ(decode_member_name(std::span(whole).first(22)), "A.MLO");
}

// Names of fewer than three characters must give false without reading before their start. The
// byte 0xCC is the letter L with its top bit set, so a comparison that ignores case by masking
// bits too freely would accept it.
TEST(Selection, LastThreeCharactersAreMloInAnyCase) {
    struct Case {
        const char* name;
        bool selected;
    };
    const Case cases[] = {
        {"SONG.MLO", true}, {"song.mlo", true},  {"XMLO", true},      {"MLO", true},
        {"a.MlO", true},    {"MLO.DAT", false},  {"SONG.ML", false},  {"", false},
        {"LO", false},      {"O", false},        {"MLO ", false},     {"SONG.MLO.", false},
        {"M\xCCO", false},  {"SONG.NLO", false}, {"SONG.MLP", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(selects_member(c.name), c.selected) << c.name;
    }
}

// The two limits differ by one: a size may be 2^31 - 1, but a data offset only 2^31 - 2. The third
// row tells them apart.
TEST(MemberFields, LimitsOnSizeAndDataOffset) {
    struct Case {
        std::uint32_t stored;
        bool size_ok;
        bool offset_ok;
    };
    const Case cases[] = {
        {0, true, true},
        {0x7FFFFFFE, true, true},
        {0x7FFFFFFF, true, false},
        {0x80000000, false, false},
        {0xFFFFFFFF, false, false},
    };
    for (const Case& c : cases) {
        // The other field is 0, which is valid for both, so a failure can come only from the value
        // under test.
        const Bytes as_size = make_entry("A.MLO", c.stored, 0);
        const Bytes as_offset = make_entry("A.MLO", 0, c.stored);
        if (c.size_ok) {
            EXPECT_EQ(decode_member_size(as_size), c.stored) << c.stored;
        } else {
            EXPECT_THROW(decode_member_size(as_size), FormatError) << c.stored;
        }
        if (c.offset_ok) {
            EXPECT_EQ(decode_data_offset(as_offset), c.stored) << c.stored;
        } else {
            EXPECT_THROW(decode_data_offset(as_offset), FormatError) << c.stored;
        }
    }
    // Each field is read at its own position, least significant byte first.
    const Bytes e = make_entry("A.MLO", 0x01020304, 0x05060708, 0xEE);
    EXPECT_EQ(decode_member_size(e), 0x01020304U);
    EXPECT_EQ(decode_data_offset(e), 0x05060708U);
}

// The size lies in front of the name and can be read from 22 bytes. The data offset fills the last
// four of the 27, so 26 bytes hold three of them, and that must raise an error instead of giving a
// value made from a partial field.
TEST(MemberFields, DataOffsetBeyondAShortEntryIsNotInvented) {
    const Bytes whole = make_entry("A.MLO", 9, 4);
    for (const std::size_t in_file : {22, 26}) {
        const auto entry = std::span(whole).first(in_file);
        EXPECT_EQ(decode_member_size(entry), 9U) << in_file;
        EXPECT_THROW(decode_data_offset(entry), FormatError) << in_file;
    }
}

} // namespace
