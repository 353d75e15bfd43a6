#include "tests/support/test_support.hpp"
#include "tests/unpak/stream_builder.hpp"
#include "unpak/lzss_encoder.hpp"
#include "unpak/unpak_command.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace ogt::test;
using namespace ogt::unpak;
namespace fs = std::filesystem;

const fs::path EXE = fs::path(OGT_BIN_DIR) / "ORMUNPAK";
const std::string TEMP = TEMP_NAME;

std::string header(const std::string& name, std::size_t packed_size) {
    return std::string(BANNER) + "filename: " + name +
           "\nfilesize_compress: " + std::to_string(packed_size) + "\n";
}

std::string success(const std::string& name, std::size_t packed_size, std::size_t size) {
    return header(name, packed_size) + "filesize_original: " + std::to_string(size) +
           "\ncomplete.\n";
}

const Bytes WORKED = {0x01, 0x41, 0xEE, 0xF2}; // decodes to six 0x41

// A packed file whose decoded form is large enough to need many blocks.
struct Sample {
    Bytes plain;
    Bytes packed;
};

Sample sample(std::size_t n, std::uint32_t seed) {
    Bytes plain = random_bytes(n, seed);
    for (std::size_t i = 0; i < n; ++i) {
        plain[i] = static_cast<std::uint8_t>('a' + plain[i] % 4); // compressible
    }
    Bytes packed = lzss_encode(plain);
    return {std::move(plain), std::move(packed)};
}

// Runs the tool as a user that the directory permissions hold back: as root, permission bits
// stop nothing, so the child drops to the unprivileged "nobody" ids before it starts the tool.
// Sets `skipped` when that user cannot run the executable here.
RunResult run_unprivileged(const std::vector<std::string>& args, const fs::path& cwd,
                           bool& skipped) {
    skipped = false;
    if (::geteuid() != 0) {
        return run_tool(EXE, args, in_dir(cwd));
    }
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> store{EXE.string()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        if (::chdir(cwd.c_str()) != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0) {
            ::_exit(126);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    RunResult r;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) {
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    skipped = r.exit_code == 126 || r.exit_code == 127;
    return r;
}

class Ormunpak : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args) const {
        return run_tool(EXE, args, in_dir(dir.path()));
    }
    TempDir dir;
};

TEST_F(Ormunpak, NoArgumentPrintsBannerAndUsageOnly) {
    const RunResult r = run({});
    EXPECT_EQ(r.out, std::string(BANNER) + "usage: ORMUNPAK <filename>\n");
    EXPECT_EQ(r.exit_code, EXIT_USAGE);
    EXPECT_TRUE(list_dir(dir.path()).empty());
    EXPECT_NE(BANNER.find("ORMUNPAK"), std::string_view::npos);
    EXPECT_EQ(BANNER.find('\n'), BANNER.size() - 1);
}

TEST_F(Ormunpak, MissingFileOrDirectoryCannotBeOpened) {
    std::filesystem::create_directory(dir / "D.DAT");
    for (const char* name : {"X.DAT", "D.DAT"}) {
        const RunResult r = run({name});
        EXPECT_EQ(r.out, std::string(BANNER) + "error: can't open " + name + "\n");
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
    }
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"D.DAT"});
}

TEST_F(Ormunpak, WorkedStreamIsReplacedByItsDecodedBytes) {
    write_file(dir / "A.DAT", WORKED);
    write_file(dir / "B.DAT", WORKED);
    const RunResult r = run({"A.DAT", "B.DAT"}); // only the first argument counts
    EXPECT_EQ(r.out, success("A.DAT", 4, 6));
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_EQ(read_file(dir / "A.DAT"), Bytes(6, 0x41));
    EXPECT_EQ(read_file(dir / "B.DAT"), WORKED);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"A.DAT", "B.DAT"}));
}

TEST_F(Ormunpak, EmptyFileAndStreamsEndingOnAFlagByte) {
    struct Case {
        Bytes packed;
        Bytes decoded;
    };
    Bytes nine = {0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    Bytes ten = nine;
    ten.push_back(0x00);
    const Case cases[] = {
        {{}, {}}, {{0x00}, {}}, {nine, {1, 2, 3, 4, 5, 6, 7, 8}}, {ten, {1, 2, 3, 4, 5, 6, 7, 8}}};
    for (const Case& c : cases) {
        write_file(dir / "P.DAT", c.packed);
        const RunResult r = run({"P.DAT"});
        EXPECT_EQ(r.out, success("P.DAT", c.packed.size(), c.decoded.size()));
        EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
        EXPECT_EQ(read_file(dir / "P.DAT"), c.decoded);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"P.DAT"});
    }
}

