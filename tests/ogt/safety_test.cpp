// ogt on odd and damaged files, through the real executable: a write that fails is a failure
// line and exit status 1 with the input unchanged and nothing left behind; no name reaches a
// terminal raw; inputs are regular files read only as far as a command needs; extract stays in
// its directory and within the free space; replace never loses a change, a file it matched,
// or the archive on a pipe; links in a directory are not followed unasked.
#include "common/little_endian.hpp"
#include "tests/lzss/stream_builder.hpp"
#include "tests/ogt/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ogt::test;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

fs::path bin(const char* name) {
    return fs::path(OGT_BIN_DIR) / name;
}

// Text of `n` bytes that packs well and converts as a score: notes in a loop.
std::string notes(std::size_t n) {
    std::string s;
    while (s.size() < n) {
        s += "c8d8e8f8g4 ";
    }
    s.resize(n);
    return s;
}

// Built piece by piece: g++ 12 warns falsely on "literal" + std::to_string(...).
std::string numbered(const char* prefix, int n, const char* suffix = "") {
    std::string s = prefix;
    s += std::to_string(n);
    s += suffix;
    return s;
}

// A sanitizer's shadow memory takes more address space than any limit here allows.
constexpr bool SANITIZED =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

// A file of `length` bytes that holds only `head`; the rest is a hole.
bool write_sparse(const fs::path& p, std::uint64_t length, const Bytes& head = {}) {
    write_file(p, head);
    std::error_code ec;
    fs::resize_file(p, length, ec);
    return !ec;
}

// Bytes other than a line feed below 0x20, or DEL: what would reach a terminal raw.
bool has_control(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\n') || c == 0x7F;
    });
}

class Safety : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("LC_ALL", "C", 1); }
    RunResult ogt(const std::vector<std::string>& args, RunOptions options = {}) const {
        if (options.cwd.empty()) {
            options.cwd = dir.path();
        }
        return run_tool(bin("ogt"), args, options);
    }
    Names files() const { return list_dir(dir.path()); }
    TempDir dir;
};

// Every output that refuses bytes past the first block (a file-size limit here) ends in a line
// naming it and exit status 1; the input stays as it was and no file is left behind.
TEST_F(Safety, AWriteThatFailsIsAFailure) {
    const Bytes random = random_bytes(300000, 1);
    const Bytes text = to_bytes(notes(400000));
    const Bytes packed = ogt::lzss::lzss_encode(text);
    std::array<std::string, 8> parts;
    parts.fill(notes(60000));
    const Bytes score = ogt::samples::mlo_score(parts);
    const Bytes score_text = score_text_of(score);
    struct Case {
        const char* input;
        Bytes bytes;
        std::vector<std::string> args;
        std::string output;                          // the output named in the failure line
        std::vector<ogt::samples::Member> also = {}; // further files the command reads
    };
    const Bytes archive = ogt::samples::trailing_archive(
        {{"A.MLO", to_bytes(notes(150000))}, {"B.DAT", random_bytes(1000, 3)}});
    const std::vector<Case> cases{
        {"r.bin", random, {"pack", "r.bin"}, "r.bin.lzss"},
        {"r.bin", random, {"pack", "--in-place", "r.bin"}, "r.bin"},
        {"t.lzss", packed, {"unpack", "-o", "t.out", "t.lzss"}, "t.out"},
        {"t.lzss", packed, {"unpack", "--in-place", "t.lzss"}, "t.lzss"},
        {"t.lzss", packed, {"unpack", "t.lzss"}, "t"},
        {"s.mlo", score, {"score", "-o", "s.txt", "s.mlo"}, "s.txt"},
        {"s.txt", score_text, {"mlo", "-o", "s.MLO", "s.txt"}, "s.MLO"},
        // The listing, "replaced in place" and all, comes only once the archive is written.
        {"a.dol", archive, {"replace", "a.dol", "B.DAT=new"}, "a.dol", {{"new", to_bytes("new")}}},
    };
    RunOptions limited;
    limited.file_limit = 100 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        TempDir work;
        write_file(work / c.input, c.bytes);
        Names inputs{c.input};
        for (const auto& f : c.also) {
            write_file(work / f.name, f.data);
            inputs.push_back(f.name);
        }
        std::sort(inputs.begin(), inputs.end());
        limited.cwd = work.path();
        const RunResult r = run_tool(bin("ogt"), c.args, limited);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err,
                  c.output + ": cannot write the new file (a full disk?), nothing changed\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_file(work / c.input), c.bytes);
        EXPECT_EQ(list_dir(work.path()), inputs);
    }
}

