/*
 * Drives plan_slot_archive with small hand-built archives and checks three things: the planned
 * members, the bytes slot_archive_bytes or write_slot_archive gives for the plan, and what the
 * real splitter then extracts from them. Two numbering rules run through it: put_slot and entry
 * count slots from 0, while replacements, plans and messages count them from 1, and the stored
 * size is the member's length plus one. Expected archives mostly start as a copy of the input with
 * single fields patched, so a stray change to an untouched byte fails too.
 */
#include "slot/slot_writer.hpp"

#include "lzss/lzss_encoder.hpp"
#include "samples/sample_data.hpp"
#include "tests/slot/slot_writer_support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ogt::slot;
using namespace ogt::test;
using ogt::MemberAction;

// Test bytes that depend on position. The step of 13 is odd, so i * 13 alone would repeat after
// 256 bytes; adding i >> 7 shifts each further 128 bytes by one. With seed 1, b[0] is 1, b[1] is
// 14 and b[128] is 130 (1 + 1664 + 1, modulo 256).
Bytes fill(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>(seed + i * 13 + (i >> 7));
    }
    return b;
}

// The counterpart of plan_of for plans that must be refused. ADD_FAILURE does not end the test, so
// an accepted plan comes back as an empty error and the caller's checks on message and name still
// run against it.
SlotPlanError error_of(const std::variant<SlotPlan, SlotPlanError>& v) {
    if (const auto* e = std::get_if<SlotPlanError>(&v)) {
        return *e;
    }
    ADD_FAILURE() << "the plan was accepted";
    return {};
}

// A 26-byte-slot archive typed out byte by byte: one member, the end mark, the member's
// three bytes and one byte after them.
const Bytes TINY_26 = {
    'A',  '.',  'D',  'A',  'T',  0,    0,    0,    0,    0,    0,    0, // name
    0x11, 0x12, 0x13, 0x14, 0x15, 0x16,                                  // ignored
    0x04, 0x00, // member_size 4: three bytes
    0x21, 0x22, // ignored
    0x34, 0x00, // member_offset 52
    0x25, 0x26, // ignored
    0x00, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, // end mark
    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, //
    'x',  'y',  'z',                                                              // the member
    0x99,                                                                         // after it
};

TEST(SlotWriterLiteral, LongerMemberMovesToTheEnd) {
    const auto planned = plan_slot_archive(LAYOUT_26, TINY_26, {{1, to_bytes("wxyz")}});
    // plan_of takes the variant by value and returns a SlotPlan by value, so this reference binds
    // to a temporary and keeps it alive until the end of the test.
    const SlotPlan& plan = plan_of(planned);
    Bytes expected = TINY_26;
    expected[18] = 0x05; // member_size: four bytes
    expected[22] = 0x38; // member_offset 56, the old end
    // The old 'xyz' and the 0x99 behind it stay in the expected bytes: the member had room for
    // three bytes, and the byte after it does not count as free space. The archive grows from 56
    // to 60 bytes.
    expected.insert(expected.end(), {'w', 'x', 'y', 'z'});
    EXPECT_EQ(slot_archive_bytes(plan), expected);
    // Fatal on purpose, since the lines below index members[0].
    ASSERT_EQ(plan.members.size(), 1U);
    EXPECT_EQ(plan.members[0].action, MemberAction::moved);
    EXPECT_EQ(plan.members[0].new_offset, 56U);
    EXPECT_EQ(plan.members[0].new_length, 4U);
    EXPECT_EQ(plan.new_size, 60U);
}

TEST(SlotWriterLiteral, ShorterMemberStaysAndLeavesItsOldTail) {
    const SlotPlan& plan = plan_of(plan_slot_archive(LAYOUT_26, TINY_26, {{1, to_bytes("ab")}}));
    Bytes expected = TINY_26;
    // Stored size 3 stands for two bytes. Only positions 52 and 53 are patched after this, so the
    // old 'z' at 54 must survive although no member reads it now.
    expected[18] = 0x03;
    expected[52] = 'a';
    expected[53] = 'b';
    EXPECT_EQ(slot_archive_bytes(plan), expected);
    EXPECT_EQ(plan.members[0].action, MemberAction::replaced_in_place);
    EXPECT_EQ(plan.members[0].new_offset, 52U);
}

