// Decoding speed and footprint of ORMUNPAK on a 64 MiB compressible text:
//  1. lzss_decode (file to file) against the getc/putc decoder, same files, same run;
//  2. the whole ORMUNPAK process against the atomic copy, the floor of a replacement that is
//     whole or not at all: a process that writes the decoded bytes into a new file beside the
//     packed one and renames it over it. Both replace the same packed file, in turns; medians.
//     Also `cp` of the decoded file, and ORMUNPAK's peak memory.
// Usage: bench_unpak [scratch_dir] (default: the system's temporary directory).
#include "bench/support/bench_support.hpp"
#include "bench/unpak/corpus.hpp"
#include "bench/unpak/getc_decoder.hpp"
#include "common/byte_stream.hpp"
#include "lzss/lzss.hpp"
#include "lzss/lzss_encoder.hpp"
#include "platform/stdio_file.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ogt::bench::ChildRun;
using ogt::bench::Clock;
using ogt::bench::run_child;
using ogt::bench::seconds_since;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t TEXT_SIZE = 64U << 20;
constexpr int ROUNDS = 5;
constexpr int PROCESS_ROUNDS = 9;

// The child `bench_unpak --atomic-copy FROM TO`: FROM's bytes into "TO.new", in blocks of 1 MiB,
// closed, then renamed over TO.
int atomic_copy(const char* from, const char* to) {
    const std::string fresh = std::string(to) + ".new";
    const int in = ::open(from, O_RDONLY);
    const int out = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (in < 0 || out < 0) {
        return 1;
    }
    std::vector<char> block(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, block.data(), block.size());
        if (got < 0) {
            return 1;
        }
        if (got == 0) {
            break;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put =
                ::write(out, block.data() + done, static_cast<std::size_t>(got - done));
            if (put <= 0) {
                return 1;
            }
            done += put;
        }
    }
    ::close(in);
    return ::close(out) == 0 && ::rename(fresh.c_str(), to) == 0 ? 0 : 1;
}

// Compared in blocks, so that the benchmark's own footprint stays small while it spawns.
bool same_contents(const fs::path& a, const fs::path& b) {
    std::ifstream fa(a, std::ios::binary);
    std::ifstream fb(b, std::ios::binary);
    std::vector<char> ba(1 << 16);
    std::vector<char> bb(1 << 16);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() ||
            !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin())) {
            return false;
        }
    }
    return fa.eof() && fb.eof();
}

