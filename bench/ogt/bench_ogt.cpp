// ogt against the tools it mirrors, as whole processes on the same inputs, median of rounds:
//  1. ogt unpack against ORMUNPAK on one 64 MiB packed stream;
//  2. ogt list of a 255-member slot archive (a process run, start-up included);
//  3. ogt extract against ORMSPLIT on that archive;
//  4. ogt unpack -j N on 64 packed streams of 1 MiB and ogt score -j N on 64 MLO scores of
//     1 MiB, N = 1, 2, 4, 8 and the default, each beside the floor the system sets: N threads
//     of this process that only write 64 files of the outputs' size as ogt writes them (a new
//     file, 64 KiB blocks, close, rename);
//  5. ogt pack of one and of six 6 MiB texts under a mask of two processors: the most threads
//     the process had at once (its /proc/PID/task, looked at every millisecond) and the time.
// Usage: bench_ogt [scratch_dir] (default: the system's temporary directory).
#include "bench/support/bench_support.hpp"
#include "bench/unpak/corpus.hpp"
#include "common/little_endian.hpp"
#include "lzss/lzss_encoder.hpp"
#include "score/mlo.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Seconds the process took, or a negative value when it failed. Spawned, not forked: a fork
// of this process, which holds the inputs, would cost more than the short runs it times.
double run_process(const std::vector<std::string>& words, const fs::path& cwd) {
    const ogt::bench::ChildRun run = ogt::bench::run_child(words, cwd, {.spawn = true});
    return run.ok() ? run.seconds : -1.0;
}

// Runs `prepare` untimed, then the command, `rounds` times; the median of the timed runs.
template <typename Prepare>
double timed(int rounds, const std::vector<std::string>& words, const fs::path& cwd,
             Prepare prepare) {
    std::vector<double> runs;
    for (int i = 0; i < rounds; ++i) {
        prepare();
        const double s = run_process(words, cwd);
        if (s < 0) {
            std::fprintf(stderr, "bench_ogt: %s failed\n", words[0].c_str());
            std::exit(1);
        }
        runs.push_back(s);
    }
    return ogt::bench::median(runs);
}

std::string stream_name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "S%03d", i);
    return name;
}

// Every one of the 255 slots used (28-byte layout), the members back to back behind them.
Bytes slot_archive_255() {
    constexpr std::size_t SLOT = 28;
    Bytes out(255 * SLOT, 0);
    for (std::size_t i = 0; i < 255; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "M%03zu.DAT", i);
        const std::size_t at = i * SLOT;
        std::copy(name, name + std::strlen(name), out.begin() + static_cast<long>(at));
        const std::size_t length = 100 + i % 100;
        const std::size_t size = length + 1;
        const std::size_t offset = out.size();
        ogt::write_le16(out, at + 20, static_cast<std::uint16_t>(size));
        ogt::write_le16(out, at + 24, static_cast<std::uint16_t>(offset));
        out.insert(out.end(), length, static_cast<std::uint8_t>('a' + i % 26));
    }
    return out;
}

// Seconds for `threads` threads to write `count` files of `bytes` into `dir` as the replacement
// procedure does (a new name, 64 KiB writes, close, one rename), nothing else.
double write_files(const fs::path& dir, int count, const Bytes& bytes, unsigned threads,
                   const char* ext) {
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            const std::string name = (dir / (stream_name(i) + ext)).string();
            const std::string temp = name + ".new";
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            bool ok = fd >= 0;
            for (std::size_t at = 0; ok && at < bytes.size(); at += 65536) {
                const std::size_t n = std::min<std::size_t>(65536, bytes.size() - at);
                ok = ::write(fd, bytes.data() + at, n) == static_cast<ssize_t>(n);
            }
            ok = fd >= 0 && ::close(fd) == 0 && ok && ::rename(temp.c_str(), name.c_str()) == 0;
            if (!ok) {
                failed = true;
            }
        }
    };
    const auto start = ogt::bench::Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) {
        pool.emplace_back(work);
    }
    work();
    for (std::thread& t : pool) {
        t.join();
    }
    const double s = ogt::bench::seconds_since(start);
    return failed ? -1.0 : s;
}

// `ogt COMMAND -j N` on 64 copies of `input` (named S000EXT ...), outputs removed between
// runs, N = 1, 2, 4, 8 and the default; beside each the writes alone of 64 files of
// `output_size` bytes on as many threads.
void scaling(const fs::path& dir, const char* command, const char* ext, const Bytes& input,
             const char* output_ext, std::size_t output_size) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> words{OGT_EXE, command, "-q", "-f", "-j", "1"};
    for (int i = 0; i < 64; ++i) {
        words.push_back(stream_name(i) + ext);
        write_all(dir / words.back(), input);
    }
    const auto clear = [&] {
        for (int i = 0; i < 64; ++i) {
            fs::remove(dir / (stream_name(i) + output_ext));
        }
    };
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const Bytes output(output_size, 'c');
    double single = 0;
    double floor_single = 0;
    for (const unsigned jobs : {1U, 2U, 4U, 8U, 0U}) {
        std::vector<std::string> w = words;
        if (jobs == 0) {
            w.erase(w.begin() + 4, w.begin() + 6); // the default: one job per core
        } else {
            w[5] = std::to_string(jobs);
        }
        const double t = timed(5, w, dir, clear);
        std::vector<double> floors;
        for (int i = 0; i < 5; ++i) {
            clear();
            floors.push_back(write_files(dir, 64, output, jobs == 0 ? cores : jobs, output_ext));
        }
        clear();
        const double f = ogt::bench::median(floors);
        if (jobs == 1) {
            single = t;
            floor_single = f;
        }
        std::printf("%s of 64 x %zu bytes, -j %s: %.3f s (%.2fx of -j 1); the writes alone on as "
                    "many threads %.3f s (%.2fx)\n",
                    command, input.size(),
                    jobs == 0 ? ("default = " + std::to_string(cores)).c_str()
                              : std::to_string(jobs).c_str(),
                    t, single / t, f, floor_single / f);
    }
    fs::remove_all(dir);
}

