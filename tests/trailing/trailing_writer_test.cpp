/*
 * Checks the trailing writer on small archives whose expected bytes are typed out by hand. The
 * first tests read directories: which entries there are, which the cutter would cut, and how an
 * address such as S.MLO#2 finds its entry. The writer tests then plan replacements against an
 * archive and compare the bytes the plan gives for that same archive, while the layout tests work
 * on lengths alone and so reach the 2 GiB limits without large buffers. The last test closes the
 * loop with the real cutter: cut, put back, edit and cut again.
 */
#include "cutter/cutter_command.hpp"
#include "tests/trailing/trailing_fixture.hpp"
#include "trailing/trailing_writer.hpp"

#include <gtest/gtest.h>

#include <tuple>

namespace {

using namespace ogt::trailing;
using ogt::MemberAction;
using ogt::cutter::COMPLETION_MESSAGE;
using ogt::cutter::EXIT_COMPLETE;
using ogt::cutter::run_cutter;
using ogt::test::Bytes;

// Joins the parts in the order given, so an expected archive reads from header to remainder. A
// part may also be a bare brace list of bytes, which is how the tests write a changed header.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The bytes hold the characters without a closing NUL. The offsets in this file count on that:
// "abcde" takes 5 bytes, so the next member begins at 9.
Bytes text(const char* s) {
    return ogt::test::to_bytes(s);
}

// A small archive typed out byte by byte: the header (directory at 14), A.MLO ("abcde" at 4),
// X.DAT ("xyz" at 9), a two-byte gap, two entries whose unread bytes and name tails hold
// recognisable values, and a three-byte remainder that counts as no entry.
const Bytes HEADER = {0x0E, 0x00, 0x00, 0x00};
// No entry covers these two bytes, so an edit that dropped or overwrote them would show only here.
const Bytes GAP = {0xEE, 0xEF};
// Size 5 stands at bytes 5 to 8 and offset 4 at bytes 23 to 26. The rest, including "junk" behind
// the name's NUL, has to come through an edit unchanged, so a writer that rebuilt entries from
// their parsed fields would fail.
const Bytes ENTRY_A = {0x11, 0x12, 0x13, 0x14, 0x15, 0x05, 0x00, 0x00, 0x00,
                       'A',  '.',  'M',  'L',  'O',  0x00, 'j',  'u',  'n',
                       'k',  0x00, 0x00, 0x00, 0x99, 0x04, 0x00, 0x00, 0x00};
// Size 3 and offset 9, which is where "xyz" begins behind the header and the five bytes of A.MLO.
const Bytes ENTRY_X = {0x21, 0x22, 0x23, 0x24, 0x25, 0x03, 0x00, 0x00, 0x00,
                       'X',  '.',  'D',  'A',  'T',  0x00, 0x00, 0x00, 0x00,
                       0x00, 0x00, 0x00, 0x00, 0x98, 0x09, 0x00, 0x00, 0x00};
// A rest counts as an entry only from 14 bytes on. Here the directory region is 57 bytes long, and
// (57 + 13) / 27 gives 2 entries.
const Bytes REMAINDER = {0xF1, 0xF2, 0xF3};

// 71 bytes in all: 14 before the directory, 54 of entries and 3 of remainder. It is built from the
// constants above while the program starts, so it must stay below them: objects in one source file
// are initialised in the order they are defined.
const Bytes SMALL = cat({HEADER, text("abcde"), text("xyz"), GAP, ENTRY_A, ENTRY_X, REMAINDER});

// Plans or fails the test.
TrailingPlan plan_of(const Bytes& archive, std::vector<TrailingReplacement> replacements) {
    // A refusal is reported with ADD_FAILURE because the fatal ASSERT macros cannot be used in a
    // function that returns a value. The test goes on with an empty plan.
    auto result = plan_trailing_archive(archive, std::move(replacements));
    if (auto* e = std::get_if<TrailingPlanError>(&result)) {
        ADD_FAILURE() << describe(*e);
        return {};
    }
    // Moving the variant lets the plan be moved out of it instead of copied.
    return std::get<TrailingPlan>(std::move(result));
}

// The counterpart of plan_of: here a plan that succeeds is the failure, and the refusal is what
// the caller wants to look at.
TrailingPlanError error_of(const Bytes& archive, std::vector<TrailingReplacement> replacements) {
    auto result = plan_trailing_archive(archive, std::move(replacements));
    if (auto* e = std::get_if<TrailingPlanError>(&result)) {
        return *e;
    }
    ADD_FAILURE() << "the plan was not refused";
    return {};
}

TEST(TrailingListing, EveryEntryWithItsFieldsAndWhatTheCutterMakesOfIt) {
    using ogt::test::make_entry;
    // Entries: a cut MLO member; an unread entry whose fields are all ones; an MLO name with a
    // slash; an MLO member reaching beyond the end; a name without NUL; then one the walk never
    // reaches.
    ogt::test::TrailingArchive a;
    // The only content stored in this archive: "tune" fills bytes 4 to 7, so the directory begins
    // at 8. The entries added by hand below bring no content of their own, and those with offset 4
    // point into "tune".
    a.member("SONG.MLO", text("tune"));
    // Both fields are out of range, yet the walk goes past this entry, because a name that is not
    // selected never has its fields used.
    a.entry(make_entry("JUNK.DAT", 0xFFFFFFFF, 0xFFFFFFFF));
    // Selected, in range and inside the archive, but still not cut: the slash alone rules it out.
    a.entry(make_entry("A/B.MLO", 1, 4));
    a.entry(make_entry("FAR.MLO", 1000, 4));
    // The name is exactly 13 characters long, so it fills the field and leaves no room for a NUL.
    // This is where the walk ends.
    a.entry(make_entry("ABCDEFGHI.TXT", 1, 4));
    a.entry(make_entry("LATE.MLO", 1, 4));
    a.tail(Bytes(20, 0)); // a short last entry
    const Bytes archive = a.bytes();
    const TrailingListing l = list_trailing_archive(archive);

    EXPECT_EQ(l.archive_length, archive.size());
    EXPECT_EQ(l.directory_offset, 8U);
    EXPECT_FALSE(l.walk_completes);
    // Six whole entries and the 20-byte tail: (162 + 20 + 13) / 27 is 7, so the tail counts as an
    // entry of its own.
    ASSERT_EQ(l.entries.size(), 7U);

    struct Row {
        std::string name;
        bool terminated, selected, size_ok, offset_ok, lies, cut;
    };
    // In each row, the flags after the name are terminated, selected, size_ok, offset_ok, lies and
    // cut. LATE.MLO has all of them but the last, which shows that cut depends on the entries
    // before it and not only on its own fields.
    const Row rows[] = {
        {"SONG.MLO", true, true, true, true, true, true},
        {"JUNK.DAT", true, false, false, false, false, false},
        {"A/B.MLO", true, true, true, true, true, false},
        {"FAR.MLO", true, true, true, true, false, false},
        {"ABCDEFGHI.TXT", false, false, true, true, true, false},
        {"LATE.MLO", true, true, true, true, true, false},
        // The short entry's name field is cut off after 11 of its 13 bytes.
        {std::string(11, '\0'), false, false, true, false, false, false},
    };
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
        const TrailingEntry& e = l.entries[i];
        const Row& r = rows[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(e.index, i);
        // Positions count from the start of the archive, not of the directory, hence the 8.
        EXPECT_EQ(e.position, 8 + 27 * i);
        EXPECT_EQ(e.name, r.name);
        EXPECT_EQ(e.name_terminated, r.terminated);
        EXPECT_EQ(e.selected, r.selected);
        EXPECT_EQ(e.size_in_range, r.size_ok);
        EXPECT_EQ(e.offset_in_range, r.offset_ok);
        EXPECT_EQ(e.lies_in_archive, r.lies);
        EXPECT_EQ(e.cut, r.cut);
    }
    EXPECT_EQ(l.entries[0].member_size, 4U);
    EXPECT_EQ(l.entries[0].data_offset, 4U);
    EXPECT_EQ(l.entries[1].member_size, 0xFFFFFFFFU);
    // Twenty bytes reach past the size field, which ends at byte 8, but not to the data offset at
    // byte 23. The size is therefore read and in range, while the offset is absent rather than 0.
    EXPECT_EQ(l.entries[6].length, 20U);
    EXPECT_EQ(l.entries[6].data_offset, std::nullopt);

    // Without the nameless entry the walk gets through, and the later member is cut.
    ogt::test::TrailingArchive b;
    b.member("SONG.MLO", text("tune"));
    // An empty member with a lower-case extension: it is selected and cut like any other.
    b.member("LATE.mlo", {});
    const TrailingListing lb = list_trailing_archive(b.bytes());
    EXPECT_TRUE(lb.walk_completes);
    EXPECT_TRUE(lb.entries[1].cut);

    // Three bytes cannot hold the 4-byte directory offset.
    EXPECT_EQ(list_trailing_archive(Bytes{1, 2, 3}).fault, HeaderFault::short_header);
    // The bytes read as 0x80000000, one more than the largest directory offset allowed.
    const TrailingListing high = list_trailing_archive(Bytes{0, 0, 0, 0x80});
    EXPECT_EQ(high.fault, HeaderFault::offset_out_of_range);
    EXPECT_TRUE(high.entries.empty());
    // The offset 4 equals the archive's length. That is a valid archive without entries and no
    // fault.
    EXPECT_EQ(list_trailing_archive(Bytes{4, 0, 0, 0}).fault, HeaderFault::none);
}

// A reader that holds only the directory lists what the whole archive gives.
TEST(TrailingListing, FromTheDirectoryAloneAsFromTheWholeArchive) {
    using ogt::test::make_entry;
    ogt::test::TrailingArchive a;
    a.member("SONG.MLO", text("tune"));
    a.entry(make_entry("FAR.MLO", 1000, 4));
    // This name without NUL stops the walk, so LATE.MLO behind it must come out as not cut from
    // both readings.
    a.entry(make_entry("ABCDEFGHI.TXT", 1, 4));
    a.member("LATE.MLO", text("x"));
    a.tail(Bytes(23, 0)); // a short last entry: a name field, no data offset
    const Bytes archive = a.bytes();
    const TrailingListing whole = list_trailing_archive(archive);
    const auto stored = read_directory_offset(archive);
    ASSERT_TRUE(std::holds_alternative<std::uint32_t>(stored));
    const std::uint32_t offset = std::get<std::uint32_t>(stored);
    // The offset and the full archive length are passed along with the directory bytes. Without
    // them, positions could not be given from the start of the archive, nor could a member such as
    // FAR.MLO be checked against its end.
    const TrailingListing alone = list_trailing_directory(
        offset, archive.size(), std::span<const std::uint8_t>(archive).subspan(offset));
    // Packs an entry into a tuple so that one comparison covers it. A field added to TrailingEntry
    // is not compared until it is added here too.
    const auto fields = [](const TrailingEntry& e) {
        return std::make_tuple(e.index, e.position, e.length, e.name, e.name_terminated,
                               e.member_size, e.data_offset, e.size_in_range, e.offset_in_range,
                               e.lies_in_archive, e.selected, e.cut);
    };
    ASSERT_EQ(alone.entries.size(), 5U);
    ASSERT_EQ(alone.entries.size(), whole.entries.size());
    for (std::size_t i = 0; i < whole.entries.size(); ++i) {
        EXPECT_EQ(fields(alone.entries[i]), fields(whole.entries[i])) << i;
    }
    EXPECT_EQ(alone.walk_completes, whole.walk_completes);
    EXPECT_EQ(alone.directory_offset, whole.directory_offset);
    // The tail ends at byte 22, just before the data offset. Its name field is complete and all
    // NUL, so the name counts as terminated although the entry is short.
    EXPECT_EQ(whole.entries[4].data_offset, std::nullopt);
    EXPECT_TRUE(whole.entries[4].name_terminated);
    // A directory offset at or past the end leaves no directory bytes and no entries.
    EXPECT_TRUE(list_trailing_directory(100, 50, {}).entries.empty());
}

TEST(TrailingAddresses, NamesakesAreCountedInDirectoryOrder) {
    using ogt::test::make_entry;
    ogt::test::TrailingArchive a;
    a.member("S.MLO", text("1"));
    a.member("s.mlo", text("2"));
    a.member("S.MLO", text("3"));
    // A member whose real name looks like an address. It takes "T#2" away from the second member
    // called T.
    a.member("T#2", text("4"));
    a.member("T", text("5"));
    a.member("T", text("6")); // its "T#2" is taken by the entry above
    a.entry(make_entry("ABCDEFGHIJKLM", 0, 0));
    a.member("S.MLO", text("7"));
    const TrailingListing l = list_trailing_archive(a.bytes());

    struct Case {
        const char* address;
        // Empty when the address leads to no entry. In the rows below, {} means that, while 0 is
        // the first entry.
        std::optional<std::size_t> index;
    };
    // Names match with their case, and numbers count from 1 without leading zeros or trailing
    // characters. An entry's full name goes before the numbered reading, so "T#2" is entry 3 and
    // the second T, entry 5, cannot be addressed at all. The last row has a number too large for
    // 32 bits, which must not wrap round to a real entry.
    const Case cases[] = {
        {"S.MLO", 0},     {"S.MLO#1", 0},
        {"S.MLO#2", 2},   {"S.MLO#3", 7},
        {"S.MLO#4", {}},  {"s.mlo", 1},
        {"s.MLO", {}},    {"S.MLO#02", {}},
        {"S.MLO#0", {}},  {"S.MLO#", {}},
        {"S.MLO#2x", {}}, {"T#2", 3},
        {"T", 4},         {"T#1", 4},
        {"T#3", {}},      {"ABCDEFGHIJKLM", {}},
        {"", {}},         {"S.MLO#99999999999", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find_entry(l, c.address), c.index) << c.address;
    }

    // The cutter's files: each holds the last member of its name that it cuts; its walk stops at
    // the nameless entry 6, so entry 7 never reaches a file. Unselected names have none.
    EXPECT_EQ(entry_for_cut_file(l, "S.MLO"), 2U);
    // Cut file names keep their case apart, so this is entry 1 and not one of the S.MLO members.
    EXPECT_EQ(entry_for_cut_file(l, "s.mlo"), 1U);
    EXPECT_EQ(entry_for_cut_file(l, "T"), std::nullopt);
    // A numbered address is not the name of a cut file, though find_entry accepts it.
    EXPECT_EQ(entry_for_cut_file(l, "S.MLO#2"), std::nullopt);

    // One element for each entry, empty where none exists: entry 5, whose "T#2" is taken, and
    // entry 6, whose name has no NUL.
    const auto addresses = entry_addresses(l);
    const std::vector<std::optional<std::string>> expected = {
        "S.MLO", "s.mlo", "S.MLO#2", "T#2", "T", std::nullopt, std::nullopt, "S.MLO#3"};
    EXPECT_EQ(addresses, expected);
    // Each address handed out must lead back to the entry it came from, otherwise a replacement
    // given by address would land on another member.
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (addresses[i]) {
            EXPECT_EQ(find_entry(l, *addresses[i]), i) << *addresses[i];
        }
    }
}