TEST(SlotWriterLiteral, EqualBytesChangeNothing) {
    const SlotPlan& plan = plan_of(plan_slot_archive(LAYOUT_26, TINY_26, {{1, to_bytes("xyz")}}));
    // A replacement equal to the present bytes is reported as same, and a member with no
    // replacement as kept. Both plans must give back the archive unchanged.
    EXPECT_EQ(plan.members[0].action, MemberAction::same);
    EXPECT_TRUE(ogt::changes_nothing(plan.members));
    EXPECT_EQ(slot_archive_bytes(plan), TINY_26);
    const SlotPlan& none = plan_of(plan_slot_archive(LAYOUT_26, TINY_26, {}));
    EXPECT_EQ(none.members[0].action, MemberAction::kept);
    EXPECT_EQ(slot_archive_bytes(none), TINY_26);
}

// Runs each TEST_P below once per slot layout. Positions must therefore come from entry() and the
// literal size_at and offset_at rather than from fixed numbers.
class SlotWriter : public ::testing::TestWithParam<LiteralLayout> {
protected:
    const LiteralLayout& lit() const { return GetParam(); }
    const SlotLayout& layout() const { return lit().layout(); }
    // Byte position of a slot entry, counted from 0: entry(2) is 52 with 26-byte slots and 56 with
    // 28-byte slots. The same slot is number 3 in a replacement or a plan.
    std::size_t entry(std::size_t index) const { return index * lit().slot_size; }

    // Noise in every byte of the directory that no member field holds.
    Bytes noisy_directory() const {
        // 255 entries take 6630 or 7140 bytes, both below 0x2000 (8192), so members placed from
        // 0x2000 on stay clear of the directory in either layout.
        Bytes a(255 * lit().slot_size);
        for (std::size_t i = 0; i < a.size(); ++i) {
            a[i] = static_cast<std::uint8_t>(0x80 + i * 5);
        }
        return a;
    }
};