// Inputs larger than a block stream through: pack writes what ORMPAK writes, unpack gives the
// bytes back, to a file and to standard output alike.
TEST_F(Safety, PackAndUnpackStreamLongInputs) {
    const Bytes text = to_bytes(notes(3 << 20));
    write_file(dir / "T.DAT", text);
    write_file(dir / "P.DAT", text);
    ASSERT_EQ(run_tool(bin("ORMPAK"), {"P.DAT"}, in_dir(dir.path())).exit_code, 0);
    ASSERT_EQ(ogt({"pack", "-q", "T.DAT"}).exit_code, 0);
    EXPECT_EQ(read_file(dir / "T.DAT.lzss"), read_file(dir / "P.DAT"));
    const RunResult to_stdout = ogt({"unpack", "-c", "T.DAT.lzss"});
    EXPECT_EQ(to_stdout.exit_code, 0) << to_stdout.err;
    EXPECT_EQ(to_bytes(to_stdout.out), text);
    ASSERT_EQ(ogt({"unpack", "-q", "-o", "BACK", "T.DAT.lzss"}).exit_code, 0);
    EXPECT_EQ(read_file(dir / "BACK"), text);
}

// What ogt cannot read to an end, or should not read whole, is refused before it is read: a
// device, a FIFO (no run waits on one), a file larger than the format's limit. Detection looks
// at a bounded sample. Under a memory limit none of it aborts.
TEST_F(Safety, InputsAreReadOnlyAsFarAsNeeded) {
    write_file(dir / "sample.dol", sample_dol());
    write_file(dir / "sample28.dat", sample28());
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    if (!write_sparse(dir / "huge.bin", std::uint64_t{1} << 30)) {
        GTEST_SKIP() << "no sparse files here";
    }
    const std::string not_regular =
        ": is not a regular file (a FIFO, device or socket), not read\n";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string err;
    };
    const std::vector<Case> cases{
        {{"info", "/dev/zero"}, 1, "/dev/zero" + not_regular},
        {{"info", "fifo"}, 1, "fifo" + not_regular},
        {{"list", "fifo"}, 1, "fifo" + not_regular},
        {{"unpack", "/dev/zero"}, 1, "/dev/zero" + not_regular},
        {{"replace", "sample.dol", "MARCH.MLO=/dev/zero"},
         1,
         "/dev/zero" + not_regular + "sample.dol: not changed\n"},
        {{"replace", "sample.dol", "MARCH.MLO=fifo"},
         1,
         "fifo" + not_regular + "sample.dol: not changed\n"},
        {{"replace", "sample28.dat", "README.TXT=huge.bin"},
         1,
         "huge.bin: 1073741824 bytes, more than a slot archive's member holds (65534 bytes); "
         "not read\nsample28.dat: not changed\n"},
        {{"info", "huge.bin"}, 0, ""},
    };
    RunOptions options;
    options.timeout_seconds = 20;
    if (!SANITIZED) {
        options.memory_limit = std::uint64_t{256} << 20;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const RunResult r = ogt(c.args, options);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(read_file(dir / "sample.dol"), sample_dol());
    EXPECT_EQ(read_file(dir / "sample28.dat"), sample28());
    EXPECT_EQ(files(), (Names{"fifo", "huge.bin", "sample.dol", "sample28.dat"}));
}

// An archive that the commands must hold whole, larger than the memory they may take, ends
// in "FILE: not enough memory" and exit status 1, never in an abort.
TEST_F(Safety, NoMemoryLeftIsAFailureLine) {
    if (SANITIZED) {
        GTEST_SKIP() << "a sanitizer's shadow memory takes more than the limit";
    }
    Bytes head(4);
    ogt::write_le32(head, 0, 0x7FFFFF00U); // a trailing directory near the end
    if (!write_sparse(dir / "BIG.DOL", 0x7FFFFF00U, head)) {
        GTEST_SKIP() << "no sparse files here";
    }
    write_file(dir / "new", to_bytes("new"));
    RunOptions options;
    options.memory_limit = std::uint64_t{512} << 20;
    const RunResult r = ogt({"replace", "BIG.DOL", "X.MLO=new"}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "BIG.DOL: not enough memory\n");
    EXPECT_EQ(files(), (Names{"BIG.DOL", "new"}));
}