TEST(TrailingWriter, ShorterMemberIsWrittenOverItsOldPlace) {
    const TrailingPlan plan = plan_of(SMALL, {{0, text("QR")}});
    Bytes entry_a = ENTRY_A;
    // Only the low byte of the size changes, from 5 to 2. The offset stays 4 and the header still
    // says 14, while "cde" of the old member remains behind the new bytes.
    entry_a[5] = 0x02;
    EXPECT_EQ(plan.bytes(SMALL),
              cat({HEADER, text("QRcde"), text("xyz"), GAP, entry_a, ENTRY_X, REMAINDER}));
    ASSERT_EQ(plan.members().size(), 2U);
    const ogt::PlannedMember& a = plan.members()[0];
    EXPECT_EQ(a.action, MemberAction::replaced_in_place);
    EXPECT_EQ(a.name, "A.MLO");
    EXPECT_EQ(std::tie(a.old_offset, a.old_length, a.new_offset, a.new_length),
              std::make_tuple(4U, 5U, 4U, 2U));
    EXPECT_EQ(plan.members()[1].action, MemberAction::kept);
    EXPECT_FALSE(plan.changes_nothing());
}

TEST(TrailingWriter, LongerMemberGoesWhereTheDirectoryBeganAndTheDirectoryMovesBehindIt) {
    const TrailingPlan plan = plan_of(SMALL, {{0, text("0123456")}});
    Bytes entry_a = ENTRY_A;
    entry_a[5] = 0x07;
    entry_a[23] = 0x0E;
    // The new directory offset is 0x15, or 21: the old directory began at 14 and the new member
    // takes 7 bytes. The old "abcde" stays where it was, though no entry points to it now.
    EXPECT_EQ(plan.bytes(SMALL), cat({{0x15, 0x00, 0x00, 0x00},
                                      text("abcde"),
                                      text("xyz"),
                                      GAP,
                                      text("0123456"),
                                      entry_a,
                                      ENTRY_X,
                                      REMAINDER}));
    EXPECT_EQ(plan.members()[0].action, MemberAction::moved);
    EXPECT_EQ(plan.members()[0].new_offset, 14U);
    EXPECT_EQ(plan.layout().directory_offset, 21U);
    // The directory region keeps its 57 bytes, and 21 + 57 is 78.
    EXPECT_EQ(plan.layout().archive_length, 78U);
}