// Every way a member can go in one archive: kept, in place (shorter and same length), moved
// (longer, and sharing its bytes with another member), same; a gap, a skipped slot, the end
// mark with a member-like entry behind it, and bytes after the last member.
TEST_P(SlotWriter, EditKeepsEveryByteItDoesNotReplace) {
    Bytes a = noisy_directory();
    put_slot(a, lit(), 0, "KEEP.DAT", 11, 0x2000);
    // A first byte of 0xFF makes the walk skip the slot, but the slot keeps its number: SHORT.DAT
    // at index 2 is slot 3, and no listed member has number 2.
    a[entry(1)] = 0xFF;
    put_slot(a, lit(), 2, "SHORT.DAT", 21, 0x200A);
    put_slot(a, lit(), 3, "GROW.DAT", 6, 0x2020); // after a two-byte gap
    put_slot(a, lit(), 4, "SAME.DAT", 9, 0x2025);
    put_slot(a, lit(), 5, "SHARED.DAT", 7, 0x2030);
    put_slot(a, lit(), 6, "ALIAS.DAT", 5, 0x2032); // inside SHARED.DAT
    put_slot(a, lit(), 7, "REWRITE.DAT", 13, 0x2040);
    put_slot(a, lit(), 8, "END", 3, 0x2000);
    a[entry(8)] = 0x00;                            // the end mark; the rest of its entry is kept
    put_slot(a, lit(), 9, "GHOST.DAT", 3, 0x2000); // never read
    // Covers all members at once, from 0x2000 to the end of REWRITE.DAT at 0x2040 + 12 = 0x204C.
    // The gap bytes 0x201E and 0x201F get a pattern as well, so a change to them would show.
    put_bytes(a, 0x2000, fill(0x204C - 0x2000, 1));
    put_bytes(a, 0x204C, fill(16, 200)); // after the last member
    ASSERT_EQ(a.size(), 0x205CU);

    const Bytes short_new = to_bytes("seven!!");
    const Bytes grow_new = fill(30, 77);
    const Bytes shared_new = to_bytes("sixsix");
    const Bytes rewrite_new = to_bytes("twelve bytes");
    const Bytes same = Bytes(a.begin() + 0x2025, a.begin() + 0x202D);
    // The replacements start with slot 8, yet the plan must list its members in slot order, with
    // the untouched slots 1 and 7 among them.
    const auto planned = plan_slot_archive(
        layout(), a, {{8, rewrite_new}, {3, short_new}, {4, grow_new}, {5, same}, {6, shared_new}});
    const SlotPlan& plan = plan_of(planned);

    Bytes expected = a;
    // Seven bytes are stored as 8. SHORT.DAT held 20 bytes, so 0x2011 to 0x201D keep the tail of
    // the old content.
    ogt::write_le16(expected, entry(2) + lit().size_at, 8);
    put_bytes(expected, 0x200A, short_new);
    ogt::write_le16(expected, entry(3) + lit().size_at, 31);
    // The first moved member starts at the old end, 0x205C. It takes 30 bytes, so the next one
    // starts at 0x205C + 0x1E = 0x207A.
    ogt::write_le16(expected, entry(3) + lit().offset_at, 0x205C);
    // SHARED.DAT keeps its length of six, so its size field does not change. It still has to move:
    // ALIAS.DAT reads 0x2032 to 0x2035, and writing in place would alter that member too.
    ogt::write_le16(expected, entry(5) + lit().offset_at, 0x207A);
    // Twelve bytes replace twelve, so neither field of this slot entry changes.
    put_bytes(expected, 0x2040, rewrite_new);
    put_bytes(expected, 0x205C, grow_new);
    put_bytes(expected, 0x207A, shared_new);
    const Bytes written = slot_archive_bytes(plan);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(plan.new_size, expected.size());

    struct Want {
        std::size_t slot;
        MemberAction action;
        std::uint64_t offset, length;
    };
    // Slot 2 is missing because it is skipped, and slot 9 and the entry behind it because the walk
    // stops at the end mark. Kept members carry their old offset and length.
    const Want want[] = {
        {1, MemberAction::kept, 0x2000, 10},
        {3, MemberAction::replaced_in_place, 0x200A, 7},
        {4, MemberAction::moved, 0x205C, 30},
        {5, MemberAction::same, 0x2025, 8},
        {6, MemberAction::moved, 0x207A, 6},
        {7, MemberAction::kept, 0x2032, 4},
        {8, MemberAction::replaced_in_place, 0x2040, 12},
    };
    ASSERT_EQ(plan.members.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        EXPECT_EQ(plan.members[i].index, want[i].slot);
        EXPECT_EQ(plan.members[i].action, want[i].action) << want[i].slot;
        EXPECT_EQ(plan.members[i].new_offset, want[i].offset) << want[i].slot;
        EXPECT_EQ(plan.members[i].new_length, want[i].length) << want[i].slot;
    }

    // The splitter reads the new archive as the plan says.
    const SplitResult before = split(lit(), a);
    // Starting from the files of the old archive and swapping four of them also proves that
    // KEEP.DAT, SAME.DAT and ALIAS.DAT extract as before. Comparing whole maps catches a file too
    // many or too few.
    const SplitResult after = split(lit(), written);
    ASSERT_EQ(after.status, 0) << after.out;
    std::map<std::string, Bytes> files = before.files;
    files["SHORT.DAT"] = short_new;
    files["GROW.DAT"] = grow_new;
    files["SHARED.DAT"] = shared_new;
    files["REWRITE.DAT"] = rewrite_new;
    EXPECT_EQ(after.files, files);
}

