#include "slot/slot.hpp"
#include "tests/slot/slot_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ogt::slot;
using ogt::test::Bytes;
using ogt::test::make_slot;

} // namespace

namespace ogt::slot {
void PrintTo(const SlotLayout& layout, std::ostream* os) {
    *os << layout.slot_size << "-byte slots";
}
} // namespace ogt::slot

namespace {

class DecodeSlotBothLayouts : public ::testing::TestWithParam<SlotLayout> {};

TEST_P(DecodeSlotBothLayouts, StatusBytesSkipAndEnd) {
    const SlotLayout layout = GetParam();
    EXPECT_EQ(decode_slot(layout, make_slot(layout,
                                            "\xFF"
                                            "ABC",
                                            10, 10))
                  .kind,
              SlotKind::skip);
    EXPECT_EQ(decode_slot(layout, make_slot(layout, "", 10, 10)).kind, SlotKind::end);
}

TEST_P(DecodeSlotBothLayouts, MemberFieldsAndDerivedValues) {
    const SlotLayout layout = GetParam();
    struct Case {
        std::uint16_t size, offset;
        std::uint32_t length, end;
    };
    const Case cases[] = {
        {0x0100, 0x0100, 255, 0x01FF},           // the worked TITLE.PIC line
        {1, 0x1234, 0, 0x1234},                  // empty member: end equals offset
        {65535, 0xFFFF, 65534, 0xFFFF + 0xFFFE}, // end offset beyond 16 bits
        {0, 0x0010, 0xFFFFFFFFU, 0x000F},        // size 0 wraps modulo 2^32
        {0, 0, 0xFFFFFFFFU, 0xFFFFFFFFU},
    };
    for (const Case& c : cases) {
        const SlotOutcome o = decode_slot(layout, make_slot(layout, "TITLE.PIC", c.size, c.offset));
        ASSERT_EQ(o.kind, SlotKind::member);
        EXPECT_EQ(o.member.member_name, "TITLE.PIC");
        EXPECT_EQ(o.member.member_offset, c.offset);
        EXPECT_EQ(o.member.member_length, c.length) << c.size;
        EXPECT_EQ(o.member.end_offset, c.end) << c.size;
    }
}

TEST_P(DecodeSlotBothLayouts, NameRunsToFirstZeroOrFillsTwelveBytes) {
    const SlotLayout layout = GetParam();
    EXPECT_EQ(decode_slot(layout, make_slot(layout, "LONGNAME.EXT", 2, 0)).member.member_name,
              "LONGNAME.EXT");
    // Bytes are kept as stored: blanks, case and high bytes included.
    Bytes e = make_slot(layout, "a b\x93\xFA", 2, 0);
    EXPECT_EQ(decode_slot(layout, e).member.member_name, "a b\x93\xFA");
    // Bytes after the first zero are not part of the name.
    e = make_slot(layout, std::string("AB\0CD", 5), 2, 0);
    EXPECT_EQ(decode_slot(layout, e).member.member_name, "AB");
}

TEST_P(DecodeSlotBothLayouts, BytesThatAreNotReadChangeNothing) {
    const SlotLayout layout = GetParam();
    const SlotOutcome plain = decode_slot(layout, make_slot(layout, "A.DAT", 0x1234, 0x5678, 0));
    const SlotOutcome noisy = decode_slot(layout, make_slot(layout, "A.DAT", 0x1234, 0x5678, 0xEE));
    EXPECT_EQ(noisy.member.member_name, plain.member.member_name);
    EXPECT_EQ(noisy.member.member_length, plain.member.member_length);
    EXPECT_EQ(noisy.member.member_offset, plain.member.member_offset);
    EXPECT_EQ(noisy.member.end_offset, plain.member.end_offset);
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecodeSlotBothLayouts, ::testing::Values(LAYOUT_26, LAYOUT_28),
                         [](const auto& info) {
                             return info.param.slot_size == 26 ? "Slots26" : "Slots28";
                         });

TEST(DecodeSlot, FirstByteTestOnlyInTheTwentySixByteLayout) {
    for (int b = 0x01; b <= 0xFE; ++b) {
        const std::string name{static_cast<char>(b), 'X'};
        const bool letter_range = b >= 0x41 && b <= 0x7A;
        EXPECT_EQ(decode_slot(LAYOUT_26, make_slot(LAYOUT_26, name, 2, 0)).kind,
                  letter_range ? SlotKind::member : SlotKind::end)
            << b;
        EXPECT_EQ(decode_slot(LAYOUT_28, make_slot(LAYOUT_28, name, 2, 0)).kind, SlotKind::member)
            << b;
    }
    // "[", "\", "]", "^", "_" and the grave accent lie inside the range.
    for (char c : std::string("[\\]^_`")) {
        EXPECT_EQ(decode_slot(LAYOUT_26, make_slot(LAYOUT_26, std::string{c}, 2, 0)).kind,
                  SlotKind::member);
    }
}

TEST(DecodeSlot, FieldPositionsDifferBetweenLayouts) {
    // The same bytes read with the other layout give other values.
    const Bytes e28 = make_slot(LAYOUT_28, "X", 0x0203, 0x0405);
    const SlotOutcome o = decode_slot(LAYOUT_28, e28);
    EXPECT_EQ(o.member.member_length, 0x0202U);
    EXPECT_EQ(o.member.member_offset, 0x0405U);
    const Bytes e26 = make_slot(LAYOUT_26, "X", 0x0203, 0x0405);
    EXPECT_EQ(decode_slot(LAYOUT_26, e26).member.member_offset, 0x0405U);
    EXPECT_EQ(e26.size(), 26U);
    EXPECT_EQ(e28.size(), 28U);
}

TEST(DecodeSlot, EntriesTypedOutByteByByte) {
    // Name "TITLE.PIC", size field 0x0100, offset 0x1234; the bytes that are not read hold
    // values that would show if they were.
    const Bytes e26 = {'T',  'I',  'T',  'L',  'E',  '.',  'P',  'I',  'C',
                       0,    0,    0,    0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
                       0x00, 0x01, 0xB1, 0xB2, 0x34, 0x12, 0xC1, 0xC2};
    const Bytes e28 = {'T',  'I',  'T',  'L',  'E',  '.',  'P',  'I',  'C',  0,
                       0,    0,    0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                       0x00, 0x01, 0xB1, 0xB2, 0x34, 0x12, 0xC1, 0xC2};
    for (const auto& [layout, entry] : {std::pair{LAYOUT_26, e26}, std::pair{LAYOUT_28, e28}}) {
        const SlotOutcome o = decode_slot(layout, entry);
        ASSERT_EQ(o.kind, SlotKind::member) << entry.size();
        EXPECT_EQ(o.member.member_name, "TITLE.PIC") << entry.size();
        EXPECT_EQ(o.member.member_offset, 0x1234U) << entry.size();
        EXPECT_EQ(o.member.member_length, 255U) << entry.size();
        EXPECT_EQ(o.member.end_offset, 0x1333U) << entry.size();
    }
    // Each layout takes entries of its own size only.
    EXPECT_THROW(decode_slot(LAYOUT_26, e28), std::invalid_argument);
    EXPECT_THROW(decode_slot(LAYOUT_28, e26), std::invalid_argument);
}

TEST(SlotNames, SafeNameRule) {
    // Read as code page 932: a "\" that is the second byte of a character (ソ 83 5C, 表 95 5C,
    // 能 94 5C) is part of that character; one of its own, "/" and ":" anywhere are not.
    const char* const bad[] = {"a/b",         "a\\b",  "c:", ".", "..", "",
                               "\x83\x5C\\x", // ソ, then a "\" of its own
                               "\x83\x83\\x", // 83 83 is one character: the 5C stands alone
                               "\\\x83",      // "\" first, a lead byte at the end
                               "\x81/x",      "\x81:x"}; // no byte hides "/" or ":"
    for (const char* name : bad) {
        EXPECT_FALSE(is_safe_member_name(name)) << name;
    }
    const char* const good[] = {"A.DAT",
                                "...",
                                ".hidden",
                                "a..b",
                                "x y",
                                "\x83\x5C\x83\x74\x83\x67.BIN", // ソフト.BIN
                                "\x95\x5C\x8E\xA6.dol",         // 表示.dol
                                "\x94\x5C\x97\xCD.DAT",         // 能力.DAT
                                "\x83\x7C.TXT",                 // ポ: second byte "|"
                                "AB\x83",
                                "\x95.MLO"}; // lone lead bytes
    for (const char* name : good) {
        EXPECT_TRUE(is_safe_member_name(name)) << name;
    }
}

} // namespace
