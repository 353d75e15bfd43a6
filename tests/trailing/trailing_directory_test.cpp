#include "tests/trailing/trailing_fixture.hpp"
#include "trailing/trailing_directory.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace {

using namespace ogt::trailing;
using ogt::test::Bytes;
using ogt::test::make_entry;

Bytes header_of(std::uint32_t value) {
    Bytes h(4);
    ogt::write_le32(h, 0, value);
    return h;
}

// The offset, or nothing when the header gives none.
std::optional<std::uint32_t> offset_of(const Bytes& header) {
    const auto read = read_directory_offset(header);
    if (const auto* offset = std::get_if<std::uint32_t>(&read)) {
        return *offset;
    }
    return std::nullopt;
}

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
            EXPECT_EQ(offset_of(header_of(c.stored)), c.stored) << c.stored;
        } else {
            EXPECT_EQ(read_directory_offset(header_of(c.stored)),
                      (std::variant<std::uint32_t, HeaderFault>(HeaderFault::offset_out_of_range)))
                << c.stored;
        }
    }
    // Little-endian: the least significant byte comes first.
    EXPECT_EQ(offset_of(Bytes{0x01, 0x02, 0x03, 0x04}), 0x04030201U);
    EXPECT_EQ(read_directory_offset(Bytes{0x10, 0, 0}),
              (std::variant<std::uint32_t, HeaderFault>(HeaderFault::short_header)));
}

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
    EXPECT_EQ(terminated_name(make_entry("SONG.MLO", 1, 1)), "SONG.MLO");
    EXPECT_EQ(terminated_name(make_entry("song.mlo", 1, 1)), "song.mlo");
    EXPECT_EQ(terminated_name(make_entry("", 1, 1)), "");
    EXPECT_EQ(terminated_name(make_entry("ABCDEFGH.MLO", 1, 1)), "ABCDEFGH.MLO");
    EXPECT_EQ(terminated_name(make_entry(std::string("AB\0CD.MLO", 9), 1, 1)), "AB");
    EXPECT_EQ(terminated_name(make_entry("a b\x93\xFA.MLO", 1, 1)), "a b\x93\xFA.MLO");
    // The bytes around the name field are no part of it.
    EXPECT_EQ(terminated_name(make_entry("X.MLO", 0xFFFFFFFF, 0xFFFFFFFF, 0xEE)), "X.MLO");
}

TEST(MemberName, FieldWithoutNulOrCutShortIsMalformed) {
    EXPECT_EQ(terminated_name(make_entry("ABCDEFGHI.MLO", 1, 1)), std::nullopt);
    EXPECT_EQ(terminated_name(make_entry("ABCDEFGHI.DAT", 1, 1)), std::nullopt);
    // The short last entry: the name field ends at entry byte 22.
    const Bytes whole = make_entry("A.MLO", 1, 1);
    for (const std::size_t in_file : {14, 21}) {
        EXPECT_EQ(terminated_name(std::span(whole).first(in_file)), std::nullopt) << in_file;
    }
    EXPECT_EQ(terminated_name(std::span(whole).first(22)), "A.MLO");
}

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
        const Bytes as_size = make_entry("A.MLO", c.stored, 0);
        const Bytes as_offset = make_entry("A.MLO", 0, c.stored);
        if (c.size_ok) {
            EXPECT_EQ(member_size_of(as_size), c.stored) << c.stored;
        } else {
            EXPECT_EQ(member_size_of(as_size), std::nullopt) << c.stored;
        }
        if (c.offset_ok) {
            EXPECT_EQ(data_offset_of(as_offset), c.stored) << c.stored;
        } else {
            EXPECT_EQ(data_offset_of(as_offset), std::nullopt) << c.stored;
        }
    }
    // Each field is read at its own position, least significant byte first.
    const Bytes e = make_entry("A.MLO", 0x01020304, 0x05060708, 0xEE);
    EXPECT_EQ(member_size_of(e), 0x01020304U);
    EXPECT_EQ(data_offset_of(e), 0x05060708U);
}

TEST(MemberFields, DataOffsetBeyondAShortEntryIsNotInvented) {
    const Bytes whole = make_entry("A.MLO", 9, 4);
    for (const std::size_t in_file : {22, 26}) {
        const auto entry = std::span(whole).first(in_file);
        EXPECT_EQ(member_size_of(entry), 9U) << in_file;
        EXPECT_EQ(data_offset_of(entry), std::nullopt) << in_file;
    }
}

// The walk over an archive held in memory, with the reads it asked for.
struct MemoryWalk {
    explicit MemoryWalk(Bytes bytes) : archive(std::move(bytes)) {}

    ArchiveReader reader() {
        return [this](std::int64_t position, std::span<std::uint8_t> dst) {
            reads.emplace_back(position, dst.size());
            const auto at = static_cast<std::size_t>(position);
            const std::size_t n =
                at >= archive.size() ? 0 : std::min(dst.size(), archive.size() - at);
            std::copy_n(archive.begin() + static_cast<std::ptrdiff_t>(at), n, dst.begin());
            return n;
        };
    }
    // Walks to the end, or to a fault; true when the walk met one.
    bool walk_all() {
        return walk_directory(static_cast<std::int64_t>(archive.size()), reader(),
                              [this](const MloMember& m) {
                                  members.push_back(m);
                                  return true;
                              }) == WalkEnd::fault;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const MloMember& m : members) {
            out.push_back(m.member_name);
        }
        return out;
    }

    Bytes archive;
    std::vector<std::pair<std::int64_t, std::size_t>> reads;
    std::vector<MloMember> members;
};

