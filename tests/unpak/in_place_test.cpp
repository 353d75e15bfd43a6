// The in-place run that ORMUNPAK and ORMPAK share, run for real through both executables:
// every failure leaves the named file as it was and no temporary file behind.
#include "lzss/lzss_encoder.hpp"
#include "replace/new_file.hpp"
#include "tests/lzss/stream_builder.hpp"
#include "tests/support/test_support.hpp"
#include "tests/unpak/command_support.hpp"
#include "unpak/pak_command.hpp"
#include "unpak/unpak_command.hpp"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <thread>

namespace {

using namespace ogt::test;
using namespace ogt::unpak;
using ogt::lzss::lzss_encode;
using ogt::lzss::packer_options;
namespace fs = std::filesystem;

// Kept as a std::string so that it can be joined to path pieces. The runs look for this name in
// their current directory, so a test that plants something under it must do so in the directory
// the tool is started in.
const std::string TEMP = TEMP_NAME;

// A file to run a tool on and what the tool turns it into.
struct Sample {
    // What is written to disk before the run; result holds the exact bytes that must stand in its
    // place afterwards. Which of the two is the packed side depends on the tool.
    Bytes input;
    Bytes result;
};

// Four letters at random: compressible, with matches everywhere.
Bytes letters(std::size_t n, std::uint32_t seed) {
    Bytes plain = random_bytes(n, seed);
    for (auto& b : plain) {
        // Maps each byte to 'a' to 'd': 7 % 4 is 3, which gives 'd'. The seed fixes the data, so a
        // failing test can be repeated with the same bytes.
        b = static_cast<std::uint8_t>('a' + b % 4);
    }
    return plain;
}

// All that differs between the two executables, so that one test body can serve both. The expected
// console text is built here from the labels, and the expected bytes come from calling the encoder
// directly.
struct Tool {
    std::string name;
    fs::path exe;
    std::string_view banner;
    std::string_view usage;
    // Label of the size line printed before the work starts; result_label belongs to the line
    // printed once the temporary file is written. The two tools use the same two labels the other
    // way round.
    std::string input_label;
    std::string result_label;
    // Used by the tests in which the temporary file is refused, so no matching result is kept for
    // it.
    Bytes small_input; // a file of a few bytes
    // plain_size counts the unpacked bytes for both tools. For the unpacker the input file is
    // therefore the packed form, not plain_size bytes long.
    std::function<Sample(std::size_t plain_size, std::uint32_t seed)> sample;