TEST(TrailingWriter, AnyMemberCanBeReplacedAndSeveralMoveInDirectoryOrder) {
    // X.DAT of the same length is written in place; both members longer move, A first.
    const TrailingPlan same_length = plan_of(SMALL, {{1, text("XYZ")}});
    EXPECT_EQ(same_length.bytes(SMALL),
              cat({HEADER, text("abcdeXYZ"), GAP, ENTRY_A, ENTRY_X, REMAINDER}));

    // The replacements are given in reverse, yet the result follows the directory: "abcdef" goes
    // to 14 (0x0E), "LONGER" to 20 (0x14) and the directory to 26 (0x1A).
    const TrailingPlan both = plan_of(SMALL, {{1, text("LONGER")}, {0, text("abcdef")}});
    Bytes entry_a = ENTRY_A;
    entry_a[5] = 0x06;
    entry_a[23] = 0x0E;
    Bytes entry_x = ENTRY_X;
    entry_x[5] = 0x06;
    entry_x[23] = 0x14;
    EXPECT_EQ(both.bytes(SMALL), cat({{0x1A, 0x00, 0x00, 0x00},
                                      text("abcdexyz"),
                                      GAP,
                                      text("abcdef"),
                                      text("LONGER"),
                                      entry_a,
                                      entry_x,
                                      REMAINDER}));
}

