// The splitter command in-process: the first-byte rule of each layout, and reads that fail.
#include "splitter/splitter_command.hpp"
#include "tests/slot/slot_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace {

using namespace ogt::splitter;
using namespace ogt::slot;
using namespace ogt::test;
namespace fs = std::filesystem;

const SplitterBuild* const kTlv = &TLVSPLIT_BUILD;
const SplitterBuild* const kOrm = &ORMSPLIT_BUILD;

// Both builds get the same two members and both must report completion, so a directory that ends
// early is no failure. Comparing each result with `b == kOrm` makes the TLV pass demand that
// neither the file nor its listing line exists, while the ORM pass demands both.
TEST(SplitterLayouts, DigitFirstByteEndsTlvButIsAMemberForOrm) {
    for (const SplitterBuild* b : {kTlv, kOrm}) {
        TempDir d;
        SlotArchive a(b->layout);
        a.member(0, "A", 0x1000, pattern(1, 1));
        a.member(1, "9LIVES", 0x1010, pattern(2, 2));
        std::ostringstream out;
        write_file(d / "ARC", a.bytes());
        const int status = run_splitter(*b, {(d / "ARC").string(), (d / "").string()}, out);
        EXPECT_EQ(status, EXIT_COMPLETE);
        EXPECT_EQ(std::filesystem::exists(d / "9LIVES"), b == kOrm);
        EXPECT_EQ(out.str().find("0002 : 9LIVES") != std::string::npos, b == kOrm);
    }
}

// An archive stream whose reads fail where asked: a read that touches the bytes from
// `bad_begin` to before `bad_end` reports an error, as a failing disk would. Unbuffered, so each
// read the command makes reaches the stream as it is.
class FailingArchive {
public:
    // Passing 0 for both bounds makes no read fail, because no position lies below 0. That leaves
    // `seekable` as the sole source of trouble.
    FailingArchive(Bytes bytes, std::uint64_t bad_begin, std::uint64_t bad_end,
                   bool seekable = true)
        : bytes_(std::move(bytes)), bad_begin_(bad_begin), bad_end_(bad_end) {
        cookie_io_functions_t io{};
        io.read = &FailingArchive::read;
        // A null seek callback makes every seek on the stream fail, as on a pipe.
        io.seek = seekable ? &FailingArchive::seek : nullptr;
        // The stream keeps `this` as its cookie, so the object must stay at one address while the
        // stream is open; that is why copying is deleted.
        file_ = ::fopencookie(this, "rb", io);
        std::setvbuf(file_, nullptr, _IONBF, 0);
    }
    // Callers of get() borrow the stream and must not close it, since it is closed here.
    ~FailingArchive() { std::fclose(file_); }
    FailingArchive(const FailingArchive&) = delete;
    FailingArchive& operator=(const FailingArchive&) = delete;
    std::FILE* get() const { return file_; }

private:
    static ssize_t read(void* cookie, char* buf, std::size_t size) {
        auto& self = *static_cast<FailingArchive*>(cookie);
        // The range asked for counts, not the bytes available. With 0x2012 to 0x2013 bad, a 5-byte
        // read at 0x2010 fails, as 0x2010 < 0x2013 and 0x2015 > 0x2012; a read that stops at
        // 0x2012 passes. A failed read leaves the position alone.
        if (size != 0 && self.pos_ < self.bad_end_ && self.pos_ + size > self.bad_begin_) {
            return -1;
        }
        // Testing for the end first keeps the unsigned subtraction from wrapping; a result of 0
        // tells stdio that the file has ended.
        const std::size_t n =
            self.pos_ >= self.bytes_.size() ? 0 : std::min(size, self.bytes_.size() - self.pos_);
        std::copy_n(self.bytes_.begin() + static_cast<std::ptrdiff_t>(self.pos_), n, buf);
        self.pos_ += n;
        return static_cast<ssize_t>(n);
    }
    static int seek(void* cookie, off64_t* offset, int whence) {
        auto& self = *static_cast<FailingArchive*>(cookie);
        const off64_t base = whence == SEEK_SET   ? 0
                             : whence == SEEK_CUR ? static_cast<off64_t>(self.pos_)
                                                  : static_cast<off64_t>(self.bytes_.size());
        if (base + *offset < 0) {
            return -1;
        }
        // The seek callback has to hand the new absolute position back through `offset`. Positions
        // past the end are accepted, and a read there returns 0 bytes.
        self.pos_ = static_cast<std::size_t>(base + *offset);
        *offset = static_cast<off64_t>(self.pos_);
        return 0;
    }