TEST_F(Ormunpak, LeftoverTempFileIsOverwrittenSilently) {
    write_file(dir / TEMP, Bytes(100000, 0x55)); // longer than the result
    write_file(dir / "A.DAT", WORKED);
    const RunResult r = run({"A.DAT"});
    EXPECT_EQ(r.out, success("A.DAT", 4, 6));
    EXPECT_EQ(read_file(dir / "A.DAT"), Bytes(6, 0x41));
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"A.DAT"});
}

TEST_F(Ormunpak, PathWithADirectoryPartIsDecodedInPlace) {
    fs::create_directories(dir / "data" / "deep");
    fs::create_directory(dir / "work");
    const Sample s = sample(300000, 1);
    write_file(dir / "data" / "deep" / "S.MUS", s.packed);
    const std::string arg = "../data/deep/S.MUS";
    const RunResult r = run_tool(EXE, {arg}, in_dir(dir / "work"));
    EXPECT_EQ(r.out, success(arg, s.packed.size(), s.plain.size()));
    EXPECT_EQ(r.exit_code, EXIT_COMPLETE);
    EXPECT_TRUE(read_file(dir / "data" / "deep" / "S.MUS") == s.plain);
    EXPECT_TRUE(list_dir(dir / "work").empty());
    EXPECT_EQ(list_dir(dir / "data" / "deep"), std::vector<std::string>{"S.MUS"});
}

TEST_F(Ormunpak, LargeFileCountsPastSixteenBits) {
    const Sample s = sample(20U << 20, 2);
    write_file(dir / "BIG.DAT", s.packed);
    const RunResult r = run({"BIG.DAT"});
    EXPECT_EQ(r.out, success("BIG.DAT", s.packed.size(), 20U << 20));
    EXPECT_TRUE(read_file(dir / "BIG.DAT") == s.plain);
}

TEST_F(Ormunpak, DamagedStreamLeavesThePackedFile) {
    const Bytes damaged[] = {{0x00, 0x00}, {0x01, 0x41, 0xEE}};
    for (const Bytes& packed : damaged) {
        write_file(dir / "D.DAT", packed);
        const RunResult r = run({"D.DAT"});
        const std::string head = header("D.DAT", packed.size());
        ASSERT_TRUE(r.out.starts_with(head)) << r.out;
        const std::string tail = r.out.substr(head.size());
        EXPECT_TRUE(tail.starts_with("error: ")) << tail;
        EXPECT_EQ(tail.find('\n'), tail.size() - 1) << tail; // one line, the last
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
        EXPECT_EQ(read_file(dir / "D.DAT"), packed);
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"D.DAT"});
    }
}

TEST_F(Ormunpak, FailingTempWritesLeaveThePackedFile) {
    // The file size limit makes writes fail with EFBIG: at once, after a first block, or
    // one byte short of the whole result, so only the final flush fails.
    const Sample s = sample(200000, 3);
    write_file(dir / "P.DAT", s.packed);
    for (std::uint64_t limit : {std::uint64_t{0}, std::uint64_t{70000}, std::uint64_t{199999}}) {
        RunOptions o = in_dir(dir.path());
        o.file_limit = limit;
        const RunResult r = run_tool(EXE, {"P.DAT"}, o);
        EXPECT_EQ(r.out, header("P.DAT", s.packed.size()) + "error: can't write tempfile.\n")
            << limit;
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
        EXPECT_TRUE(read_file(dir / "P.DAT") == s.packed) << limit;
        EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"P.DAT"});
    }
    // With room for exactly the result, the run succeeds.
    RunOptions o = in_dir(dir.path());
    o.file_limit = s.plain.size();
    EXPECT_EQ(run_tool(EXE, {"P.DAT"}, o).exit_code, EXIT_COMPLETE);
    EXPECT_TRUE(read_file(dir / "P.DAT") == s.plain);
}