TEST_P(SlotWriter, LimitsAreCheckedBeforeAnythingIsPlanned) {
    struct Case {
        const char* what;
        std::size_t archive_size;
        std::size_t first, second; // replacement lengths for slots 1 and 2 (8 and 4 bytes now)
        const char* refusal;       // empty: accepted
    };
    // The limits follow from 16-bit fields. A length of 65534 is stored as 65535, the largest
    // value that fits, and an offset may be at most 0xFFFF. In the last case the first move is
    // allowed at 0xFFF0, but its 16 bytes push the second to 0x10000. The in-place case shows that
    // a large archive is no obstacle while nothing has to move.
    const Case cases[] = {
        {"largest member", 0x1000, 65534, 4, ""},
        {"one byte over", 0x1000, 65535, 4,
         "BIG.DAT (slot 1), 65535 bytes: more than the largest member size of 65534 bytes"},
        {"over in the second slot", 0x1000, 9, 70000,
         "TWO.DAT (slot 2), 70000 bytes: more than the largest member size of 65534 bytes"},
        {"moved to the last offset", 0xFFFF, 9, 4, ""},
        {"moved past the last offset", 0x10000, 9, 4,
         "BIG.DAT (slot 1), 9 bytes: no room in its old place, and its new place at offset "
         "0x10000 lies past the largest offset 0xFFFF"},
        {"in place in a large archive", 0x10000, 3, 4, ""},
        {"second move past the last offset", 0xFFF0, 16, 5,
         "TWO.DAT (slot 2), 5 bytes: no room in its old place, and its new place at offset "
         "0x10000 lies past the largest offset 0xFFFF"},
    };
    for (const Case& c : cases) {
        Bytes a(c.archive_size, 0x5A);
        // Eight bytes at 0x0E00 with TWO.DAT directly behind them at 0x0E08, so a ninth byte has
        // no room and forces a move.
        put_slot(a, lit(), 0, "BIG.DAT", 9, 0x0E00);
        put_slot(a, lit(), 1, "TWO.DAT", 5, 0x0E08);
        a[entry(2)] = 0x00;
        const auto planned =
            plan_slot_archive(layout(), a, {{1, fill(c.first, 1)}, {2, fill(c.second, 2)}});
        if (*c.refusal == '\0') {
            const SlotPlan& plan = plan_of(planned);
            // Only a member that outgrows its place adds to the archive, and it adds its whole new
            // length because the old bytes stay behind. With lengths 9 and 4 the archive grows by
            // 9.
            EXPECT_EQ(plan.new_size,
                      c.archive_size + (c.first > 8 ? c.first : 0) + (c.second > 4 ? c.second : 0))
                << c.what;
            const Bytes written = slot_archive_bytes(plan);
            const SlotListing back = list_slot_members(layout(), written);
            ASSERT_EQ(back.members.size(), 2U) << c.what;
            EXPECT_EQ(back.members[0].split_length, c.first) << c.what;
            // Read back from the written bytes, so a size field cut to 16 bits would show here:
            // 65534 must come back as a stored 65535.
            EXPECT_EQ(back.members[0].member.member_size, c.first + 1) << c.what;
        } else {
            const SlotPlanError e = error_of(planned);
            EXPECT_EQ(e.message, c.refusal) << c.what;
            EXPECT_EQ(e.name, e.slot_number == 1 ? "BIG.DAT" : "TWO.DAT") << c.what;
        }
    }
}