    // The expected output up to the input size. Failure tests append their error line to it, which
    // also pins down how far the run got before it stopped. The argument appears as it was typed,
    // not as a resolved path.
    std::string header(const std::string& arg, std::size_t input_size) const {
        return std::string(banner) + "filename: " + arg + "\n" + input_label + ": " +
               std::to_string(input_size) + "\n";
    }
    // The whole output of a completed run: the header, the size of the result and the closing
    // line.
    std::string success(const std::string& arg, const Sample& s) const {
        return header(arg, s.input.size()) + result_label + ": " + std::to_string(s.result.size()) +
               "\ncomplete.\n";
    }
};

// GoogleTest finds this by argument-dependent lookup and prints the tool's name for the parameter
// instead of a dump of its bytes.
void PrintTo(const Tool& tool, std::ostream* os) {
    *os << tool.name;
}

// The small input here decodes to six 0x41, the same "AAAAAA" that packer() takes as its small
// input.
Tool unpacker() {
    return {"ORMUNPAK",
            fs::path(OGT_BIN_DIR) / "ORMUNPAK",
            BANNER,
            USAGE,
            "filesize_compress",
            "filesize_original",
            {0x01, 0x41, 0xEE, 0xF2},
            [](std::size_t n, std::uint32_t seed) {
                Bytes plain = letters(n, seed);
                // The packed side is made with the encoder's default options; the unpacker only
                // has to restore the letters, however they were packed.
                Bytes packed = lzss_encode(plain);
                return Sample{std::move(packed), std::move(plain)};
            }};
}

Tool packer() {
    return {"ORMPAK",
            fs::path(OGT_BIN_DIR) / "ORMPAK",
            PAK_BANNER,
            PAK_USAGE,
            "filesize_original",
            "filesize_compress",
            to_bytes("AAAAAA"),
            [](std::size_t n, std::uint32_t seed) {
                Bytes plain = letters(n, seed);
                // The packer's output is compared byte for byte, so the expectation has to be
                // encoded with packer_options(); another choice of matches could give a valid
                // stream that differs.
                Bytes packed = lzss_encode(plain, packer_options());
                return Sample{std::move(plain), std::move(packed)};
            }};
}

// Built up step by step: g++ 12 warns falsely (-Wrestrict) on numbered("M", i).
std::string numbered(const char* prefix, int i) {
    std::string s = prefix;
    s += std::to_string(i);
    return s;
}

// GoogleTest builds a new fixture for each test and parameter, so each starts with its own scratch
// directory and the directory listings can be compared exactly.
class InPlace : public ::testing::TestWithParam<Tool> {
protected:
    const Tool& tool() const { return GetParam(); }
    // Starts the tool with the scratch directory as its current directory, so plain names resolve
    // there and the temporary file belongs there too.
    RunResult run(const std::vector<std::string>& args) const {
        return run_tool(tool().exe, args, in_dir(dir.path()));
    }
    std::string header(const std::string& arg, std::size_t n) const {
        return tool().header(arg, n);
    }
    TempDir dir;
};

TEST_P(InPlace, NoArgumentPrintsBannerAndUsageOnly) {
    const RunResult r = run({});
    EXPECT_EQ(r.out, std::string(tool().banner) + std::string(tool().usage));
    EXPECT_EQ(r.exit_code, EXIT_USAGE);
    EXPECT_TRUE(list_dir(dir.path()).empty());
    EXPECT_NE(tool().banner.find(tool().name), std::string_view::npos);
    // The first newline is also the last character, so the banner is exactly one line.
    EXPECT_EQ(tool().banner.find('\n'), tool().banner.size() - 1);
    EXPECT_EQ(tool().usage, "usage: " + tool().name + " <filename>\n");
}

TEST_P(InPlace, MissingFileOrDirectoryCannotBeOpened) {
    fs::create_directory(dir / "D.DAT");
    for (const char* name : {"X.DAT", "D.DAT"}) {
        const RunResult r = run({name});
        EXPECT_EQ(r.out, std::string(tool().banner) + "error: can't open " + name + "\n");
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
    }
    // The failed open of X.DAT must not have created it, and the directory must still be there.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"D.DAT"});
}

// Only a regular file is a packed music file: a FIFO is neither waited on nor replaced, and a
// device node (made as root only) stays a device.
TEST_P(InPlace, SpecialFilesCannotBeOpened) {
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait for ever; the
    // timeout below turns such a hang into a test failure.
    ASSERT_EQ(::mkfifo((dir / "FIFO").c_str(), 0644), 0);
    std::vector<std::string> names = {"FIFO"};
    const bool root = ::geteuid() == 0;
    // On Linux, character devices 1,3 and 1,5 are the null and zero devices. Without root the
    // condition stops at its first part and the FIFO is tried alone.
    if (root && ::mknod((dir / "NULL").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 &&
        ::mknod((dir / "ZERO").c_str(), S_IFCHR | 0666, ::makedev(1, 5)) == 0) {
        names.insert(names.end(), {"NULL", "ZERO"});
    }
    for (const std::string& name : names) {
        RunOptions o = in_dir(dir.path());
        o.timeout_seconds = 10;
        const RunResult r = run_tool(tool().exe, {name}, o);
        EXPECT_FALSE(r.timed_out) << name;
        EXPECT_EQ(r.out, std::string(tool().banner) + "error: can't open " + name + "\n");
        EXPECT_EQ(r.exit_code, EXIT_FAILED) << name;
    }
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(dir / "FIFO")));
    // Starts at 1 because names[0] is the FIFO, checked just above.
    for (std::size_t i = 1; i < names.size(); ++i) {
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(dir / names[i]))) << names[i];
    }
    EXPECT_EQ(list_dir(dir.path()).size(), names.size());
    // The skip comes last, so the FIFO checks have already counted when no device nodes could be
    // made.
    if (names.size() == 1) {
        GTEST_SKIP() << "device nodes cannot be made here; the FIFO was tried";
    }
}