TEST(TrailingWriter, EqualBytesChangeNothing) {
    const Bytes archive = SMALL;
    const TrailingPlan plan = plan_of(archive, {{0, text("abcde")}, {1, text("xyz")}});
    EXPECT_TRUE(plan.changes_nothing());
    EXPECT_EQ(plan.members()[0].action, MemberAction::same);
    EXPECT_EQ(plan.bytes(archive), archive);
    // An empty list of replacements is valid too and gives the archive back.
    EXPECT_EQ(plan_of(archive, {}).bytes(archive), archive);
    // A plan holds only for an archive of the length it was made from. One byte more is refused
    // with an exception before offsets are applied to the wrong data.
    EXPECT_THROW(plan.bytes(Bytes(archive.size() + 1)), std::invalid_argument);
}

TEST(TrailingWriter, RefusalsNameTheEntry) {
    const Bytes archive = SMALL;
    struct Case {
        const char* what;
        Bytes archive;
        std::vector<TrailingReplacement> replacements;
        // The entry the refusal names, or NO_ENTRY when the archive itself is refused.
        std::size_t index;
        std::string name;
        std::string message;
    };
    Bytes short_last = archive;
    // From 71 bytes to 61: 47 bytes of directory remain, and (47 + 13) / 27 still gives 2 entries,
    // so entry 1 exists but is short.
    short_last.resize(archive.size() - 3 - 27 + 20); // X.DAT's entry keeps 20 bytes
    // Entry 2 is one past the last. Giving an entry twice is refused even when both replacements
    // are equal. A short entry is reported without a name, and a header that cannot be read is
    // refused even when nothing is to be replaced.
    const Case cases[] = {
        {"no such entry", archive, {{2, {}}}, 2, "", "no directory entry 2"},
        {"given twice",
         archive,
         {{1, {}}, {1, {}}},
         1,
         "X.DAT",
         "the entry is given more than once"},
        {"short entry",
         short_last,
         {{1, {}}},
         1,
         "",
         "the entry is cut short by the end of the archive"},
        {"header",
         Bytes{0, 0, 0, 0x80},
         {},
         TrailingPlanError::NO_ENTRY,
         "",
         "not a trailing-directory archive: directory offset out of range"},
        {"no header",
         Bytes{0, 0},
         {},
         TrailingPlanError::NO_ENTRY,
         "",
         "not a trailing-directory archive: directory offset lies beyond the end of the archive"},
    };
    for (const Case& c : cases) {
        const TrailingPlanError e = error_of(c.archive, c.replacements);
        EXPECT_EQ(e.entry_index, c.index) << c.what;
        EXPECT_EQ(e.name, c.name) << c.what;
        EXPECT_EQ(e.message, c.message) << c.what;
    }
    // describe puts the entry's number and name before the bare message compared above.
    EXPECT_EQ(describe(error_of(archive, {{0, {}}, {0, {}}})),
              "entry 0 (A.MLO): the entry is given more than once");
}

