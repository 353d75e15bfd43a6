// Packing quality and speed of ORMPAK's encoder on text and on music macro text:
//  1. packed size against a greedy encoder that takes the longest match of the whole 4096-byte
//     window at every step (no chain limit), and against the default lazy encoder;
//  2. packing speed in memory, and the whole ORMPAK process on a file.
// Every packed stream is decoded again and compared. Usage: bench_pak [scratch_dir].
#include "bench/unpak/corpus.hpp"
#include "common/byte_stream.hpp"
#include "lzss/lzss.hpp"
#include "lzss/lzss_encoder.hpp"
#include "unpak/pak_command.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace ogt::unpak;

constexpr std::size_t CORPUS_SIZE = 64U << 20;
constexpr int ROUNDS = 3;
constexpr double GOAL_MB_PER_S = 50.0;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The yardstick: at every step the longest match anywhere in the last 4096 bytes (the initial
// zero ring included), found by walking every earlier position with the same three bytes.
Bytes greedy_unbounded(const Bytes& data) {
    const std::size_t total = RING_SIZE + data.size();
    Bytes v(RING_SIZE, 0); // the initial ring, then the data
    v.insert(v.end(), data.begin(), data.end());
    std::vector<std::int32_t> head(std::size_t{1} << 24, -1); // by the exact three bytes
    std::vector<std::int32_t> prev(RING_SIZE, -1);            // by position mod 4096
    auto key = [&v](std::size_t p) { return v[p] | (v[p + 1] << 8) | (v[p + 2] << 16); };
    std::size_t inserted = 0;
    auto insert_below = [&](std::size_t limit) {
        for (; inserted < limit && inserted + 3 <= total; ++inserted) {
            const auto k = static_cast<std::size_t>(key(inserted));
            prev[inserted % RING_SIZE] = head[k];
            head[k] = static_cast<std::int32_t>(inserted);
        }
    };

    Bytes out;
    std::size_t flag_at = 0;
    unsigned items = 8;
    auto item = [&](bool literal) {
        if (items == 8) {
            flag_at = out.size();
            out.push_back(0);
            items = 0;
        }
        if (literal) {
            out[flag_at] = static_cast<std::uint8_t>(out[flag_at] | (1U << items));
        }
        ++items;
    };
    for (std::size_t pos = RING_SIZE; pos < total;) {
        insert_below(pos);
        const std::size_t limit = std::min(MAX_MATCH, total - pos);
        std::size_t best = 0;
        std::size_t source = 0;
        if (limit >= MIN_MATCH) {
            for (std::int32_t c = head[static_cast<std::size_t>(key(pos))];
                 c >= 0 && pos - static_cast<std::size_t>(c) <= RING_SIZE;
                 c = prev[static_cast<std::size_t>(c) % RING_SIZE]) {
                std::size_t n = 0;
                while (n < limit && v[static_cast<std::size_t>(c) + n] == v[pos + n]) {
                    ++n;
                }
                if (n > best) {
                    best = n;
                    source = static_cast<std::size_t>(c);
                }
            }
        }
        if (best >= MIN_MATCH) {
            item(false);
            const auto ring = static_cast<std::uint32_t>((source + RING_START) & RING_MASK);
            out.push_back(static_cast<std::uint8_t>(ring & 0xFF));
            out.push_back(static_cast<std::uint8_t>(((ring >> 4) & 0xF0) | (best - MIN_MATCH)));
            pos += best;
        } else {
            item(true);
            out.push_back(v[pos]);
            pos += 1;
        }
    }
    return out;
}

bool decodes_to(const Bytes& packed, const Bytes& plain) {
    Bytes back;
    ogt::MemorySource source(packed);
    ogt::VectorSink sink(back);
    const LzssResult r = lzss_decode(source, static_cast<std::uint32_t>(packed.size()), sink);
    return r.outcome == LzssOutcome::ok && back == plain;
}

struct Timed {
    Bytes packed;
    double seconds = 1e9;
};

Timed pack_best_of(const Bytes& data, const LzssEncodeOptions& options) {
    Timed t;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto t0 = Clock::now();
        Bytes packed = lzss_encode(data, options);
        const double s = seconds_since(t0);
        if (s < t.seconds) {
            t = {std::move(packed), s};
        }
    }
    return t;
}

double percent(std::size_t part, std::size_t whole) {
    return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

double mb_per_s(std::size_t bytes, double seconds) {
    return static_cast<double>(bytes) / 1e6 / seconds;
}

// Runs ORMPAK on a copy of `data` in `dir`; returns the seconds of the whole process.
double time_ormpak(const fs::path& dir, const Bytes& data, bool& ok) {
    const fs::path file = dir / "RUN.DAT";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
    }
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr) {
            ::_exit(127);
        }
        ::execl(ORMPAK_EXE, ORMPAK_EXE, "RUN.DAT", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double s = seconds_since(t0);
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path dir = base / ("bench-pak-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    struct Corpus {
        const char* name;
        Bytes data;
    };
    const Corpus corpora[] = {{"text", ogt::bench::make_text(CORPUS_SIZE)},
                              {"music macro text", ogt::bench::make_mml(CORPUS_SIZE)}};
    bool met = true;
    for (const Corpus& c : corpora) {
        const std::size_t n = c.data.size();
        const Timed pak = pack_best_of(c.data, pak_options());
        const Timed lazy = pack_best_of(c.data, LzssEncodeOptions{});
        const auto t0 = Clock::now();
        const Bytes yard = greedy_unbounded(c.data);
        const double yard_s = seconds_since(t0);
        bool ok = decodes_to(pak.packed, c.data) && decodes_to(lazy.packed, c.data) &&
                  decodes_to(yard, c.data);
        double process_s = 1e9;
        for (int round = 0; round < ROUNDS; ++round) {
            process_s = std::min(process_s, time_ormpak(dir, c.data, ok));
        }
        const bool small = pak.packed.size() <= yard.size();
        const double speed = mb_per_s(n, pak.seconds);
        std::printf("%s, %zu bytes%s\n", c.name, n, ok ? "" : "  ROUND TRIP FAILED");
        std::printf("  ORMPAK encoder      %10zu bytes  %5.2f%%  %7.1f MB/s\n", pak.packed.size(),
                    percent(pak.packed.size(), n), speed);
        std::printf("  greedy, unbounded   %10zu bytes  %5.2f%%  %7.1f MB/s\n", yard.size(),
                    percent(yard.size(), n), mb_per_s(n, yard_s));
        std::printf("  lazy, chain 256     %10zu bytes  %5.2f%%  %7.1f MB/s\n", lazy.packed.size(),
                    percent(lazy.packed.size(), n), mb_per_s(n, lazy.seconds));
        std::printf("  ORMPAK / greedy     %10.4f        (target <= 1)\n",
                    static_cast<double>(pak.packed.size()) / static_cast<double>(yard.size()));
        std::printf("  ORMPAK process      %10.1f ms     %7.1f MB/s (encoder target >= %.0f)\n",
                    process_s * 1e3, mb_per_s(n, process_s), GOAL_MB_PER_S);
        met = met && ok && small && speed >= GOAL_MB_PER_S;
    }
    fs::remove_all(dir);
    std::printf("%s\n", met ? "all targets met" : "TARGETS NOT MET");
    return met ? 0 : 1;
}