TEST_P(SlotWriter, RefusesWhatWouldChangeHowTheArchiveReads) {
    // A member whose bytes cover the first slot entries, a member of its own, a member that
    // runs past the end of the archive.
    Bytes a(0x1100, 0x33);
    // DIR.DAT is 60 bytes from offset 0, which covers the first two slot entries and the start of
    // the third in both layouts. M.DAT has ten bytes at 0x1000. LATE.DAT claims 0x200 bytes from
    // 0x1080, up to 0x1280, while the archive ends at 0x1100.
    put_slot(a, lit(), 0, "DIR.DAT", 61, 0);
    put_slot(a, lit(), 1, "M.DAT", 11, 0x1000);
    a[entry(2)] = 0xFF;
    put_slot(a, lit(), 3, "LATE.DAT", 0x201, 0x1080);
    a[entry(4)] = 0x00;
    const Bytes m_bytes(a.begin() + 0x1000, a.begin() + 0x100A);

    struct Case {
        const char* what;
        std::vector<SlotReplacement> replacements;
        const char* refusal;
    };
    // The empty replacements show that a bad slot number, or a member running past the end, is
    // refused even when no room is needed. Growth is refused for the whole archive as long as
    // LATE.DAT claims bytes beyond its end, because appended bytes would become part of that
    // member.
    const Case cases[] = {
        {"a skipped slot", {{3, {}}}, "slot 3 holds no member"},
        {"the end mark's slot", {{5, {}}}, "slot 5 holds no member"},
        {"slot 0", {{0, {}}}, "slot 0 holds no member"},
        {"slot 256", {{256, {}}}, "slot 256 holds no member"},
        {"one slot twice", {{2, {1}}, {2, {2}}}, "M.DAT (slot 2): given more than once"},
        {"past the end",
         {{4, {}}},
         "LATE.DAT (slot 4), 0 bytes: the member runs past the end of the archive (to 0x1280; "
         "the archive holds 4352 bytes) and cannot be replaced"},
        {"growth with a member past the end",
         {{2, fill(11, 0)}},
         "M.DAT (slot 2), 11 bytes: no room in its old place, and the archive cannot grow: "
         "LATE.DAT (slot 4) runs past its end and would take in the new bytes"},
    };
    for (const Case& c : cases) {
        const SlotPlanError e = error_of(plan_slot_archive(layout(), a, c.replacements));
        EXPECT_EQ(e.message, c.refusal) << c.what;
    }

    // In place still works beside the member past the end (with DIR.DAT emptied, so that
    // it does not cover M.DAT's slot entry).
    Bytes b = a;
    // Stored size 1 means no bytes. M.DAT's size field can then change from 11 to 6 without
    // altering another member's content.
    ogt::write_le16(b, lit().size_at, 1);
    const SlotPlan& plan = plan_of(plan_slot_archive(layout(), b, {{2, to_bytes("short")}}));
    EXPECT_EQ(plan.members[1].action, MemberAction::replaced_in_place);
    EXPECT_EQ(plan.new_size, b.size());

    // Without the late member, the slot fields of M.DAT lie inside DIR.DAT's bytes: a new
    // size would change DIR.DAT, the same size does not.
    a[entry(3)] = 0xFF;
    // Three bytes would fit in the old ten, so room is not the issue: the size field would have to
    // go from 11 to 4, and that field is part of DIR.DAT's content.
    const SlotPlanError e = error_of(plan_slot_archive(layout(), a, {{2, fill(3, 0)}}));
    EXPECT_EQ(e.message, "M.DAT (slot 2), 3 bytes: its slot entry lies inside the bytes of "
                         "DIR.DAT (slot 1), which a new size or offset would change");
    const Bytes other = fill(10, 9);
    // Ten bytes for ten: the slot entry is left alone, so DIR.DAT keeps its content.
    const SlotPlan& same_size = plan_of(plan_slot_archive(layout(), a, {{2, other}}));
    EXPECT_EQ(same_size.members[1].action, MemberAction::replaced_in_place);
    // DIR.DAT itself moves (its bytes are the directory) and only its own old bytes change.
    const SlotPlan& moved = plan_of(plan_slot_archive(layout(), a, {{1, fill(60, 4)}}));
    EXPECT_EQ(moved.members[0].action, MemberAction::moved);
    EXPECT_EQ(moved.members[0].new_offset, 0x1100U);
    const Bytes written = slot_archive_bytes(moved);
    EXPECT_EQ(ogt::read_le16(written, lit().offset_at), 0x1100U);
    // Everything from the second slot entry to the old end must be as before; the last 60 bytes
    // are the appended copy.
    EXPECT_EQ(Bytes(written.begin() + entry(1), written.end() - 60),
              Bytes(a.begin() + entry(1), a.end()));
}

TEST_P(SlotWriter, ArchiveThatEndsInsideItsDirectoryNeverGrows) {
    // The archive ends inside the second slot entry; the member lies in the first one.
    Bytes a;
    // IN.DAT's two bytes at offset 2 lie in its own name field. Writing there would rename the
    // member, so even the single byte "Q" finds no room in the old place.
    put_slot(a, lit(), 0, "IN.DAT", 3, 2);
    // Five bytes of a second entry follow. They start with 0x41, neither an end mark nor a skip
    // mark, so the walk goes on into that entry and runs out of archive.
    a.resize(entry(1) + 5, 0x41);
    const SlotListing listing = list_slot_members(layout(), a);
    EXPECT_EQ(listing.walk_end, WalkEnd::short_entry);
    const SlotPlanError e = error_of(plan_slot_archive(layout(), a, {{1, to_bytes("Q")}}));
    EXPECT_EQ(e.message, "IN.DAT (slot 1), 1 byte: no room in its old place, and the archive "
                         "cannot grow: it ends inside its slot directory, and the new bytes "
                         "would be read as slot entries");
    // An empty member needs no room: only the size field changes.
    const SlotPlan& plan = plan_of(plan_slot_archive(layout(), a, {{1, {}}}));
    Bytes expected = a;
    ogt::write_le16(expected, lit().size_at, 1);
    EXPECT_EQ(slot_archive_bytes(plan), expected);
}

