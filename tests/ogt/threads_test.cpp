// The threads of ogt's job runner: under a mask of two processors, ogt pack runs no more
// threads than that for one file or for six (counted in /proc/self/task while it works), nor
// does ogt import of a long MIDI file; ogt pack's streams are the same bytes for any count;
// with standard error a terminal, the progress bar and the jobs' messages come from one thread
// (run under ThreadSanitizer by the checks).
#include "tests/support/processor_limit.hpp"
#include "tests/support/test_support.hpp"

#include "ogt/app.hpp"
#include "ogt/stream_jobs.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <streambuf>
#include <thread>

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool UNDER_THREAD_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool UNDER_THREAD_SANITIZER = true;
#else
constexpr bool UNDER_THREAD_SANITIZER = false;
#endif
#else
constexpr bool UNDER_THREAD_SANITIZER = false;
#endif

using namespace ogt::test;
namespace fs = std::filesystem;

// Text of `n` bytes: words of a small vocabulary, as a script or a tune's text is, so that
// the packer finds matches of every length.
std::string words(std::size_t n, unsigned seed) {
    std::string text;
    text.reserve(n + 16);
    unsigned x = seed;
    const auto next = [&x] {
        x = x * 1103515245U + 12345U;
        return x >> 16;
    };
    while (text.size() < n) {
        const unsigned word = next() % 2000;
        for (unsigned k = 0; k < 2 + word % 7; ++k) {
            text += static_cast<char>('a' + (word * 7 + k * 3) % 26);
        }
        text += next() % 11 == 0 ? '\n' : ' ';
    }
    text.resize(n);
    return text;
}

// "t3.txt": built by appending, which g++ 12 does not take for an overlapping copy.
std::string text_name(const char* stem, std::size_t i, const char* tail = ".txt") {
    std::string name(stem);
    name += std::to_string(i);
    name += tail;
    return name;
}

// Eight tracks of 10000 eighth notes each, a track a channel, under running status: more notes
// and bytes than the import and the reading take on one thread.
Bytes long_midi() {
    Bytes f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 8, 0, 96};
    for (std::uint8_t t = 0; t < 8; ++t) {
        Bytes body{0, static_cast<std::uint8_t>(0x90 | t), 60, 100, 48, 60, 0};
        for (int k = 1; k < 10000; ++k) {
            const auto pitch = static_cast<std::uint8_t>(48 + (k * 5 + t) % 24);
            body.insert(body.end(), {0, pitch, 100, 48, pitch, 0});
        }
        body.insert(body.end(), {0, 0xFF, 0x2F, 0});
        f.insert(f.end(), {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(body.size() >> 24),
                           static_cast<std::uint8_t>(body.size() >> 16),
                           static_cast<std::uint8_t>(body.size() >> 8),
                           static_cast<std::uint8_t>(body.size())});
        f.insert(f.end(), body.begin(), body.end());
    }
    return f;
}