// Runs the command on the first two processors this process may use and counts its threads
// while it runs; the most at once and the seconds it took, or -1 seconds when it failed.
std::pair<std::size_t, double> threads_on_two(const std::vector<std::string>& words,
                                              const fs::path& cwd) {
    std::vector<char*> argv;
    std::vector<std::string> store = words;
    for (std::string& w : store) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ::sched_getaffinity(0, sizeof allowed, &allowed);
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; ++c) {
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &two);
            ++taken;
        }
    }
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0 || ::sched_setaffinity(0, sizeof two, &two) != 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::size_t most = 0;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        std::error_code ec;
        std::size_t n = 0;
        for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
            ++n;
        }
        most = std::max(most, n);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {most, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0};
}

} // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const ogt::bench::ScratchDir scratch("bench-ogt", base);
    const fs::path& dir = scratch.path();
    const auto fresh = [&](const char* sub) {
        fs::remove_all(dir / sub);
        fs::create_directories(dir / sub);
    };

    // 1. One 64 MiB stream (its decoded size), unpacked by both.
    const Bytes packed = ogt::lzss::lzss_encode(ogt::bench::make_text(64U << 20));
    write_all(dir / "PACKED.DAT", packed);
    const double ormunpak = timed(5, {ORMUNPAK_EXE, "RUN.DAT"}, dir, [&] {
        fs::copy_file(dir / "PACKED.DAT", dir / "RUN.DAT", fs::copy_options::overwrite_existing);
    });
    const double ogt_unpack =
        timed(5, {OGT_EXE, "unpack", "-q", "-f", "-o", "OUT.DAT", "PACKED.DAT"}, dir, [] {});
    std::printf("unpack, %zu packed bytes to 64 MiB: ORMUNPAK %.3f s, ogt unpack %.3f s "
                "(%.2fx)\n",
                packed.size(), ormunpak, ogt_unpack, ogt_unpack / ormunpak);

    // 2. and 3. A 255-member archive: listed, then extracted by both.
    write_all(dir / "ARCHIVE.DAT", slot_archive_255());
    const double list = timed(21, {OGT_EXE, "list", "ARCHIVE.DAT"}, dir, [] {});
    std::printf("list of 255 members: %.2f ms a run\n", list * 1000.0);
    const double split =
        timed(11, {ORMSPLIT_EXE, "../ARCHIVE.DAT", "./"}, dir / "split", [&] { fresh("split"); });
    const double extract = timed(11, {OGT_EXE, "extract", "-q", "-o", "x", "ARCHIVE.DAT"}, dir,
                                 [&] { fs::remove_all(dir / "x"); });
    std::printf("extract of 255 members: ORMSPLIT %.2f ms, ogt extract %.2f ms (%.2fx)\n",
                split * 1000.0, extract * 1000.0, extract / split);

    // 4. Many inputs: 64 streams of 1 MiB each, unpacked; 64 MLO scores of 1 MiB, converted.
    const Bytes text = ogt::bench::make_mml(1U << 20);
    scaling(dir / "many", "unpack", ".lzss", ogt::lzss::lzss_encode(text), "", text.size());
    std::array<std::string, 8> parts;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        parts[n].assign(text.begin() + static_cast<std::ptrdiff_t>(n * text.size() / 8),
                        text.begin() + static_cast<std::ptrdiff_t>((n + 1) * text.size() / 8));
    }
    scaling(dir / "scores", "score", ".MLO", ogt::score::write_mlo(parts), ".MLO.txt",
            text.size() + text.size() / 16);

    // 5. ogt pack under a mask of two processors.
    fresh("pack");
    std::vector<std::string> six{OGT_EXE, "pack", "-q", "-f"};
    for (int i = 0; i < 6; ++i) {
        const std::string name = "T" + std::to_string(i) + ".TXT";
        write_all(dir / "pack" / name, ogt::bench::make_text(6U << 20));
        six.push_back(name);
    }
    for (const std::size_t files : {std::size_t{1}, std::size_t{6}}) {
        const std::vector<std::string> words(six.begin(),
                                             six.begin() + 4 + static_cast<std::ptrdiff_t>(files));
        const auto [most, seconds] = threads_on_two(words, dir / "pack");
        std::printf("pack of %zu x 6 MiB on two processors: at most %zu threads at once, %.2f s\n",
                    files, most, seconds);
    }
    return 0;
}
