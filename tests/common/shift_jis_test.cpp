#include "common/shift_jis.hpp"

#include <gtest/gtest.h>

namespace {

// The edges of both lead-byte ranges, and the half-width katakana between them.
TEST(ShiftJis, LeadByteRangeBoundaries) {
    struct Case {
        unsigned char byte;
        bool lead;
    };
    const Case cases[] = {{0x00, false}, {0x41, false}, {0x7F, false}, {0x80, false}, {0x81, true},
                          {0x9F, true},  {0xA0, false}, {0xB1, false}, {0xDF, false}, {0xE0, true},
                          {0xFC, true},  {0xFD, false}, {0xFF, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(ogt::is_shift_jis_lead(c.byte), c.lead) << "byte " << int(c.byte);
    }
}

} // namespace