// A replaced file keeps its permission bits; a symbolic link (also through a chain of
// relative links) keeps standing and the file it leads to is replaced.
TEST_P(InPlace, ModeAndLinksAreKept) {
    const Sample s = tool().sample(20000, 11);
    fs::create_directory(dir / "data");
    // 0444 shows that a file without write permission is still replaced.
    for (const int mode : {0600, 0640, 0755, 0444}) {
        write_file(dir / "P.DAT", s.input);
        // Set after writing, since the mode of a new file depends on the umask and 0444 would bar
        // an ordinary user from writing it. For the same reason the file is removed before the
        // next round.
        fs::permissions(dir / "P.DAT", static_cast<fs::perms>(mode));
        const RunResult r = run({"P.DAT"});
        EXPECT_EQ(r.out, tool().success("P.DAT", s)) << mode;
        EXPECT_TRUE(read_file(dir / "P.DAT") == s.result) << mode;
        EXPECT_EQ(fs::status(dir / "P.DAT").permissions() & fs::perms::mask,
                  static_cast<fs::perms>(mode));
        fs::remove(dir / "P.DAT");
    }
    write_file(dir / "data" / "T.DAT", s.input);
    fs::permissions(dir / "data" / "T.DAT", fs::perms(0600));
    // A relative link is resolved from the directory that holds it: L.DAT leads to data/MID.DAT,
    // whose "T.DAT" then means data/T.DAT, not a file beside L.DAT.
    fs::create_symlink("T.DAT", dir / "data" / "MID.DAT");
    fs::create_symlink("data/MID.DAT", dir / "L.DAT");
    const RunResult r = run({"L.DAT"});
    EXPECT_EQ(r.out, tool().success("L.DAT", s));
    EXPECT_EQ(fs::read_symlink(dir / "L.DAT"), "data/MID.DAT");
    EXPECT_EQ(fs::read_symlink(dir / "data" / "MID.DAT"), "T.DAT");
    EXPECT_TRUE(read_file(dir / "data" / "T.DAT") == s.result);
    EXPECT_EQ(fs::status(dir / "data" / "T.DAT").permissions() & fs::perms::mask, fs::perms(0600));
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"L.DAT", "data"}));
    EXPECT_EQ(list_dir(dir / "data"), (std::vector<std::string>{"MID.DAT", "T.DAT"}));
}

TEST_P(InPlace, OwnerIsKeptWhenRunAsRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving a file away needs root";
    }
    const Sample s = tool().sample(5000, 12);
    write_file(dir / "P.DAT", s.input);
    // An owner other than root, so that a replacement left with the identity of the running
    // process would show up as uid 0.
    ASSERT_EQ(::chown((dir / "P.DAT").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir / "P.DAT").c_str(), 0640), 0);
    EXPECT_EQ(run({"P.DAT"}).exit_code, EXIT_COMPLETE);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "P.DAT").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    // The mask keeps the permission, set-id and sticky bits and drops the file type that st_mode
    // also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(read_file(dir / "P.DAT") == s.result);
}