// What a split leaves of each member, checked against the real splitter.
TEST_P(SlotWriter, ListingSaysWhatTheSplitterWrites) {
    Bytes a(0x3000, 0x77);
    put_slot(a, lit(), 0, "A.DAT", 4, 0x2000);
    put_slot(a, lit(), 1, "B/C", 4, 0x2000);
    put_slot(a, lit(), 2, "C:X", 4, 0x2000);
    put_slot(a, lit(), 3, "DUP.DAT", 3, 0x2004);
    put_slot(a, lit(), 4, "ZERO.DAT", 0, 0x2F00); // stored size 0: an empty file
    put_slot(a, lit(), 5, "DUP.DAT", 5, 0x2008);
    put_slot(a, lit(), 6, "SELF.DAT", 2, 0x2010);
    // Stored size 0x200 means 0x1FF bytes from 0x2F80, up to 0x317F, while the archive ends at
    // 0x3000.
    put_slot(a, lit(), 7, "LATE.DAT", 0x200, 0x2F80);
    put_slot(a, lit(), 8, "NEXT.DAT", 2, 0x2010);
    a[entry(9)] = 0x00;

    ListingOptions options;
    // Here the caller decides which names stand for the archive file itself. The listing then
    // reports such a member as names_archive instead of written.
    options.names_the_archive = [](const std::string& name) { return name == "SELF.DAT"; };
    const SlotListing listing = list_slot_members(layout(), a, options);
    struct Want {
        std::size_t slot;
        SplitFate fate;
        const char* file;
        std::uint32_t split_length;
    };
    // Only a written member carries a file name. The first DUP.DAT is overwritten by the one in
    // slot 6, and slot 9 is not reached because the split stops at slot 8. split_length is filled
    // in whatever the fate.
    const Want want[] = {
        {1, SplitFate::written, "A.DAT", 3},    {2, SplitFate::unsafe_name, "", 3},
        {3, SplitFate::unsafe_name, "", 3},     {4, SplitFate::overwritten, "", 2},
        {5, SplitFate::written, "ZERO.DAT", 0}, {6, SplitFate::written, "DUP.DAT", 4},
        {7, SplitFate::names_archive, "", 1},   {8, SplitFate::past_end, "", 0x1FF},
        {9, SplitFate::not_reached, "", 1},
    };
    ASSERT_EQ(listing.members.size(), std::size(want));
    for (std::size_t i = 0; i < std::size(want); ++i) {
        const ListedMember& m = listing.members[i];
        EXPECT_EQ(m.slot_number, want[i].slot);
        EXPECT_EQ(m.fate, want[i].fate) << want[i].slot;
        EXPECT_EQ(m.file_name, want[i].file) << want[i].slot;
        EXPECT_EQ(m.split_length, want[i].split_length) << want[i].slot;
    }
    // The stored size 0 minus one wraps round in 32 bits. split_length, checked as 0 above, is the
    // length to use for such a member.
    EXPECT_EQ(listing.members[4].member.member_length, 0xFFFFFFFFU);
    // Nine entries and the end mark's own entry.
    EXPECT_EQ(listing.directory_extent, 10 * lit().slot_size);
    // Of two members with one name, the later slot owns the file. A member that is not written
    // whole owns none, and without case folding the name must match exactly.
    EXPECT_EQ(slot_for_file(listing, "DUP.DAT"), 6U);
    EXPECT_EQ(slot_for_file(listing, "LATE.DAT"), std::nullopt);
    EXPECT_EQ(slot_for_file(listing, "a.dat"), std::nullopt);

    // The real split writes SELF.DAT (it is not the archive there) and stops at LATE.DAT.
    const SplitResult r = split(lit(), a);
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : r.files) {
        names.push_back(name);
        // SELF.DAT and LATE.DAT are claimed by no slot in this listing, so their bytes are not
        // compared here.
        if (const auto slot = slot_for_file(listing, name)) {
            for (const ListedMember& m : listing.members) {
                if (m.slot_number == *slot) {
                    const auto from = a.begin() + m.member.member_offset;
                    EXPECT_EQ(bytes, Bytes(from, from + m.split_length)) << name;
                }
            }
        }
    }
    // The map yields the names in sorted order. The two unsafe names and NEXT.DAT, which lies
    // behind the member that stops the split, left no file.
    EXPECT_EQ(names,
              (std::vector<std::string>{"A.DAT", "DUP.DAT", "LATE.DAT", "SELF.DAT", "ZERO.DAT"}));
    EXPECT_EQ(r.files.at("DUP.DAT"), Bytes(a.begin() + 0x2008, a.begin() + 0x200C));
    EXPECT_TRUE(r.files.at("ZERO.DAT").empty());
    // The splitter leaves the part that exists, 0x80 bytes out of 0x1FF.
    EXPECT_EQ(r.files.at("LATE.DAT").size(), 0x3000U - 0x2F80U);

    // A round trip from what the split wrote changes nothing.
    const SlotPlan& plan =
        plan_of(plan_slot_archive(layout(), a,
                                  replacements_from(lit(), a,
                                                    {{"A.DAT", r.files.at("A.DAT")},
                                                     {"DUP.DAT", r.files.at("DUP.DAT")},
                                                     {"ZERO.DAT", r.files.at("ZERO.DAT")}})));
    // Only the three files that a slot claims are passed in; replacements_from would report
    // SELF.DAT or LATE.DAT as a failure. ZERO.DAT counts as unchanged although its stored size is
    // 0 rather than 1.
    EXPECT_TRUE(ogt::changes_nothing(plan.members));
}