// A name that holds control bytes is shown with them escaped on every stream, as list shows
// it, whatever command prints it.
TEST_F(Safety, NoNameReachesTheTerminalRaw) {
    const std::string red = "\x1B[31mRED";
    const std::string clear = "\x1B[2J";
    write_file(dir / "arc.dol",
               ogt::samples::trailing_archive(
                   {{red, Bytes(10, 'r')}, {clear, Bytes(5, 'c')}, {clear, Bytes(6, 'd')}}));
    fs::create_directory(dir / "out");
    write_file(dir / "out" / red, "old");
    fs::create_directory(dir / "dupx");
    ASSERT_EQ(::mkfifo((dir / "dupx" / red).c_str(), 0600), 0);
    fs::create_directory(dir / "dups");
    write_file(dir / "dups" / clear, "new");
    const std::string odd_file = "a\x1B]0;x\x07.bin";
    write_file(dir / odd_file, Bytes(100, 'z'));
    const std::string odd_score = "s\x1B[5m.mlo";
    write_file(dir / odd_score, march_score());
    struct Case {
        std::vector<std::string> args;
        std::string shown; // a part of standard output or error
    };
    const std::vector<Case> cases{
        {{"extract", "-t", "-o", "out", "arc.dol"}, "out/\\x1B[31mRED: already exists"},
        {{"replace", "-t", "arc.dol", "--from", "dupx"},
         "dupx/\\x1B[31mRED: is not a regular file"},
        {{"replace", "-t", "-o", "new.dol", "arc.dol", "--from", "dups"},
         "dups/\\x1B[2J: warning: 2 members have this name"},
        {{"list", "-t", "arc.dol"}, "  \\x1B[2J\n"},
        {{"info", odd_file}, "a\\x1B]0;x\\x07.bin: not recognised"},
        {{"pack", odd_file}, "a\\x1B]0;x\\x07.bin -> a\\x1B]0;x\\x07.bin.lzss: 100 -> "},
        {{"replace", "-t", "arc.dol", clear}, "ogt: replace: \\x1B[2J: give NAME=FILE"},
        {{"extract", "-t", "-o", "o2", "arc.dol", "--only", clear + "x"},
         "arc.dol: no member named \\x1B[2Jx"},
        {{clear}, "ogt: unknown command '\\x1B[2J'"},
        {{"tempo", "--set", "100", "-o", "t.mlo", odd_score}, "s\\x1B[5m.mlo: "},
        {{"import", odd_score}, "s\\x1B[5m.mlo: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The names are no plausible ones, so the format is given ("-t").
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            if (a == "-t") {
                args.insert(args.end(), {"--format", "trailing"});
            } else {
                args.push_back(a);
            }
        }
        const RunResult r = ogt(args);
        EXPECT_FALSE(has_control(r.out)) << r.out;
        EXPECT_FALSE(has_control(r.err)) << r.err;
        EXPECT_NE((r.out + r.err).find(c.shown), std::string::npos) << r.out << r.err;
    }
}

// The default directory is a new one of its own inside the current directory: an archive
// whose name without its extension would be ".", ".." or nothing gets its whole name with
// ".d", and a link at the default name is not followed.
TEST_F(Safety, ExtractStaysInADirectoryOfItsOwn) {
    const struct {
        const char* archive;
        const char* directory;
    } cases[] = {
        {"...dat", "...dat.d"}, {"..dat", "..dat.d"}, {".dat", ".dat.d"},
        {"GAME.ARC", "GAME"},   {"NOEXT", "NOEXT.d"}, {"a.b.dol", "a.b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        TempDir parent;
        fs::create_directory(parent / "cwd");
        write_file(parent / "cwd" / c.archive, sample_dol());
        const RunResult r = ogt({"extract", "-q", c.archive}, in_dir(parent / "cwd"));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(list_dir(parent.path()), Names{"cwd"});
        Names expected{c.archive, c.directory};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list_dir(parent / "cwd"), expected);
        EXPECT_EQ(list_dir(parent / "cwd" / c.directory).size(), 5U);
    }
    write_file(dir / "GAME.ARC", sample_dol());
    fs::create_directory(dir / "elsewhere");
    fs::create_directory_symlink("elsewhere", dir / "GAME");
    const RunResult linked = ogt({"extract", "GAME.ARC"});
    EXPECT_EQ(linked.exit_code, 1);
    EXPECT_EQ(linked.err, "GAME: is a symbolic link, not used for the members (give -o DIR)\n");
    EXPECT_EQ(list_dir(dir / "elsewhere"), Names{});
}