// A copy across file systems that was killed halfway leaves its file beside the target; the
// next run there removes it unless a live run still holds it. Files of the replacement's name
// pattern that it did not make stay.
TEST_P(InPlace, LeftoversOfKilledRunsBesideTheFileAreRemoved) {
    fs::create_directory(dir / "data");
    const Sample s = tool().sample(5000, 13);
    write_file(dir / "data" / "P.DAT", s.input);
    // Creates a replacement file beside P.DAT just as a run would, and returns only its last path
    // part for use in listings. The lock lives as long as the caller's temp object.
    const auto temp_beside = [&](ogt::platform::LockedTemp& temp) {
        std::string name;
        EXPECT_TRUE(ogt::replace::create_beside((dir / "data" / "P.DAT").string(), name, temp));
        return fs::path(name).filename().string();
    };
    std::string killed;
    {
        // The block ends this object's life and with it the hold on the file, while the file
        // itself stays: the state a killed run leaves behind.
        ogt::platform::LockedTemp temp;
        killed = temp_beside(temp);
    }
    char mark[32];
    // The extended attribute is what marks a file as made by a run. Where it cannot be stored, the
    // leftover cannot be told from a foreign file of the same pattern, so the test has nothing to
    // check.
    if (::getxattr((dir / "data" / killed).c_str(), "user.ogt.temp", mark, sizeof mark) <= 0) {
        GTEST_SKIP() << "the temporary directory's file system keeps no extended attributes";
    }
    // Stays in scope until the test ends, so its file is still held while the tool runs and has to
    // survive.
    ogt::platform::LockedTemp live;
    const std::string held = temp_beside(live);
    // These fit the name pattern but are written without the mark, so the run must leave them
    // alone.
    for (const char* name : {"@@TMP@@.31337.0", "@@TMP@@.7.x"}) {
        write_file(dir / "data" / name, std::string("left"));
    }
    const RunResult r = run({"data/P.DAT"});
    EXPECT_EQ(r.out, tool().success("data/P.DAT", s));
    std::vector<std::string> expected{held, "@@TMP@@.31337.0", "@@TMP@@.7.x", "P.DAT"};
    // The name of the held file is not known beforehand, so its place in the list is found by
    // sorting. The killed run's file is missing from the list on purpose.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(list_dir(dir / "data"), expected);
}

TEST_P(InPlace, OnlyTheFirstArgumentIsReplacedAndALeftoverTempFileIsOverwritten) {
    // If the leftover were not cut off before writing, a tail of 0x55 bytes would end up in A.DAT
    // and the comparison below would fail.
    write_file(dir / TEMP, Bytes(100000, 0x55)); // longer than the result
    const Sample s = tool().sample(5000, 7);
    write_file(dir / "A.DAT", s.input);
    write_file(dir / "B.DAT", s.input);
    const RunResult r = run({"A.DAT", "B.DAT"});
    EXPECT_EQ(r.out, tool().success("A.DAT", s));
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "A.DAT"), s.result);
    EXPECT_EQ(read_file(dir / "B.DAT"), s.input);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.DAT", "B.DAT"}));
}

TEST_P(InPlace, PathWithADirectoryPartIsReplacedInPlace) {
    fs::create_directories(dir / "data" / "deep");
    fs::create_directory(dir / "work");
    const Sample s = tool().sample(300000, 1);
    write_file(dir / "data" / "deep" / "S.MUS", s.input);
    const std::string arg = "../data/deep/S.MUS";
    // The current directory and the file's directory differ here. Both must be free of extra files
    // afterwards.
    const RunResult r = run_tool(tool().exe, {arg}, in_dir(dir / "work"));
    EXPECT_EQ(r.out, tool().success(arg, s));
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_TRUE(read_file(dir / "data" / "deep" / "S.MUS") == s.result);
    EXPECT_TRUE(list_dir(dir / "work").empty());
    EXPECT_EQ(list_dir(dir / "data" / "deep"), std::vector<std::string>{"S.MUS"});
}

TEST_P(InPlace, FailingTempWritesLeaveTheFile) {
    // The file size limit makes writes fail with EFBIG: at once, after a first block, or
    // one byte short of the whole result, so only the last write fails.
    const Sample s = tool().sample(tool().name == "ORMPAK" ? 600000 : 200000, 3);
    // Keeps the limits meaningful: 70000 must fall well inside the result. Random choices of four
    // letters carry two bits each, so ORMPAK needs 600000 letters for about 150000 packed bytes.
    ASSERT_GT(s.result.size(), 140000U);
    write_file(dir / "P.DAT", s.input);
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{70000}, s.result.size() - 1}) {
        RunOptions o = in_dir(dir.path());
        o.file_limit = limit;
        const RunResult r = run_tool(tool().exe, {"P.DAT"}, o);
        // The result size is absent, because that line is printed only after the temporary file
        // has been written in full.
        EXPECT_EQ(r.out, header("P.DAT", s.input.size()) + "error: can't write tempfile.\n")
            << limit;
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
        EXPECT_TRUE(read_file(dir / "P.DAT") == s.input) << limit;
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"P.DAT"});
    }
    // With room for exactly the result, the run succeeds.
    RunOptions o = in_dir(dir.path());
    // The counterpart of the limit one byte lower: together they show that the last write is
    // checked and that no byte beyond the result is written.
    o.file_limit = s.result.size();
    EXPECT_EQ(run_tool(tool().exe, {"P.DAT"}, o).exit_code, EXIT_COMPLETE);
    EXPECT_TRUE(read_file(dir / "P.DAT") == s.result);
}