TEST(TrailingWriter, RefusedSinkIsReported) {
    class Refusing final : public ogt::ByteSink {
    public:
        bool write(const std::uint8_t*, std::size_t) override { return false; }
    } sink;
    // The plan itself is good, so the false can come only from the sink, and write has to hand it
    // on to its caller.
    EXPECT_FALSE(plan_of(SMALL, {{0, text("0123456")}}).write(SMALL, sink));
}

// A template given by lengths alone: entries at 27-byte steps from the directory offset, each
// with a name, a size and an offset.
struct Place {
    // Both values have 64 bits, so a test can go past the format's limits and their sum does not
    // wrap.
    std::uint64_t offset;
    std::uint64_t size;
};

// Builds the listing without any archive bytes, so a template of 2 GiB costs nothing. The entries
// are exactly those in places; their number is not worked out from the length, so a 100-byte
// directory region may hold a single entry.
TrailingListing listing_of(std::uint64_t length, std::uint32_t directory,
                           std::vector<Place> places) {
    TrailingListing l;
    l.archive_length = length;
    l.directory_offset = directory;
    for (std::size_t i = 0; i < places.size(); ++i) {
        TrailingEntry e;
        e.index = i;
        e.position = directory + 27 * i;
        e.length = 27;
        e.name = "M" + std::to_string(i) + ".MLO";
        e.name_terminated = true;
        e.member_size = static_cast<std::uint32_t>(places[i].size);
        e.data_offset = static_cast<std::uint32_t>(places[i].offset);
        // The range flags look at the 64-bit values and not at the 32-bit fields just stored, so
        // they judge the sizes the test asked for.
        e.size_in_range = places[i].size <= MEMBER_SIZE_MAX;
        e.offset_in_range = places[i].offset <= DATA_OFFSET_MAX;
        e.lies_in_archive =
            e.size_in_range && e.offset_in_range && places[i].offset + places[i].size <= length;
        e.selected = true;
        l.entries.push_back(e);
    }
    return l;
}