TEST_F(Ormunpak, LockedTempFileIsLeftToItsHolder) {
    write_file(dir / TEMP, std::string("another run's data"));
    write_file(dir / "A.DAT", WORKED);
    const int fd = ::open((dir / TEMP).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const RunResult r = run({"A.DAT"});
    ::close(fd);
    EXPECT_EQ(r.out, header("A.DAT", 4) + "error: can't write tempfile.\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_EQ(read_text(dir / TEMP), "another run's data");
    EXPECT_EQ(read_file(dir / "A.DAT"), WORKED);
}

TEST_F(Ormunpak, PackedFileThatIsTheTempFileIsNeverEmptied) {
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / TEMP, WORKED);
    fs::create_hard_link(dir / "sub" / TEMP, dir / "LINK.DAT");
    const struct {
        std::string arg;
        fs::path cwd;
    } cases[] = {{TEMP, dir / "sub"},
                 {"./" + TEMP, dir / "sub"},
                 {"../sub/" + TEMP, dir / "sub"},
                 {(dir / "sub" / TEMP).string(), dir / "sub"},
                 {"../LINK.DAT", dir / "sub"}};
    for (const auto& c : cases) {
        const RunResult r = run_tool(EXE, {c.arg}, in_dir(c.cwd));
        EXPECT_EQ(r.out, header(c.arg, 4) + "error: can't write tempfile.\n") << c.arg;
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
        EXPECT_EQ(read_file(dir / "sub" / TEMP), WORKED) << c.arg;
    }
    EXPECT_EQ(list_dir(dir / "sub"), std::vector<std::string>{TEMP});
}

TEST_F(Ormunpak, TempNameThatIsNotAPlainFileIsRefused) {
    // A directory cannot be opened; a symbolic link or a second name of another file would
    // carry the emptying and the writes to that other file.
    write_file(dir / "A.DAT", WORKED);
    write_file(dir / "OTHER", std::string("keep me"));
    for (int kind = 0; kind < 3; ++kind) {
        if (kind == 0) {
            fs::create_directory(dir / TEMP);
        } else if (kind == 1) {
            fs::create_symlink("OTHER", dir / TEMP);
        } else {
            fs::create_hard_link(dir / "OTHER", dir / TEMP);
        }
        const RunResult r = run({"A.DAT"});
        EXPECT_EQ(r.out, header("A.DAT", 4) + "error: can't write tempfile.\n") << kind;
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
        EXPECT_EQ(read_file(dir / "A.DAT"), WORKED);
        EXPECT_EQ(read_text(dir / "OTHER"), "keep me");
        fs::remove(dir / TEMP);
    }
}

TEST_F(Ormunpak, ReadOnlyCurrentDirectory) {
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    fs::create_directory(dir / "ro");
    write_file(dir / "ro" / "A.DAT", WORKED);
    fs::permissions(dir / "ro" / "A.DAT", fs::perms(0644));
    fs::permissions(dir / "ro", fs::perms(0555));
    bool skipped = false;
    const RunResult r = run_unprivileged({"A.DAT"}, dir / "ro", skipped);
    if (skipped) {
        GTEST_SKIP() << "the unprivileged user cannot run " << EXE;
    }
    EXPECT_EQ(r.out, header("A.DAT", 4) + "error: can't write tempfile.\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_EQ(read_file(dir / "ro" / "A.DAT"), WORKED);
    EXPECT_EQ(list_dir(dir / "ro"), std::vector<std::string>{"A.DAT"});
}

TEST_F(Ormunpak, PackedFileInAReadOnlyDirectoryIsNotReplaced) {
    fs::permissions(dir.path(), fs::perms(0755));
    fs::create_directory(dir / "ro");
    fs::create_directory(dir / "work");
    const Sample s = sample(100000, 4);
    write_file(dir / "ro" / "P.DAT", s.packed);
    fs::permissions(dir / "ro" / "P.DAT", fs::perms(0644));
    fs::permissions(dir / "ro", fs::perms(0555));
    fs::permissions(dir / "work", fs::perms(0777));
    bool skipped = false;
    const RunResult r = run_unprivileged({"../ro/P.DAT"}, dir / "work", skipped);
    if (skipped) {
        GTEST_SKIP() << "the unprivileged user cannot run " << EXE;
    }
    EXPECT_EQ(r.out, header("../ro/P.DAT", s.packed.size()) + "filesize_original: " +
                         std::to_string(s.plain.size()) + "\nerror: can't replace ../ro/P.DAT\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_TRUE(read_file(dir / "ro" / "P.DAT") == s.packed);
    EXPECT_TRUE(list_dir(dir / "work").empty());
}

// A scratch directory on another file system than the test directory, or none.
std::optional<fs::path> other_file_system_dir(const fs::path& here) {
    struct stat a {};
    struct stat b {};
    if (::stat(here.c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev) {
        return std::nullopt;
    }
    std::string tmpl = "/dev/shm/ogt-unpak-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
        return std::nullopt;
    }
    return fs::path(tmpl);
}

TEST_F(Ormunpak, PackedFileOnAnotherFileSystem) {
    const std::optional<fs::path> shm = other_file_system_dir(dir.path());
    if (!shm) {
        GTEST_SKIP() << "/dev/shm is not another file system here";
    }
    const Sample s = sample(300000, 5);
    write_file(*shm / "P.DAT", s.packed);
    const std::string arg = (*shm / "P.DAT").string();
    const RunResult ok = run({arg});
    EXPECT_EQ(ok.out, success(arg, s.packed.size(), s.plain.size()));
    EXPECT_EQ(ok.exit_code, EXIT_COMPLETE);
    const bool replaced = read_file(*shm / "P.DAT") == s.plain;
    EXPECT_TRUE(replaced);
    EXPECT_TRUE(list_dir(dir.path()).empty());
    EXPECT_EQ(list_dir(*shm), std::vector<std::string>{"P.DAT"});

    // The copy beside the packed file cannot be created: nothing changes on either side.
    write_file(*shm / "P.DAT", s.packed);
    fs::permissions(*shm / "P.DAT", fs::perms(0644));
    fs::permissions(*shm, fs::perms(0555));
    fs::permissions(dir.path(), fs::perms(0777));
    bool skipped = false;
    const RunResult r = run_unprivileged({arg}, dir.path(), skipped);
    if (!skipped) {
        EXPECT_EQ(r.out, header(arg, s.packed.size()) +
                             "filesize_original: " + std::to_string(s.plain.size()) +
                             "\nerror: can't replace " + arg + "\n");
        EXPECT_EQ(r.exit_code, EXIT_FAILED);
        EXPECT_TRUE(read_file(*shm / "P.DAT") == s.packed);
        EXPECT_TRUE(list_dir(dir.path()).empty());
        EXPECT_EQ(list_dir(*shm), std::vector<std::string>{"P.DAT"});
    }
    fs::permissions(*shm, fs::perms(0755));
    fs::remove_all(*shm);
}

TEST_F(Ormunpak, FileLargerThanFourGibibytesIsRefused) {
    const fs::path big = dir / "HUGE.DAT";
    {
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const int rc = ::ftruncate(fd, (off_t{1} << 32) + 1); // sparse
        ::close(fd);
        if (rc != 0) {
            GTEST_SKIP() << "no sparse 4 GiB file here";
        }
    }
    const RunResult r = run({"HUGE.DAT"});
    EXPECT_EQ(r.out, std::string(BANNER) + "filename: HUGE.DAT\nerror: HUGE.DAT is too large\n");
    EXPECT_EQ(r.exit_code, EXIT_FAILED);
    EXPECT_EQ(fs::file_size(big), (std::uintmax_t{1} << 32) + 1);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"HUGE.DAT"});
}

std::string numbered(const char* prefix, int i) {
    std::string s = prefix;
    s += std::to_string(i);
    return s;
}

TEST_F(Ormunpak, ConcurrentRunsInOneDirectoryNeverCorruptAFile) {
    // Every run either completes with its own data or is turned away with the packed file
    // untouched; none may empty or take over another's temporary file.
    constexpr int RUNS = 12;
    std::vector<Sample> samples;
    for (int i = 0; i < RUNS; ++i) {
        samples.push_back(sample(1 << 20, 100 + static_cast<std::uint32_t>(i)));
        write_file(dir / (numbered("M", i)), samples.back().packed);
    }
    std::vector<RunResult> results(RUNS);
    std::vector<std::thread> threads;
    for (int i = 0; i < RUNS; ++i) {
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
            EXPECT_TRUE(now == samples[i].plain) << name;
        } else {
            EXPECT_EQ(results[i].out,
                      header(name, samples[i].packed.size()) + "error: can't write tempfile.\n");
            EXPECT_TRUE(now == samples[i].packed) << name;
        }
    }
    EXPECT_GE(completed, 1);
    EXPECT_FALSE(fs::exists(dir / TEMP));
}

TEST_F(Ormunpak, InProcessRunMatchesTheConsoleLines) {
    write_file(dir / "A.DAT", WORKED);
    const fs::path before = fs::current_path();
    fs::current_path(dir.path()); // the temporary file is relative to the current directory
    std::ostringstream out;
    const int status = run_ormunpak({"A.DAT"}, out);
    std::ostringstream again;
    const int missing = run_ormunpak({"X.DAT"}, again);
    fs::current_path(before);
    EXPECT_EQ(status, EXIT_COMPLETE);
    EXPECT_EQ(out.str(), success("A.DAT", 4, 6));
    EXPECT_EQ(missing, EXIT_FAILED);
    EXPECT_EQ(again.str(), std::string(BANNER) + "error: can't open X.DAT\n");
    EXPECT_EQ(read_file(dir / "A.DAT"), Bytes(6, 0x41));
}

} // namespace