TEST_P(InPlace, LockedTempFileIsLeftToItsHolder) {
    write_file(dir / TEMP, std::string("another run's data"));
    write_file(dir / "A.DAT", tool().small_input);
    const int fd = ::open((dir / TEMP).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // An flock lock belongs to the open file, so the tool's own open of the same name conflicts
    // with it. It must be held until the run is over; closing fd releases it.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const RunResult r = run({"A.DAT"});
    ::close(fd);
    EXPECT_EQ(r.out, header("A.DAT", tool().small_input.size()) + "error: can't write tempfile.\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    // The old text also proves that the tool did not empty the file before it had the lock.
    EXPECT_EQ(read_text(dir / TEMP), "another run's data");
    EXPECT_EQ(read_file(dir / "A.DAT"), tool().small_input);
}

TEST_P(InPlace, FileThatIsTheTempFileIsNeverEmptied) {
    const Bytes& small = tool().small_input;
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / TEMP, small);
    // A second name for the same file in another directory. Comparing paths cannot reveal that it
    // is the temporary file; only the file's identity can.
    fs::create_hard_link(dir / "sub" / TEMP, dir / "LINK.DAT");
    // Five ways to name one file: bare, with "./", through the parent directory, as an absolute
    // path and through the hard link.
    const std::string args[] = {TEMP, "./" + TEMP, "../sub/" + TEMP, (dir / "sub" / TEMP).string(),
                                "../LINK.DAT"};
    for (const std::string& arg : args) {
        const RunResult r = run_tool(tool().exe, {arg}, in_dir(dir / "sub"));
        EXPECT_EQ(r.out, header(arg, small.size()) + "error: can't write tempfile.\n") << arg;
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
        EXPECT_EQ(read_file(dir / "sub" / TEMP), small) << arg;
    }
    EXPECT_EQ(list_dir(dir / "sub"), std::vector<std::string>{TEMP});
}

TEST_P(InPlace, TempNameThatIsNotAPlainFileIsRefused) {
    // A directory cannot be opened; a symbolic link or a second name of another file would
    // carry the emptying and the writes to that other file.
    const Bytes& small = tool().small_input;
    write_file(dir / "A.DAT", small);
    write_file(dir / "OTHER", std::string("keep me"));
    // Kind 0 is a directory, 1 a symbolic link and 2 a hard link, each put under the temporary
    // name in turn.
    for (int kind = 0; kind < 3; ++kind) {
        if (kind == 0) {
            fs::create_directory(dir / TEMP);
        } else if (kind == 1) {
            fs::create_symlink("OTHER", dir / TEMP);
        } else {
            fs::create_hard_link(dir / "OTHER", dir / TEMP);
        }
        const RunResult r = run({"A.DAT"});
        EXPECT_EQ(r.out, header("A.DAT", small.size()) + "error: can't write tempfile.\n") << kind;
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
        EXPECT_EQ(read_file(dir / "A.DAT"), small);
        EXPECT_EQ(read_text(dir / "OTHER"), "keep me");
        // Removes the empty directory or just the link, never OTHER, and frees the name for the
        // next kind.
        fs::remove(dir / TEMP);
    }
}

TEST_P(InPlace, ReadOnlyCurrentDirectory) {
    const Bytes& small = tool().small_input;
    // The unprivileged user has to pass through this directory to reach "ro" below it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::create_directory(dir / "ro");
    write_file(dir / "ro" / "A.DAT", small);
    fs::permissions(dir / "ro" / "A.DAT", fs::perms(0644));
    // Write permission goes last, since an ordinary user could no longer create A.DAT afterwards.
    // The run itself is made unprivileged because root is not held back by these bits.
    fs::permissions(dir / "ro", fs::perms(0555));
    bool skipped = false;
    const RunResult r = run_unprivileged(tool().exe, {"A.DAT"}, dir / "ro", skipped);
    if (skipped) {
        GTEST_SKIP() << "the unprivileged user cannot run " << tool().exe;
    }
    EXPECT_EQ(r.out, header("A.DAT", small.size()) + "error: can't write tempfile.\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_EQ(read_file(dir / "ro" / "A.DAT"), small);
    EXPECT_EQ(list_dir(dir / "ro"), std::vector<std::string>{"A.DAT"});
}

TEST_P(InPlace, FileInAReadOnlyDirectoryIsNotReplaced) {
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directory(dir / "ro");
    fs::create_directory(dir / "work");
    const Sample s = tool().sample(100000, 4);
    write_file(dir / "ro" / "P.DAT", s.input);
    fs::permissions(dir / "ro" / "P.DAT", fs::perms(0644));
    // Replacing a name needs write permission on its directory, not on the file, so this is what
    // makes the replacement fail.
    fs::permissions(dir / "ro", fs::perms(0555));
    // The unprivileged user can create the temporary file here, so the run gets through all its
    // work and fails only at the last step. That is why the result size appears before the error.
    fs::permissions(dir / "work", fs::perms(0777));
    bool skipped = false;
    const RunResult r = run_unprivileged(tool().exe, {"../ro/P.DAT"}, dir / "work", skipped);
    if (skipped) {
        GTEST_SKIP() << "the unprivileged user cannot run " << tool().exe;
    }
    EXPECT_EQ(r.out, header("../ro/P.DAT", s.input.size()) + tool().result_label + ": " +
                         std::to_string(s.result.size()) + "\nerror: can't replace ../ro/P.DAT\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_TRUE(read_file(dir / "ro" / "P.DAT") == s.input);
    // The finished temporary file must be removed even though it could not be put in place.
    EXPECT_TRUE(list_dir(dir / "work").empty());
}

TEST_P(InPlace, FileOnAnotherFileSystem) {
    const std::optional<fs::path> shm = other_file_system_dir(dir.path());
    if (!shm) {
        GTEST_SKIP() << "/dev/shm is not another file system here";
    }
    const Sample s = tool().sample(300000, 5);
    // A rename cannot cross file systems, so the result has to be copied beside the file first.
    // The listings below check that neither the temporary file nor that copy remains.
    write_file(*shm / "P.DAT", s.input);
    fs::permissions(*shm / "P.DAT", fs::perms(0600));
    const std::string arg = (*shm / "P.DAT").string();
    const RunResult ok = run({arg});
    EXPECT_EQ(ok.out, tool().success(arg, s));
    EXPECT_EQ(ok.exit_code, EXIT_COMPLETE);
    const bool replaced = read_file(*shm / "P.DAT") == s.result;
    EXPECT_TRUE(replaced);
    EXPECT_EQ(fs::status(*shm / "P.DAT").permissions() & fs::perms::mask, fs::perms(0600));
    EXPECT_TRUE(list_dir(dir.path()).empty());
    EXPECT_EQ(list_dir(*shm), std::vector<std::string>{"P.DAT"});

    // The copy beside the file cannot be created: nothing changes on either side.
    write_file(*shm / "P.DAT", s.input);
    fs::permissions(*shm / "P.DAT", fs::perms(0644));
    // Closed only after P.DAT has been written and given its mode; from here the unprivileged run
    // can read the file but create nothing beside it.
    fs::permissions(*shm, fs::perms(0555));
    fs::permissions(dir.path(), fs::perms(0777));
    bool skipped = false;
    const RunResult r = run_unprivileged(tool().exe, {arg}, dir.path(), skipped);
    // No GTEST_SKIP here: it would return at once and leave the directory in /dev/shm, which the
    // fixture does not clean up.
    if (!skipped) {
        EXPECT_EQ(r.out, header(arg, s.input.size()) + tool().result_label + ": " +
                             std::to_string(s.result.size()) + "\nerror: can't replace " + arg +
                             "\n");
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
        EXPECT_TRUE(read_file(*shm / "P.DAT") == s.input);
        EXPECT_TRUE(list_dir(dir.path()).empty());
        EXPECT_EQ(list_dir(*shm), std::vector<std::string>{"P.DAT"});
    }
    // Entries can be deleted only from a writable directory, so the permission has to come back
    // before remove_all.
    fs::permissions(*shm, fs::perms(0755));
    fs::remove_all(*shm);
}

TEST_P(InPlace, FileLargerThanFourGibibytesIsRefused) {
    const fs::path big = dir / "HUGE.DAT";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // 2^32 + 1 is 4294967297 bytes, a size that would shrink to 1 if it were cut to 32 bits.
        // Extending by ftruncate writes no data, so the file takes hardly any disk space.
        const int rc = ::ftruncate(fd, (off_t{1} << 32) + 1); // sparse
        ::close(fd);
        if (rc != 0) {
            GTEST_SKIP() << "no sparse 4 GiB file here";
        }
    }
    const RunResult r = run({"HUGE.DAT"});
    // No size line: the file is refused before its size is printed, hence the text is put together
    // here rather than by header().
    EXPECT_EQ(r.out,
              std::string(tool().banner) + "filename: HUGE.DAT\nerror: HUGE.DAT is too large\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_EQ(fs::file_size(big), (std::uintmax_t{1} << 32) + 1);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"HUGE.DAT"});
}

TEST_P(InPlace, ConcurrentRunsInOneDirectoryNeverCorruptAFile) {
    // Every run either completes with its own data or is turned away with its file
    // untouched; none may empty or take over another's temporary file.
    constexpr int RUNS = 12;
    std::vector<Sample> samples;
    for (int i = 0; i < RUNS; ++i) {
        // Seeds 100 to 111 give each file its own data, so a result that landed in the wrong file
        // would be noticed.
        samples.push_back(tool().sample(1 << 20, 100 + static_cast<std::uint32_t>(i)));
        write_file(dir / (numbered("M", i)), samples.back().input);
    }
    // Sized before the threads start: each one writes only its own element and the vector never
    // moves, so no lock is needed.
    std::vector<RunResult> results(RUNS);
    std::vector<std::thread> threads;
    for (int i = 0; i < RUNS; ++i) {
        // The index is captured by value, because the loop goes on changing i while the threads
        // run.
        threads.emplace_back([&, i] { results[i] = run({numbered("M", i)}); });
    }
    for (auto& t : threads) {
        t.join();
    }
    int completed = 0;
    for (int i = 0; i < RUNS; ++i) {
        const std::string name = numbered("M", i);
        const Bytes now = read_file(dir / name);
        if (results[i].exit_code == EXIT_COMPLETE) {
            ++completed;
            EXPECT_TRUE(now == samples[i].result) << name;
        } else {
            // The only failure allowed is losing the contest for the shared temporary name; any
            // other message fails the test.
            EXPECT_EQ(results[i].out,
                      header(name, samples[i].input.size()) + "error: can't write tempfile.\n");
            EXPECT_TRUE(now == samples[i].input) << name;
        }
    }
    // How many runs succeed depends on timing, so only a minimum can be demanded: they must not
    // all turn each other away.
    EXPECT_GE(completed, 1);
    EXPECT_FALSE(fs::exists(dir / TEMP));
}

// Each TEST_P body runs once per tool. The name becomes the suffix of the test name, which
// GoogleTest requires to be unique and free of special characters.
INSTANTIATE_TEST_SUITE_P(Tools, InPlace, ::testing::Values(unpacker(), packer()),
                         [](const ::testing::TestParamInfo<Tool>& info) {
                             return info.param.name;
                         });

} // namespace