#if defined(__linux__)
std::size_t threads_now() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// The most threads the process had at once while `work` ran on this thread, less those it
// had before (the watching thread not counted).
template <typename Work> std::size_t threads_added(Work&& work) {
    // A runtime that starts a thread of its own with the first other one (ThreadSanitizer's)
    // has it before the count.
    std::thread([] {}).join();
    const std::size_t before = threads_now();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> most{0};
    std::thread watch([&] {
        while (!done.load()) {
            most = std::max(most.load(), threads_now() - 1);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    work();
    done = true;
    watch.join();
    return most.load() > before ? most.load() - before : 0;
}

TEST(PackThreads, WithinTheProcessorsOfTheMask) {
    TempDir dir;
    constexpr std::size_t FILES = 6;
    for (std::size_t i = 0; i < FILES; ++i) {
        write_file(dir / text_name("t", i),
                   words(std::size_t{UNDER_THREAD_SANITIZER ? 256 : 1024} << 10,
                         static_cast<unsigned>(i + 1)));
    }
    const auto pack = [&](std::size_t files, unsigned jobs, const char* out) {
        std::vector<std::string> args{"pack", "-q", "-f"};
        if (jobs != 0) {
            args.insert(args.end(), {"-j", std::to_string(jobs)});
        }
        for (std::size_t i = 0; i < files; ++i) {
            args.push_back((dir / text_name("t", i)).string());
        }
        std::istringstream in;
        std::ostringstream o;
        std::ostringstream e;
        ogt::cli::Context ctx{in, o, e};
        EXPECT_EQ(ogt::cli::run_ogt(args, ctx), 0) << e.str();
        for (std::size_t i = 0; i < files; ++i) {
            fs::rename(dir / text_name("t", i, ".txt.lzss"), dir / text_name("t", i, out));
        }
    };
    // The streams of one thread alone, to compare.
    {
        const ProcessorLimit one(1);
        ASSERT_TRUE(one.applied());
        pack(FILES, 0, ".one");
    }
    const ProcessorLimit two(2);
    if (!two.applied()) {
        GTEST_SKIP() << "fewer than two processors to run on";
    }
    // One file: its job on this thread and one match finder beside it. Six: two jobs at once,
    // one thread each (this thread waits for their messages, and is counted before).
    EXPECT_LE(threads_added([&] { pack(1, 0, ".single"); }), 1U);
    EXPECT_LE(threads_added([&] { pack(FILES, 0, ".two"); }), 2U);
    // Asked for four jobs at once, it runs four, and their match finders add none.
    EXPECT_LE(threads_added([&] { pack(FILES, 4, ".four"); }), 4U);
    // A MIDI file long enough to be read and imported on threads: the importer's take what
    // the one job leaves.
    write_file(dir / "long.mid", long_midi());
    const auto import_long = [&] {
        std::istringstream in;
        std::ostringstream o;
        std::ostringstream e;
        ogt::cli::Context ctx{in, o, e};
        EXPECT_EQ(ogt::cli::run_ogt({"import", "-q", "-f", (dir / "long.mid").string()}, ctx), 0)
            << e.str();
    };
    EXPECT_LE(threads_added(import_long), 1U);
    for (std::size_t i = 0; i < FILES; ++i) {
        const Bytes one = read_file(dir / text_name("t", i, ".one"));
        EXPECT_EQ(read_file(dir / text_name("t", i, ".two")), one) << i;
        EXPECT_EQ(read_file(dir / text_name("t", i, ".four")), one) << i;
        if (i == 0) {
            EXPECT_EQ(read_file(dir / text_name("t", i, ".single")), one);
        }
    }
}
#endif

// Standard error as a terminal would take it, noting the thread of every write. Unguarded, as a
// terminal's stream is: two threads writing at once are a data race of this buffer's own.
class ThreadNotingBuffer final : public std::streambuf {
public:
    std::string text;
    std::set<std::thread::id> writers;

protected:
    int_type overflow(int_type c) override {
        writers.insert(std::this_thread::get_id());
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            text += traits_type::to_char_type(c);
        }
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        writers.insert(std::this_thread::get_id());
        text.append(s, static_cast<std::size_t>(n));
        return n;
    }
};

// Jobs that run longer than the second before the bar shows, four at a time, counting their
// progress as they go; every other one fails with a line of its own. The bar and the jobs'
// lines come from the thread that runs the jobs, and the bar is cleared before each line.
TEST(JobRunner, OneThreadWritesTheBarAndTheMessages) {
    TempDir dir;
    ogt::cli::StreamOptions o;
    o.jobs = 4;
    for (unsigned i = 0; i < 8; ++i) {
        const std::string name = (dir / text_name("j", i)).string();
        write_file(name, std::string("x"));
        o.files.push_back(name);
    }
    ThreadNotingBuffer err_buffer;
    std::ostream err(&err_buffer);
    std::istringstream in;
    std::ostringstream out;
    ogt::cli::Context ctx{in, out, err};
    ctx.err_is_terminal = true;
    const int status = ogt::cli::run_stream_jobs(
        o, ctx,
        ogt::cli::StreamTransform([](ogt::cli::Context& job, ogt::cli::Input& input,
                                     ogt::cli::JobOutput output, ogt::cli::Progress& progress) {
            for (int step = 0; step < 30; ++step) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                progress.add(1);
            }
            if (input.path().ends_with("1.txt") || input.path().ends_with("5.txt")) {
                job.fail(input.path(), "failed on purpose");
                return false;
            }
            const std::uint8_t byte = 'y';
            return output.sink.write(&byte, 1);
        }),
        [](const std::string& f) { return f + ".out"; });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err_buffer.writers, std::set<std::thread::id>{std::this_thread::get_id()});
    // The bar was drawn (the run took more than a second) and cleared before each line: what
    // is left without them is the two lines.
    EXPECT_NE(err_buffer.text.find("\r["), std::string::npos) << err_buffer.text;
    std::string lines =
        std::regex_replace(err_buffer.text, std::regex("\r\\[[# ]*\\] +[0-9]+% inputs"), "");
    lines = std::regex_replace(lines, std::regex("\r +\r"), "");
    EXPECT_EQ(lines, o.files[1] + ": failed on purpose\n" + o.files[5] + ": failed on purpose\n")
        << err_buffer.text;
}

// Eight texts packed four at a time, standard error a terminal: the bar drawn while the jobs
// run and cleared before each message, by the one thread that writes to standard error. A
// data race there is what ThreadSanitizer reports (its exit status 66); under it the texts are
// shorter, the run no shorter than the second before the bar shows.
TEST(PackThreads, ProgressAndMessagesOnATerminal) {
    constexpr std::size_t SIZE = std::size_t{UNDER_THREAD_SANITIZER ? 1 : 6} << 20;
    TempDir dir;
    std::vector<std::string> args{"pack", "-j", "4"};
    for (unsigned i = 0; i < 8; ++i) {
        const std::string name = text_name("s", i);
        write_file(dir / name, words(SIZE, 100 + i));
        args.push_back(name);
    }
    // One of them cannot be written: a message of its own on standard error.
    fs::create_directory(dir / "s7.txt.lzss");
    RunOptions options = in_dir(dir.path());
    options.stderr_terminal = true;
    options.timeout_seconds = 300;
    const RunResult r = run_tool(fs::path(OGT_BIN_DIR) / "ogt", args, options);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.find("ThreadSanitizer"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("s7.txt.lzss: "), std::string::npos) << r.err;
    for (unsigned i = 0; i < 7; ++i) {
        const std::string line = text_name("s", i, ".txt -> ") + text_name("s", i, ".txt.lzss: ");
        EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
    }
}

} // namespace