TEST(TrailingLayout, InPlaceOnlyWhereNoOtherBytesLie) {
    struct Case {
        const char* what;
        TrailingListing listing;
        std::uint64_t new_size; // for entry 0
        MemberAction action;
        // Where entry 0 must land: its old offset when written in place, otherwise behind the old
        // directory offset, the header and the members that stay.
        std::uint64_t new_offset;
        std::uint32_t directory_offset;
    };
    // What counts is the range to be written, not the old member's. With another member at bytes 8
    // and 9, a new size of 5 covers 4 to 8 and has to move, while a size of 4 ends at 7 and stays.
    // A member moved to 46 with 11 bytes puts the directory at 57; if another member stays at 60
    // to 79, the move goes to 80 and the directory to 91.
    const Case cases[] = {
        {"shorter, alone", listing_of(100, 46, {{4, 10}, {14, 10}}), 9,
         MemberAction::replaced_in_place, 4, 46},
        {"empty", listing_of(100, 46, {{4, 10}, {14, 10}}), 0, MemberAction::replaced_in_place, 4,
         46},
        {"longer", listing_of(100, 46, {{4, 10}, {14, 10}}), 11, MemberAction::moved, 46, 57},
        {"another member inside", listing_of(100, 46, {{4, 10}, {8, 2}}), 5, MemberAction::moved,
         46, 51},
        {"another member behind what is written", listing_of(100, 46, {{4, 10}, {8, 2}}), 4,
         MemberAction::replaced_in_place, 4, 46},
        {"namesake on the same bytes", listing_of(100, 46, {{4, 10}, {4, 10}}), 10,
         MemberAction::moved, 46, 56},
        {"an empty member inside holds no bytes", listing_of(100, 46, {{4, 10}, {6, 0}}), 10,
         MemberAction::replaced_in_place, 4, 46},
        {"reaching into the directory", listing_of(100, 46, {{40, 10}, {4, 4}}), 8,
         MemberAction::moved, 46, 54},
        {"over the header", listing_of(100, 46, {{0, 10}, {14, 4}}), 1, MemberAction::moved, 46,
         47},
        {"beyond the end", listing_of(100, 46, {{95, 10}, {4, 4}}), 1, MemberAction::moved, 46, 47},
        // Members that stay in the old directory region keep their bytes: moved members go
        // behind them, and behind the header when the directory begins at 0.
        {"a member that stays inside the directory", listing_of(100, 46, {{4, 10}, {60, 20}}), 11,
         MemberAction::moved, 80, 91},
        {"directory at 0", listing_of(54, 0, {{10, 3}, {0, 0}}), 3, MemberAction::moved, 4, 7},
    };
    for (const Case& c : cases) {
        // The span passed below only refers to this object, so it has to be a named variable that
        // outlives the call.
        const TrailingChange change{0, c.new_size};
        auto result = lay_out_trailing_archive(c.listing, std::span(&change, 1));
        ASSERT_TRUE(std::holds_alternative<TrailingLayout>(result)) << c.what;
        const TrailingLayout& layout = std::get<TrailingLayout>(result);
        EXPECT_EQ(layout.members[0].action, c.action) << c.what;
        EXPECT_EQ(layout.members[0].new_offset, c.new_offset) << c.what;
        EXPECT_EQ(layout.members[0].new_length, c.new_size) << c.what;
        EXPECT_EQ(layout.directory_offset, c.directory_offset) << c.what;
        // The directory and everything behind it keep their length, so the archive grows by
        // exactly as much as the directory moves.
        EXPECT_EQ(layout.archive_length,
                  c.directory_offset + (c.listing.archive_length - c.listing.directory_offset))
            << c.what;
        // Entry 1 was given no change, so it stays kept even where its bytes forced entry 0 to
        // move.
        EXPECT_EQ(layout.members[1].action, MemberAction::kept) << c.what;
    }
}