TEST_P(SlotWriter, NamesThatDifferInCaseShareAFileWhereCaseFolds) {
    Bytes a(0x2100, 0x10);
    put_slot(a, lit(), 0, "a.dat", 2, 0x2000);
    put_slot(a, lit(), 1, "A.DAT", 2, 0x2001);
    // The trail bytes 0x41 and 0x61 equal the ASCII codes of 'A' and 'a'. Folding byte by byte
    // would merge these two names, so a lead byte such as 0x83 has to shield the byte after it.
    put_slot(a, lit(), 2, "X\x83\x41", 2, 0x2002); // Shift-JIS pairs: the trail bytes differ
    put_slot(a, lit(), 3, "X\x83\x61", 2, 0x2003);
    a[entry(4)] = 0x00;
    ListingOptions fold;
    fold.names_fold_case = true;
    const SlotListing exact = list_slot_members(layout(), a);
    const SlotListing folded = list_slot_members(layout(), a, fold);
    const SplitFate w = SplitFate::written;
    const SplitFate o = SplitFate::overwritten;
    const std::vector<SplitFate> exact_want{w, w, w, w};
    // With folding, "a.dat" and "A.DAT" are one file and the later slot wins; the two Shift-JIS
    // names stay apart.
    const std::vector<SplitFate> folded_want{o, w, w, w};
    std::vector<SplitFate> exact_got;
    std::vector<SplitFate> folded_got;
    for (std::size_t i = 0; i < 4; ++i) {
        exact_got.push_back(exact.members[i].fate);
        folded_got.push_back(folded.members[i].fate);
    }
    EXPECT_EQ(exact_got, exact_want);
    EXPECT_EQ(folded_got, folded_want);
    // The spelling matches neither member exactly. Folding finds both, and the answer is slot 2
    // because slot 1 is overwritten.
    EXPECT_EQ(slot_for_file(folded, "a.DAT", fold), 2U);
    EXPECT_EQ(slot_for_file(exact, "a.dat"), 1U);
}