// A small file system where the test may mount one (as root), else nothing.
class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& at) : at_(at) {
        fs::create_directory(at_);
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=8m") == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

// Members that overlap can ask for far more than the archive holds: what does not fit the
// output's free space is refused before any member is written, each member counted in full.
TEST_F(Safety, ExtractRefusesWhatDoesNotFitTheDisk) {
    SmallFileSystem small(dir / "small");
    if (!small.mounted()) {
        GTEST_SKIP() << "no file system of our own can be mounted here";
    }
    // 154 KB: 2000 entries over the same 100000 bytes ask for 200 MB.
    const Bytes data = random_bytes(100000, 2);
    Bytes archive(4 + data.size());
    std::copy(data.begin(), data.end(), archive.begin() + 4);
    ogt::write_le32(archive, 0, static_cast<std::uint32_t>(archive.size()));
    const auto entries = [&](Bytes a, int count) {
        for (int i = 0; i < count; ++i) {
            Bytes e(27, 0);
            const std::string name = numbered("M", 1000 + i, ".BIN");
            std::copy(name.begin(), name.end(), e.begin() + 9);
            ogt::write_le32(e, 5, 100000);
            ogt::write_le32(e, 23, 4);
            a.insert(a.end(), e.begin(), e.end());
        }
        return a;
    };
    write_file(dir / "small" / "over.dol", entries(archive, 2000));
    write_file(dir / "small" / "fits.dol", entries(archive, 20));
    const fs::path cwd = dir / "small";
    const RunResult over = ogt({"extract", "over.dol"}, in_dir(cwd));
    EXPECT_EQ(over.exit_code, 1);
    EXPECT_NE(over.err.find("over.dol: the members take 200000000 bytes, more than the "),
              std::string::npos)
        << over.err;
    EXPECT_EQ(over.out, "");
    const RunResult into_new = ogt({"extract", "-o", "new/dir", "over.dol"}, in_dir(cwd));
    EXPECT_EQ(into_new.exit_code, 1);
    EXPECT_EQ(list_dir(cwd), (Names{"fits.dol", "over.dol"}));
    const RunResult fits = ogt({"extract", "-q", "fits.dol"}, in_dir(cwd));
    EXPECT_EQ(fits.exit_code, 0) << fits.err;
    EXPECT_EQ(list_dir(cwd / "fits").size(), 20U);
}

// The archive is locked for the whole of a replace: a second run waits for the first (or,
// with --no-wait, fails at once), so every change a run reports is in the archive.
TEST_F(Safety, ConcurrentReplacesLoseNoChange) {
    std::vector<ogt::samples::Member> members;
    for (int i = 0; i < 8; ++i) {
        members.push_back({numbered("M", i, ".MLO"), random_bytes(1 << 20, 10 + i)});
    }
    write_file(dir / "c.dol", ogt::samples::trailing_archive(members));
    std::vector<Bytes> edits;
    for (int i = 0; i < 8; ++i) {
        // Scores of music, as replace takes in place of one.
        edits.push_back(as_mlo(to_bytes(numbered("/* edit ", i, " */ ") +
                                        notes(static_cast<std::size_t>(1000 + 700000 * (i % 3))))));
        write_file(dir / numbered("n", i), edits.back());
    }
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < 8; ++i) {
        runs.push_back(std::async(std::launch::async, [this, i] {
            // Shrunk members leave gaps that detection would take for a chance reading.
            return ogt({"replace", "-q", "--format", "trailing", "c.dol",
                        numbered("M", i, ".MLO=") + numbered("n", i)});
        }));
    }
    for (auto& run : runs) {
        const RunResult r = run.get();
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    ASSERT_EQ(run_tool(bin("Quenby_Dol_RuvSlicer"), {"c.dol"}, in_dir(dir.path())).exit_code, 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(read_file(dir / numbered("M", i, ".MLO")), edits[static_cast<std::size_t>(i)])
            << i;
    }
}

TEST_F(Safety, AReplaceWaitsForTheLockOrFailsAtOnce) {
    write_file(dir / "c.dol", sample_dol());
    write_file(dir / "new", to_bytes("a new opening text"));
    // Not handed to the children: a run that held this lock itself would wait for ever.
    const int held = ::open((dir / "c.dol").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // Whose lock it is, as the system tells: this test's process.
    std::string holder = "process " + std::to_string(::getpid());
    if (std::ifstream comm("/proc/self/comm"); comm) {
        std::string name;
        std::getline(comm, name);
        holder += " (" + name + ")";
    }
    const RunResult refused = ogt({"replace", "--no-wait", "c.dol", "OPENING.TXT=new"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "c.dol: another run is replacing it; not changed (without --no-wait, "
                           "this run waits for it)\n");
    EXPECT_EQ(read_file(dir / "c.dol"), sample_dol());
    // The wait is said after a moment, even with -q.
    auto waiting = std::async(std::launch::async, [this] {
        return ogt({"replace", "-q", "c.dol", "OPENING.TXT=new"});
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
    EXPECT_EQ(read_file(dir / "c.dol"), sample_dol());
    ::close(held);
    const RunResult done = waiting.get();
    EXPECT_EQ(done.exit_code, 0) << done.err;
    EXPECT_EQ(done.err, "c.dol: waiting for the lock " + holder +
                            " holds on it (--no-wait fails at once instead)\n");
    EXPECT_NE(read_file(dir / "c.dol"), sample_dol());
}

// With the archive on standard output, nothing else may go there.
TEST_F(Safety, JsonAndTheArchiveDoNotShareStandardOutput) {
    write_file(dir / "c.dol", sample_dol());
    write_file(dir / "new", to_bytes("new"));
    const RunResult r = ogt({"replace", "--json", "-o", "-", "c.dol", "OPENING.TXT=new"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ogt: replace: --json prints the listing on standard output, which -o - "
                     "keeps for the archive; give -o OUT\nRun with --help for more "
                     "information.\n");
    const RunResult piped = ogt({"replace", "-o", "-", "c.dol", "OPENING.TXT=new"});
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    const RunResult written = ogt({"replace", "-q", "-o", "file.dol", "c.dol", "OPENING.TXT=new"});
    EXPECT_EQ(written.exit_code, 0) << written.err;
    EXPECT_EQ(to_bytes(piped.out), read_file(dir / "file.dol"));
}

// --from says of every file it matched and cannot use why, and changes nothing; a member that
// runs past the end of the archive is refused the same way as by NAME=FILE.
TEST_F(Safety, FromDirNeverDropsAFileUnsaid) {
    Bytes slots = ogt::samples::slot_archive(
        ogt::slot::LAYOUT_28.slot_size, {{"A.DAT", Bytes(10, 'a')}, {"B.DAT", Bytes(300, 'b')}});
    slots.resize(slots.size() - 100);
    Bytes trailing = ogt::samples::trailing_archive(
        {{"A.MLO", Bytes(10, 'a')}, {"B.MLO", Bytes(20, 'b')}, {"C.MLO", Bytes(30, 'c')}});
    const std::size_t directory = ogt::read_le32(trailing, 0);
    ogt::write_le32(trailing, directory + 27 + 5, 5000);         // B.MLO past the end
    ogt::write_le32(trailing, directory + 54 + 23, 0x7FFFFFFFU); // C.MLO's offset out of range
    struct Case {
        const char* format;
        Bytes archive;
        Names files;
        std::string err;
    };
    const std::vector<Case> cases{
        {"slot28",
         slots,
         {"A.DAT", "B.DAT"},
         "d/B.DAT: slot 3 (B.DAT) cannot be replaced: member runs past the end of the archive "
         "(offset 0x1BEE, length 300, file 7350 bytes)\nARC: not changed\n"},
        {"trailing",
         trailing,
         {"B.MLO", "C.MLO"},
         "d/B.MLO: entry 1 (B.MLO) cannot be replaced: member runs past the end of the archive "
         "(offset 0xE, length 5000, file 145 bytes)\n"
         "d/C.MLO: entry 2 (C.MLO) cannot be replaced: member size or data offset out of range "
         "(2 GiB or more)\nARC: not changed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        TempDir work;
        write_file(work / "ARC", c.archive);
        fs::create_directory(work / "d");
        for (const std::string& f : c.files) {
            write_file(work / "d" / f, to_bytes("edited " + f));
        }
        const RunResult r =
            run_tool(bin("ogt"), {"replace", "--format", c.format, "ARC", "--from", "d"},
                     in_dir(work.path()));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(read_file(work / "ARC"), c.archive);
        EXPECT_EQ(list_dir(work.path()), (Names{"ARC", "d"}));
    }
}

// A file that the names of two members both lead to is the file of neither: it is found by
// what tells one file from another, whatever made the two names one (here a hard link; on
// Windows and other file systems that ignore case or trailing dots, the names themselves).
// An edit of it would otherwise change a member the user never touched.
TEST_F(Safety, AFileTwoMembersNamesLeadToGoesBackAsNeither) {
    const Bytes archive = ogt::samples::trailing_archive({{"abc.txt", to_bytes("lower case")},
                                                          {"ABC.TXT", to_bytes("upper case")},
                                                          {"OTHER.TXT", to_bytes("other")}});
    const struct {
        std::vector<std::string> args; // the archive is "ARC", the directory "d"
        int exit_code;
        std::string err;
    } cases[] = {
        {{"replace", "ARC", "--from", "d"},
         1,
         "d/ABC.TXT: the file system takes the names of entry 1 (ABC.TXT) and entry 0 (abc.txt) "
         "for this one file, so it goes back as none of them (-f passes it over)\nARC: not "
         "changed\n"},
        {{"replace", "-q", "-f", "ARC", "--from", "d"},
         0,
         "d/ABC.TXT: warning: the file system takes the names of entry 1 (ABC.TXT) and entry 0 "
         "(abc.txt) for this one file, so it goes back as none of them (-f)\n"},
    };
    for (const auto& c : cases) {
        TempDir work;
        write_file(work / "ARC", archive);
        fs::create_directory(work / "d");
        write_file(work / "d" / "abc.txt", to_bytes("edited"));
        fs::create_hard_link(work / "d" / "abc.txt", work / "d" / "ABC.TXT");
        write_file(work / "d" / "OTHER.TXT", to_bytes("other, edited"));
        const RunResult r = run_tool(bin("ogt"), c.args, in_dir(work.path()));
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        const Bytes after = read_file(work / "ARC");
        if (c.exit_code != 0) {
            EXPECT_EQ(after, archive);
            continue;
        }
        // Both members keep their bytes; the member with a file of its own goes back.
        ASSERT_EQ(run_tool(bin("ogt"), {"extract", "-q", "-o", "back", "ARC"}, in_dir(work.path()))
                      .exit_code,
                  0);
        EXPECT_EQ(read_text(work / "back" / "abc.txt"), "lower case");
        EXPECT_EQ(read_text(work / "back" / "ABC.TXT"), "upper case");
        EXPECT_EQ(read_text(work / "back" / "OTHER.TXT"), "other, edited");
    }
}

// A symbolic link in DIR (or beside the archive) may lead anywhere: it is passed over with a
// warning unless --follow-links asks for the file it leads to.
TEST_F(Safety, LinksOutOfTheDirectoryAreNotFollowedUnasked) {
    // An MLO score, which is what the cut file MARCH.MLO must hold to go back.
    write_file(dir / "secret", as_mlo(to_bytes("o4 c8d8e8 r4 c2 /* not for the archive */")));
    struct Case {
        std::vector<std::string> args;
        const char* link; // where the link to "secret" stands
        bool taken;
    };
    const std::vector<Case> cases{
        {{"replace", "c.dol", "--from", "d"}, "d/OPENING.TXT", false},
        {{"replace", "--follow-links", "c.dol", "--from", "d"}, "d/OPENING.TXT", true},
        {{"replace", "c.dol"}, "MARCH.MLO", false},
        {{"replace", "--follow-links", "c.dol"}, "MARCH.MLO", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link + std::string(c.taken ? " followed" : ""));
        fs::remove_all(dir / "d");
        fs::remove(dir / "MARCH.MLO");
        fs::create_directory(dir / "d");
        write_file(dir / "c.dol", sample_dol());
        fs::create_symlink(fs::absolute(dir / "secret"), dir / c.link);
        const RunResult r = ogt(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const Bytes after = read_file(dir / "c.dol");
        const bool taken = std::search(after.begin(), after.end(), std::begin("not for the"),
                                       std::end("not for the") - 1) != after.end();
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(r.err, c.taken ? ""
                                 : c.link + std::string(": warning: is a symbolic link, "
                                                        "passed over (--follow-links takes "
                                                        "the file it leads to)\n"));
    }
}

} // namespace
