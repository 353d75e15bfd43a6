// The slot listing read from the first bytes of a longer archive, and how its walk ended.
#include "slot/slot_listing.hpp"

#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ogt::slot;
using ogt::test::Bytes;

// 26-byte slots typed out: "A.DAT" of 3 bytes at 0x50, "B.DAT" of 4 bytes at 0x60, then an
// entry whose first byte 0x7B lies outside "A" to "z".
const Bytes HEAD_26 = {
    'A',  '.',  'D', 'A', 'T',  0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // name, ignored
    0x04, 0x00, 0,   0,   0x50, 0x00, 0, 0,                               // size 4, offset 0x50
    'B',  '.',  'D', 'A', 'T',  0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, //
    0x05, 0x00, 0,   0,   0x60, 0x00, 0, 0,                               // size 5, offset 0x60
    0x7B, 0,    0,   0,   0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // ends the walk
    0,    0,    0,   0,   0,    0,    0, 0,                               //
};

TEST(SlotListing, WalkEndAndExtentAsTheBytesEnd) {
    struct Case {
        const char* what;
        std::size_t head;      // bytes of HEAD_26 handed in
        std::uint64_t archive; // the whole archive's size
        WalkEnd end;
        std::uint8_t end_byte;
        std::size_t members;
        std::size_t extent;
        bool b_within; // B.DAT's 4 bytes end at 0x64
    };
    const Case cases[] = {
        {"name check ends it", 78, 0x64, WalkEnd::end_mark, 0x7B, 2, 78, true},
        {"a member past the end", 78, 0x63, WalkEnd::end_mark, 0x7B, 2, 78, false},
        // The archive holds more than the head: an entry beyond the head ends the walk short.
        {"head ends inside an entry", 60, 0x1000, WalkEnd::short_entry, 0, 2, 78, true},
        {"head ends after one entry", 26, 0x1000, WalkEnd::short_entry, 0, 1, 52, true},
    };
    for (const Case& c : cases) {
        const SlotListing l = list_slot_members(
            LAYOUT_26, std::span<const std::uint8_t>(HEAD_26).first(c.head), c.archive);
        EXPECT_EQ(l.walk_end, c.end) << c.what;
        if (c.end == WalkEnd::end_mark) {
            EXPECT_EQ(l.end_byte, c.end_byte) << c.what;
        }
        EXPECT_EQ(l.archive_size, c.archive) << c.what;
        ASSERT_EQ(l.members.size(), c.members) << c.what;
        EXPECT_EQ(l.directory_extent, c.extent) << c.what;
        if (c.members == 2) {
            EXPECT_EQ(l.members[1].within_archive, c.b_within) << c.what;
            EXPECT_EQ(l.members[1].fate, c.b_within ? SplitFate::written : SplitFate::past_end)
                << c.what;
        }
    }
}

// The splitter and the listing ask split_start; a rule of the system refuses a name the format
// allows, before the archive's own name is looked at.
TEST(SlotListing, SplitStartInTheSplittersOrder) {
    ListingOptions options;
    std::vector<std::string> asked;
    options.refuses_name = [](const std::string& name) { return name == "B.DAT"; };
    options.names_the_archive = [&asked](const std::string& name) {
        asked.push_back(name);
        return true;
    };
    EXPECT_EQ(split_start("A/B", options), SplitFate::unsafe_name);
    EXPECT_EQ(split_start("B.DAT", options), SplitFate::unsafe_name);
    EXPECT_EQ(split_start("A.DAT", options), SplitFate::names_archive);
    EXPECT_EQ(asked, std::vector<std::string>{"A.DAT"});
    EXPECT_EQ(split_start("A.DAT", {}), SplitFate::written);

    const SlotListing l = list_slot_members(LAYOUT_26, HEAD_26, 0x64, options);
    ASSERT_EQ(l.members.size(), 2U);
    EXPECT_EQ(l.members[0].fate, SplitFate::names_archive);
    EXPECT_EQ(l.members[1].fate, SplitFate::unsafe_name);
}

} // namespace