    Bytes bytes_;
    std::uint64_t bad_begin_;
    std::uint64_t bad_end_;
    std::size_t pos_ = 0;
    std::FILE* file_ = nullptr;
};

TEST(SplitterReadFailures, AFailedReadIsAnErrorLineNeverAnEndOfTheWalk) {
    for (const SplitterBuild* b : {kTlv, kOrm}) {
        TempDir d;
        const std::string prefix = (d / "").string();
        SlotArchive a(b->layout);
        a.reserve(a.directory_end());
        a.member(0, "ONE", 0x2000, pattern(4, 1));
        a.member(1, "TWO", 0x2010, pattern(5, 2));
        a.member(2, "THREE", 0x2020, pattern(6, 3));
        const std::string head =
            "filename: ARC\nfile_size: " + std::to_string(a.bytes().size()) + " bytes\n\n";

        struct Case {
            const char* what;
            std::uint64_t bad_begin;
            std::uint64_t bad_end;
            std::string out;
            bool two_written;
        };
        // One bad byte is enough. With 26-byte slots the third slot starts at 52 and byte 53
        // fails, yet ONE and TWO are already written, so members are extracted while the directory
        // is still being walked.
        const Case cases[] = {
            {"the third slot", 2 * b->layout.slot_size + 1, 2 * b->layout.slot_size + 2,
             "0001 : ONE 2000-2004 (4) .\n0002 : TWO 2010-2015 (5) .\nerror: can't read ARC\n",
             true},
            // The member's file is not made from the bytes before the failure.
            {"the second member's bytes", 0x2012, 0x2013,
             "0001 : ONE 2000-2004 (4) .\n0002 : TWO 2010-2015 (5) error: can't read TWO\n", false},
        };
        for (const Case& c : cases) {
            // Both files are reset because the first case leaves the new TWO behind, and the
            // second case has to find the old one untouched.
            fs::remove(d / "ONE");
            write_file(d / "TWO", "the old file");
            FailingArchive archive(a.bytes(), c.bad_begin, c.bad_end);
            std::ostringstream out;
            EXPECT_EQ(split_open_archive(*b, archive.get(), {"ARC", prefix}, out), EXIT_FAILED);
            EXPECT_EQ(out.str(), head + c.out) << c.what;
            EXPECT_EQ(read_file(d / "ONE"), pattern(4, 1)) << c.what;
            EXPECT_EQ(read_file(d / "TWO"),
                      c.two_written ? pattern(5, 2) : to_bytes("the old file"))
                << c.what;
            // The archive lives in memory, so a leftover partial file or a THREE would show up in
            // this listing.
            EXPECT_EQ(list_dir(d.path()), (std::vector<std::string>{"ONE", "TWO"})) << c.what;
        }

        // A stream that cannot be sought cannot be sized: nothing is walked.
        FailingArchive unseekable(a.bytes(), 0, 0, false);
        std::ostringstream out;
        // Reads would work here, so the failure comes from seeking alone. It strikes after the
        // filename line and before the size line.
        EXPECT_EQ(split_open_archive(*b, unseekable.get(), {"ARC", prefix}, out), EXIT_FAILED);
        EXPECT_EQ(out.str(), "filename: ARC\nerror: can't read ARC\n");
    }
}

} // namespace