TEST(TrailingLayout, SizeFieldOverAMemberThatStaysMovesTheDirectory) {
    // Entry 0's size field (bytes 51 to 54) lies inside member 1, which stays: patching it in
    // place would change member 1, so the directory moves behind member 1 instead.
    const TrailingListing l = listing_of(100, 46, {{4, 10}, {50, 10}});
    const TrailingChange change{0, 5};
    const auto layout =
        std::get<TrailingLayout>(lay_out_trailing_archive(l, std::span(&change, 1)));
    // The member's place and the directory's are decided separately: five bytes at 4 disturb
    // nobody, and still the directory has to move.
    EXPECT_EQ(layout.members[0].action, MemberAction::replaced_in_place);
    EXPECT_TRUE(layout.directory_moves);
    // Member 1 covers bytes 50 to 59, so 60 is the first place behind it.
    EXPECT_EQ(layout.directory_offset, 60U);
    // The same size leaves the field as it is.
    const TrailingChange same_size{0, 10};
    EXPECT_FALSE(std::get<TrailingLayout>(lay_out_trailing_archive(l, std::span(&same_size, 1)))
                     .directory_moves);
}

TEST(TrailingLayout, LimitsOfTheFormat) {
    // 2147483647, the largest value for all three. The cases step over it by one or land exactly
    // on it.
    constexpr std::uint64_t MAX = 0x7FFFFFFF; // archive length, directory offset, member size
    struct Case {
        const char* what;
        TrailingListing listing;
        std::vector<TrailingChange> changes;
        // Empty when the layout must succeed. NO_ENTRY is a value like any other here, so it still
        // means a refusal.
        std::optional<std::size_t> refused; // the entry named, NO_ENTRY for the archive
        std::string message;
    };
    // The new length is the new directory offset plus the unchanged directory region. At the
    // limit, 100 + (MAX - 200) + 100 is exactly MAX. In the last case, entry 0 alone gives 1020
    // bytes, and entry 1 brings the total to MAX + 20, so the refusal names entry 1, the one that
    // crosses the limit.
    const Case cases[] = {
        {"archive of 2 GiB",
         listing_of(MAX + 1, 100, {{4, 10}}),
         {},
         TrailingPlanError::NO_ENTRY,
         "the archive is 2147483648 bytes long; it must stay under 2 GiB (at most 2147483647 "
         "bytes)"},
        {"archive just under 2 GiB", listing_of(MAX, 100, {{4, 10}}), {}, {}, ""},
        {"member size 2^31",
         listing_of(200, 100, {{4, 10}}),
         {{0, MAX + 1}},
         0,
         "member size 2147483648 is out of range (at most 2147483647)"},
        {"member size 2^31 - 1 leaving the archive too long",
         listing_of(200, 100, {{4, 10}}),
         {{0, MAX}},
         0,
         "the archive would be 2147483847 bytes long; it must stay under 2 GiB (at most "
         "2147483647 bytes)"},
        {"archive exactly at the limit", listing_of(200, 100, {{4, 10}}), {{0, MAX - 200}}, {}, ""},
        // A template of 2^31 - 1 bytes whose last member stays in the directory region: the
        // moved member would begin at 2^31 - 1, beyond every data offset; the archive's length
        // limit, which bounds them all, refuses it.
        {"moved member behind the last byte",
         listing_of(MAX, MAX - 54, {{4, 10}, {MAX - 1, 1}}),
         {{0, 11}},
         0,
         "the archive would be 2147483712 bytes long"},
        {"second member pushes the archive over",
         listing_of(1000, 946, {{4, 10}, {14, 10}}),
         {{0, 20}, {1, MAX - 1000}},
         1,
         "the archive would be 2147483667 bytes long"},
    };
    for (const Case& c : cases) {
        auto result = lay_out_trailing_archive(c.listing, c.changes);
        if (!c.refused) {
            EXPECT_TRUE(std::holds_alternative<TrailingLayout>(result)) << c.what;
            if (auto* layout = std::get_if<TrailingLayout>(&result)) {
                EXPECT_LE(layout->archive_length, MAX) << c.what;
            }
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<TrailingPlanError>(result)) << c.what;
        const TrailingPlanError& e = std::get<TrailingPlanError>(result);
        EXPECT_EQ(e.entry_index, *c.refused) << c.what;
        // Only the beginning is compared, so a case may leave out the end of a long message.
        EXPECT_EQ(e.message.substr(0, c.message.size()), c.message) << c.what;
        if (*c.refused != TrailingPlanError::NO_ENTRY) {
            EXPECT_EQ(e.name, "M" + std::to_string(*c.refused) + ".MLO") << c.what;
        }
    }
}