// A stored size of 0 counts as an empty member: equal to an empty file, moved by any other.
TEST_P(SlotWriter, StoredSizeZero) {
    Bytes a(0x2010, 0x44);
    put_slot(a, lit(), 0, "Z.DAT", 0, 0x2000);
    a[entry(1)] = 0x00;
    EXPECT_EQ(plan_of(plan_slot_archive(layout(), a, {{1, {}}})).members[0].action,
              MemberAction::same);
    const SlotPlan& plan = plan_of(plan_slot_archive(layout(), a, {{1, to_bytes("zz")}}));
    EXPECT_EQ(plan.members[0].action, MemberAction::moved);
    const Bytes written = slot_archive_bytes(plan);
    // Two bytes are stored as 3, so the new entry follows the usual length-plus-one rule whatever
    // the old one held.
    EXPECT_EQ(ogt::read_le16(written, lit().size_at), 3U);
    EXPECT_EQ(ogt::read_le16(written, lit().offset_at), 0x2010U);
}

TEST_P(SlotWriter, SinkThatRefusesBytesIsReported) {
    // A sink with a fixed number of bytes left. A write that does not fit is refused whole and
    // leaves room as it was.
    struct Refusing : ogt::ByteSink {
        std::size_t room;
        explicit Refusing(std::size_t r) : room(r) {}
        bool write(const std::uint8_t*, std::size_t n) override {
            if (n > room) {
                return false;
            }
            room -= n;
            return true;
        }
    };
    Bytes a(0x2010, 0x44);
    put_slot(a, lit(), 0, "M.DAT", 5, 0x2000);
    a[entry(1)] = 0x00;
    const SlotPlan& plan = plan_of(plan_slot_archive(layout(), a, {{1, to_bytes("longer")}}));
    // The new archive is 0x2010 + 6 bytes long. The rooms fail it at the first byte, early in the
    // old bytes, when only the appended member is left, and one byte before the end, so a refused
    // write has to be reported wherever it happens.
    for (std::size_t room : {std::size_t{0}, std::size_t{20}, a.size(), plan.new_size - 1}) {
        Refusing sink(room);
        EXPECT_FALSE(write_slot_archive(plan, sink)) << room;
    }
    // Exactly the planned size must be enough, so new_size may not be smaller than what is really
    // written.
    Refusing enough(plan.new_size);
    EXPECT_TRUE(write_slot_archive(plan, enough));
}

// The label becomes the end of each test's name, so it may hold only characters googletest accepts
// there, and the two labels must differ.
INSTANTIATE_TEST_SUITE_P(Layouts, SlotWriter, ::testing::Values(SLOTS_26, SLOTS_28),
                         [](const auto& info) { return std::string(info.param.label); });

// The bundled samples: split, put every file back, get the archive byte for byte; then an
// edit that the next split shows.
TEST(SlotWriterSamples, RoundTripAndEdit) {
    using namespace ogt::samples;
    const auto members = slot_members(ogt::lzss::lzss_encode(mlo_score(first_tune())));
    for (const LiteralLayout* lit : {&SLOTS_26, &SLOTS_28}) {
        const Bytes archive = slot_archive(lit->layout().slot_size, members);
        const SplitResult first = split(*lit, archive);
        // A failed ASSERT leaves the whole test, so a failure with the 26-byte layout means the
        // 28-byte one is not tried.
        ASSERT_EQ(first.status, 0) << first.out;
        ASSERT_FALSE(first.files.empty());
        const SlotPlan& same = plan_of(plan_slot_archive(
            lit->layout(), archive, replacements_from(*lit, archive, first.files)));
        EXPECT_TRUE(ogt::changes_nothing(same.members)) << lit->label;
        EXPECT_EQ(slot_archive_bytes(same), archive) << lit->label;

        std::map<std::string, Bytes> edited = first.files;
        const std::string text = "An edited text, longer than the one it replaces.\r\n";
        // If the sample had no README.TXT, this would add a new entry to the map, and
        // replacements_from would report it as a file that no slot claims.
        edited["README.TXT"] = Bytes(text.begin(), text.end());
        const SlotPlan& plan = plan_of(
            plan_slot_archive(lit->layout(), archive, replacements_from(*lit, archive, edited)));
        const SplitResult second = split(*lit, slot_archive_bytes(plan));
        ASSERT_EQ(second.status, 0) << second.out;
        // The edited file must come out with its new text and the others exactly as in the first
        // split.
        EXPECT_EQ(second.files, edited) << lit->label;
    }
}

} // namespace
