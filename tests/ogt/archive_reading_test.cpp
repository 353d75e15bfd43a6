// ogt's reading of a trailing archive from a sample (its head and its directory, as a long file
// is read) and from the whole file, and where each reading stops.
#include "ogt/archive.hpp"

#include "tests/support/test_support.hpp"
#include "tests/trailing/trailing_fixture.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace ogt::cli;
using ogt::test::Bytes;
using ogt::test::make_entry;
using ogt::test::TrailingArchive;

// One line of the listing: error, end, directory extent, then index, name, place and problem of
// each member.
std::string summary(const ArchiveListing& l) {
    std::ostringstream s;
    s << l.error << '|' << describe_end(l) << '|' << l.directory_begin << '-' << l.directory_end;
    for (const ArchiveMember& m : l.members) {
        s << '|' << m.index << ' ' << m.name << ' ' << m.offset << '+' << m.length << " p"
          << static_cast<int>(m.problem);
    }
    return s.str();
}

TEST(ArchiveReading, TrailingFromASampleAsFromTheWholeFile) {
    TrailingArchive a;
    a.member("SONG.MLO", Bytes(40, 'x'));
    a.entry(make_entry("BIG.DAT", 0x80000000U, 4)); // a size out of range
    a.entry(make_entry("FAR.MLO", 200, 30));        // runs past the end
    a.entry(make_entry("A/B.MLO", 4, 4));           // unsafe name
    const Bytes whole = a.bytes();
    const std::size_t dir = a.directory_offset();
    const std::string want = summary(read_archive(Format::trailing, whole));
    EXPECT_EQ(want, "|the end of the file|44-152|0 SONG.MLO 4+40 p0|1 BIG.DAT 0+0 p4"
                    "|2 FAR.MLO 30+200 p2|3 A/B.MLO 4+4 p3");

    const std::span<const std::uint8_t> bytes(whole);
    const Sample sampled(bytes.first(8), whole.size(), dir, bytes.subspan(dir));
    EXPECT_EQ(summary(read_archive(Format::trailing, sampled)), want);
    // Without the directory's last bytes the sample cannot be read.
    const Sample short_tail(bytes.first(8), whole.size(), dir, bytes.subspan(dir, 50));
    EXPECT_EQ(read_archive(Format::trailing, short_tail).error,
              "the directory is longer than what was read of the file");
}

TEST(ArchiveReading, TrailingStopsWhereTheDirectoryCannotBeRead) {
    TrailingArchive nameless;
    nameless.member("A.MLO", Bytes(3, 'a'));
    nameless.entry(make_entry("ABCDEFGHIJKLM", 0, 0)); // 13 bytes: no NUL
    nameless.member("B.MLO", Bytes(3, 'b'));
    TrailingArchive cut;
    cut.member("A.MLO", Bytes(3, 'a'));
    cut.tail(Bytes(20, 0));
    struct Case {
        Bytes bytes;
        std::string error;
        std::size_t members;
    };
    const Case cases[] = {
        {{4, 0, 0}, "the file is shorter than the 4-byte directory offset", 0},
        {{0, 0, 0, 0x80}, "directory offset out of range (2 GiB or more)", 0},
        {nameless.bytes(), "entry 1: member name without a terminating NUL", 1},
        {cut.bytes(), "entry 1: directory entry cut short by the end of the file", 1},
    };
    for (const Case& c : cases) {
        const ArchiveListing l = read_archive(Format::trailing, c.bytes);
        EXPECT_EQ(l.error, c.error);
        EXPECT_EQ(l.end, DirectoryEnd::unread) << c.error;
        EXPECT_EQ(l.members.size(), c.members) << c.error;
    }
}

} // namespace