// Stands in for the real message box, so the cutter runs without a window. It copies the text,
// which therefore outlives the call, and a later message replaces an earlier one.
class LastBox final : public ogt::platform::MessageBox {
public:
    void show(std::string_view text, std::string_view) override { shown = text; }
    std::string shown;
};

// The files in `dir` that name members of `archive`, given back to those members.
std::vector<TrailingReplacement> cut_files_back(const Bytes& archive,
                                                const std::filesystem::path& dir) {
    // Each file name is looked up as an address, and a file that names no member, such as the
    // archive GAME.DAT itself, is passed over. The member names must differ: among namesakes
    // find_entry gives the first member, but the cut file holds the last.
    const TrailingListing listing = list_trailing_archive(archive);
    std::vector<TrailingReplacement> back;
    for (const std::string& name : ogt::test::list_dir(dir)) {
        if (const auto index = find_entry(listing, name)) {
            back.push_back({*index, ogt::test::read_file(dir / name)});
        }
    }
    return back;
}

// Cut, put back, cut again: the cutter's files from the new archive are exactly the new members,
// and putting back what it cut changes nothing.
TEST(TrailingWriter, CutEditPutBackCutAgain) {
    using ogt::test::pattern;
    ogt::test::TrailingArchive a;
    // The members lie at 4, 304, 354, 554 and 554 (the empty one takes no bytes), and the
    // directory begins at 564.
    a.member("ONE.MLO", pattern(300, 1));
    a.member("DATA.BIN", pattern(50, 2));
    a.member("TWO.mlo", pattern(200, 3));
    a.member("EMPTY.MLO", {});
    a.member("THREE.MLO", pattern(10, 4));
    const Bytes archive = a.bytes();

    ogt::test::TempDir first;
    ogt::test::write_file(first / "GAME.DAT", archive);
    LastBox box;
    ASSERT_EQ(run_cutter((first / "GAME.DAT").string(), box), EXIT_COMPLETE);
    const auto cut = cut_files_back(archive, first.path());
    // Four of the five: DATA.BIN is not selected, and EMPTY.MLO counts because an empty member
    // still gives a file.
    ASSERT_EQ(cut.size(), 4U);
    const TrailingPlan unchanged = plan_of(archive, cut);
    EXPECT_TRUE(unchanged.changes_nothing());
    EXPECT_EQ(unchanged.bytes(archive), archive);

    // 700 bytes do not fit into the 300 of ONE.MLO, so it moves, while 120 fit into the 200 of
    // TWO.mlo. One edit thus goes through both ways of writing.
    const Bytes longer = pattern(700, 9);
    const Bytes shorter = pattern(120, 8);
    const TrailingPlan plan = plan_of(archive, {{0, longer}, {2, shorter}});
    EXPECT_EQ(plan.members()[0].action, MemberAction::moved);
    EXPECT_EQ(plan.members()[2].action, MemberAction::replaced_in_place);
    const Bytes edited = plan.bytes(archive);

    // A fresh directory, so a file left from the first cut cannot pass for one from the second.
    ogt::test::TempDir second;
    ogt::test::write_file(second / "GAME.DAT", edited);
    EXPECT_EQ(run_cutter((second / "GAME.DAT").string(), box), EXIT_COMPLETE);
    EXPECT_EQ(box.shown, COMPLETION_MESSAGE);
    EXPECT_EQ(
        ogt::test::list_dir(second.path()),
        (std::vector<std::string>{"EMPTY.MLO", "GAME.DAT", "ONE.MLO", "THREE.MLO", "TWO.mlo"}));
    EXPECT_EQ(ogt::test::read_file(second / "ONE.MLO"), longer);
    EXPECT_EQ(ogt::test::read_file(second / "TWO.mlo"), shorter);
    EXPECT_EQ(ogt::test::read_file(second / "THREE.MLO"), pattern(10, 4));
    EXPECT_EQ(ogt::test::read_file(second / "EMPTY.MLO"), Bytes{});
    // DATA.BIN, not cut, is where it was.
    EXPECT_EQ(Bytes(edited.begin() + 304, edited.begin() + 354), pattern(50, 2));
    // The files are compared with the edited archive, so both the moved member and the one written
    // in place must be found through their new sizes and offsets.
    EXPECT_TRUE(plan_of(edited, cut_files_back(edited, second.path())).changes_nothing());
}

} // namespace