void write_all(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Decodes `packed` into `out` with one decoder; returns the seconds taken.
template <class Decode>
double time_decoder(const fs::path& packed, const fs::path& out, std::uint32_t size,
                    Decode decode) {
    ogt::platform::FilePtr in = ogt::platform::open_file(packed.string(), "rb");
    ogt::platform::FilePtr dst = ogt::platform::open_file(out.string(), "wb+");
    if (!in || !dst) {
        std::fprintf(stderr, "cannot open the scratch files\n");
        std::exit(1);
    }
    const auto t0 = Clock::now();
    decode(in.get(), size, dst.get());
    ogt::platform::close_file(dst);
    return seconds_since(t0);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--atomic-copy") {
        return atomic_copy(argv[2], argv[3]);
    }
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const ogt::bench::ScratchDir scratch("bench-unpak", base);
    const fs::path& dir = scratch.path();

    std::uint32_t packed_size = 0;
    {
        // Freed before any child starts: a forked child's peak memory counts the parent's
        // resident pages as its own.
        const Bytes text = ogt::bench::make_text(TEXT_SIZE);
        const Bytes packed = ogt::lzss::lzss_encode(text);
        packed_size = static_cast<std::uint32_t>(packed.size());
        write_all(dir / "PACKED.DAT", packed);
        write_all(dir / "PLAIN.TXT", text);
        std::printf("text %zu bytes, packed %zu bytes (%.1f%%), scratch %s\n", text.size(),
                    packed.size(),
                    100.0 * static_cast<double>(packed.size()) / static_cast<double>(text.size()),
                    dir.c_str());
    }
    ::malloc_trim(0); // hand the freed heap back to the system

    double block_best = 1e9;
    double getc_best = 1e9;
    for (int round = 0; round < ROUNDS; ++round) {
        block_best =
            std::min(block_best, time_decoder(dir / "PACKED.DAT", dir / "OUT.BLK", packed_size,
                                              [](std::FILE* in, std::uint32_t n, std::FILE* out) {
                                                  ogt::platform::StdioSource source(in);
                                                  ogt::platform::StdioSink sink(out);
                                                  ogt::lzss::lzss_decode(source, n, sink);
                                              }));
        getc_best =
            std::min(getc_best, time_decoder(dir / "PACKED.DAT", dir / "OUT.GETC", packed_size,
                                             [](std::FILE* in, std::uint32_t n, std::FILE* out) {
                                                 getc_decode(in, n, out);
                                             }));
    }
    const bool same = same_contents(dir / "OUT.BLK", dir / "PLAIN.TXT") &&
                      same_contents(dir / "OUT.GETC", dir / "PLAIN.TXT");
    const double mib = static_cast<double>(TEXT_SIZE) / (1 << 20);
    std::printf("lzss_decode      %7.1f ms  %7.1f MiB/s\n", block_best * 1e3, mib / block_best);
    std::printf("getc/putc (-O2)  %7.1f ms  %7.1f MiB/s\n", getc_best * 1e3, mib / getc_best);
    std::printf("speed-up         %7.2fx   (target >= 4x)%s\n", getc_best / block_best,
                same ? "" : "  OUTPUT MISMATCH");

    std::vector<double> unpak_times;
    std::vector<double> atomic_times;
    std::vector<double> cp_times;
    long rss_max = 0;
    bool unpak_ok = true;
    bool atomic_ok = true;
    for (int round = 0; round < PROCESS_ROUNDS; ++round) {
        fs::copy_file(dir / "PACKED.DAT", dir / "RUN.DAT", fs::copy_options::overwrite_existing);
        const ChildRun u = run_child({ORMUNPAK_EXE, "RUN.DAT"}, dir);
        unpak_ok = unpak_ok && u.ok();
        rss_max = std::max(rss_max, u.max_rss_kib);
        unpak_times.push_back(u.seconds);
        if (round == 0) {
            unpak_ok = unpak_ok && same_contents(dir / "RUN.DAT", dir / "PLAIN.TXT");
        }
        fs::copy_file(dir / "PACKED.DAT", dir / "RUN.DAT", fs::copy_options::overwrite_existing);
        const ChildRun a =
            run_child({"/proc/self/exe", "--atomic-copy", "PLAIN.TXT", "RUN.DAT"}, dir);
        atomic_ok = atomic_ok && a.ok();
        atomic_times.push_back(a.seconds);
        fs::remove(dir / "COPY.TXT");
        cp_times.push_back(run_child({"cp", "PLAIN.TXT", "COPY.TXT"}, dir).seconds);
    }
    const double unpak = ogt::bench::median(unpak_times);
    const double atomic = ogt::bench::median(atomic_times);
    const double cp = ogt::bench::median(cp_times);
    std::printf("ORMUNPAK process %7.1f ms%s\n", unpak * 1e3,
                unpak_ok ? "" : "  FAILED OR WRONG OUTPUT");
    std::printf(
        "atomic copy      %7.1f ms (the text into a new file, renamed over the packed one)%s\n",
        atomic * 1e3, atomic_ok ? "" : "  FAILED");
    std::printf("ORMUNPAK / that  %7.2fx   (target <= 2.5x)\n", unpak / atomic);
    std::printf("cp of the text   %7.1f ms (into a new file, no rename)\n", cp * 1e3);
    std::printf("peak memory      %7.1f MiB (target < 8 MiB)\n",
                static_cast<double>(rss_max) / 1024);
    std::printf("(medians of %d runs each, taken in turns)\n", PROCESS_ROUNDS);

    const bool met = same && unpak_ok && atomic_ok && getc_best / block_best >= 4.0 &&
                     unpak / atomic <= 2.5 && rss_max < 8 * 1024;
    std::printf("%s\n", met ? "all targets met" : "TARGETS NOT MET");
    return met ? 0 : 1;
}