TEST(WalkDirectory, YieldsTheSelectedMembersInDirectoryOrderWithTheirFields) {
    // Header at 0 (directory at 12), 8 bytes of member data, then three entries.
    Bytes archive = {12, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    for (const Bytes& e : {make_entry("one.mlo", 3, 4), make_entry("PIC.DAT", 0xFFFFFFFF, 1),
                           make_entry("TWO.MLO", 5, 7)}) {
        archive.insert(archive.end(), e.begin(), e.end());
    }
    MemoryWalk w(archive);
    EXPECT_FALSE(w.walk_all());
    ASSERT_EQ(w.members.size(), 2U);
    EXPECT_EQ(w.members[0].index, 0);
    EXPECT_EQ(w.members[0].member_name, "one.mlo");
    EXPECT_EQ(w.members[0].member_size, 3U);
    EXPECT_EQ(w.members[0].data_offset, 4U);
    EXPECT_EQ(w.members[1].index, 2);
    EXPECT_EQ(w.members[1].member_name, "TWO.MLO");
    EXPECT_EQ(w.members[1].member_size, 5U);
    EXPECT_EQ(w.members[1].data_offset, 7U);
    // The header, then each 27-byte entry once, in order.
    const std::vector<std::pair<std::int64_t, std::size_t>> reads = {
        {0, 4}, {12, 27}, {39, 27}, {66, 27}};
    EXPECT_EQ(w.reads, reads);
}

TEST(WalkDirectory, AFaultEndsTheWalkAfterTheMembersBeforeIt) {
    struct Case {
        const char* what;
        Bytes bad;
    };
    const Case cases[] = {
        {"name without NUL", make_entry("ABCDEFGHI.DAT", 1, 4)},
        {"member size with the top bit set", make_entry("BAD.MLO", 0x80000000U, 4)},
        {"data offset 2^31 - 1", make_entry("BAD.MLO", 1, 0x7FFFFFFF)},
    };
    for (const Case& c : cases) {
        Bytes archive = {4, 0, 0, 0};
        for (const Bytes& e : {make_entry("A.MLO", 0, 4), c.bad, make_entry("C.MLO", 0, 4)}) {
            archive.insert(archive.end(), e.begin(), e.end());
        }
        MemoryWalk w(archive);
        EXPECT_TRUE(w.walk_all()) << c.what;
        EXPECT_EQ(w.names(), std::vector<std::string>{"A.MLO"}) << c.what;
        EXPECT_EQ(w.reads.size(), 3U) << c.what; // header, A, the faulty entry; never C
    }
    // A directory offset with its top bit set fails before any entry is read.
    MemoryWalk top({0x1F, 0, 0, 0x80});
    EXPECT_TRUE(top.walk_all());
    EXPECT_EQ(top.reads.size(), 1U);
    // So does an archive shorter than its header.
    MemoryWalk tiny({4, 0, 0});
    EXPECT_TRUE(tiny.walk_all());
}

TEST(WalkDirectory, ShortLastEntryIsDecodedFromItsOwnBytesOnly) {
    // A whole MLO entry, then 26 bytes of a second one. Were the first entry's bytes left in
    // the buffer, the second's missing last byte would be taken from them.
    const auto archive_of = [](const std::string& second_name) {
        Bytes archive = {4, 0, 0, 0};
        const Bytes first = make_entry("A.MLO", 0, 4);
        const Bytes second = make_entry(second_name, 0, 4);
        archive.insert(archive.end(), first.begin(), first.end());
        archive.insert(archive.end(), second.begin(), second.begin() + 26);
        return archive;
    };
    // Selected: its data offset lies beyond the end of the file.
    MemoryWalk selected(archive_of("B.MLO"));
    EXPECT_TRUE(selected.walk_all());
    EXPECT_EQ(selected.names(), std::vector<std::string>{"A.MLO"});
    // Not selected, its name field whole: passed over.
    MemoryWalk unselected(archive_of("B.DAT"));
    EXPECT_FALSE(unselected.walk_all());
    EXPECT_EQ(unselected.names(), std::vector<std::string>{"A.MLO"});
    EXPECT_EQ(unselected.reads.back(), (std::pair<std::int64_t, std::size_t>{31, 27}));
}

TEST(WalkDirectory, AHandlerThatSaysStopEndsTheWalk) {
    Bytes archive = {4, 0, 0, 0};
    for (const Bytes& e : {make_entry("A.MLO", 0, 4), make_entry("B.MLO", 0, 4)}) {
        archive.insert(archive.end(), e.begin(), e.end());
    }
    MemoryWalk w(archive);
    int calls = 0;
    EXPECT_EQ(walk_directory(static_cast<std::int64_t>(archive.size()), w.reader(),
                             [&](const MloMember&) { return ++calls < 1; }),
              WalkEnd::stopped);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(w.reads.size(), 2U);
}

} // namespace
