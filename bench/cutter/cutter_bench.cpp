// Cutter benchmark. Builds, in a scratch directory under /tmp, an archive of 32 members of
// 16 MiB whose directory trails the data, 16 of them MLO members, and a 256 MiB file of the
// MLO members' total size. It then times, in alternation, the real cutter on the archive and
// `cp` of the 256 MiB file, and reports the median times, their ratio (target: at most 1.5)
// and the cutter's peak resident memory (target: the largest member plus 3 MiB). `dd` with a
// 16 MiB block is timed as well, as a reference for a plain read-and-write copy.
// Usage: cutter_bench [rounds]   (default 9)
#include "bench/support/bench_support.hpp"
#include "common/little_endian.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t MIB = 1024 * 1024;
constexpr std::size_t MEMBER_COUNT = 32;
constexpr std::size_t MEMBER_SIZE = 16 * MIB;
constexpr std::size_t ENTRY_SIZE = 27;

// Earlier output is on disk before the clock starts.
ogt::bench::ChildRun run_synced(const std::vector<std::string>& args, const fs::path& cwd) {
    ::sync();
    return ogt::bench::run_child(args, cwd);
}

bool write_all(std::FILE* f, const std::vector<std::uint8_t>& b) {
    return std::fwrite(b.data(), 1, b.size(), f) == b.size();
}

// Writes the archive and the copy source; false when the disk refuses.
bool generate(const fs::path& archive_path, const fs::path& copy_source) {
    std::FILE* archive = std::fopen(archive_path.c_str(), "wb");
    std::FILE* source = std::fopen(copy_source.c_str(), "wb");
    if (archive == nullptr || source == nullptr) {
        return false;
    }
    const std::uint32_t directory_offset =
        static_cast<std::uint32_t>(4 + MEMBER_COUNT * MEMBER_SIZE);
    std::vector<std::uint8_t> header(4);
    ogt::write_le32(header, 0, directory_offset);
    bool ok = write_all(archive, header);
    std::vector<std::uint8_t> directory(MEMBER_COUNT * ENTRY_SIZE, 0);
    std::vector<std::uint8_t> member(MEMBER_SIZE);
    for (std::size_t i = 0; i < MEMBER_COUNT && ok; ++i) {
        for (std::size_t k = 0; k < member.size(); ++k) {
            member[k] = static_cast<std::uint8_t>(k * 31 + i * 7 + (k >> 12));
        }
        ok = write_all(archive, member);
        const bool mlo = i % 2 == 0;
        if (mlo) {
            ok = ok && write_all(source, member);
        }
        char name[16];
        std::snprintf(name, sizeof name, mlo ? "SONG%02zu.MLO" : "PIC%02zu.DAT", i);
        const std::span<std::uint8_t> e(directory.data() + i * ENTRY_SIZE, ENTRY_SIZE);
        ogt::write_le32(e, 5, static_cast<std::uint32_t>(MEMBER_SIZE));
        std::memcpy(e.data() + 9, name, std::strlen(name));
        ogt::write_le32(e, 23, static_cast<std::uint32_t>(4 + i * MEMBER_SIZE));
    }
    ok = ok && write_all(archive, directory);
    ok = (std::fclose(archive) == 0) && ok;
    ok = (std::fclose(source) == 0) && ok;
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const ogt::bench::ScratchDir scratch_dir("ogt-cutter-bench");
    const fs::path& scratch = scratch_dir.path();
    const fs::path arc_dir = scratch / "arc";
    fs::create_directory(arc_dir);
    const fs::path archive = arc_dir / "BENCH.DAT";
    const fs::path source = scratch / "copy_source.bin";
    const fs::path copy = scratch / "copy_target.bin";

    int result = 0;
    if (!generate(archive, source)) {
        std::fprintf(stderr, "cannot write the benchmark files under %s\n", scratch.c_str());
        result = 1;
    }
    std::vector<double> cut_times;
    std::vector<double> cp_times;
    std::vector<double> dd_times;
    long max_rss_kib = 0;
    for (int r = 0; r < rounds && result == 0; ++r) {
        // Alternate which runs first, so neither always meets the other's write-back.
        for (int turn = 0; turn < 3; ++turn) {
            if (turn == 2) {
                // Reference only: the same bytes through one 16 MiB buffer, a read and a write
                // per block, the way the cutter moves each member.
                const ogt::bench::ChildRun dd = run_synced(
                    {"dd", "if=" + source.string(), "of=" + copy.string(), "bs=16M", "status=none"},
                    scratch);
                fs::remove(copy);
                if (dd.status == 0) {
                    dd_times.push_back(dd.seconds);
                }
            } else if ((turn == 0) == (r % 2 == 0)) {
                const ogt::bench::ChildRun cut = run_synced({OGT_CUTTER_EXE, "BENCH.DAT"}, arc_dir);
                std::size_t written = 0;
                for (const auto& e : fs::directory_iterator(arc_dir)) {
                    if (e.path().extension() == ".MLO") {
                        written += fs::file_size(e.path()) == MEMBER_SIZE ? 1 : 0;
                        fs::remove(e.path());
                    }
                }
                if (cut.status != 0 || written != MEMBER_COUNT / 2) {
                    std::fprintf(stderr, "cutter run failed: status %d, %zu members\n", cut.status,
                                 written);
                    result = 1;
                }
                cut_times.push_back(cut.seconds);
                max_rss_kib = std::max(max_rss_kib, cut.max_rss_kib);
            } else {
                const ogt::bench::ChildRun cp =
                    run_synced({"cp", source.string(), copy.string()}, scratch);
                if (cp.status != 0) {
                    std::fprintf(stderr, "cp failed: status %d\n", cp.status);
                    result = 1;
                }
                fs::remove(copy);
                cp_times.push_back(cp.seconds);
            }
        }
    }
    if (result != 0) {
        return result;
    }

    const double cut = ogt::bench::median(cut_times);
    const double cp = ogt::bench::median(cp_times);
    const double ratio = cut / cp;
    const double rss_mib = static_cast<double>(max_rss_kib) / 1024.0;
    const double rss_limit_mib = static_cast<double>(MEMBER_SIZE) / MIB + 3.0;
    std::printf("archive: %zu MiB, %zu members, %zu MLO members of %zu MiB; %d rounds\n",
                MEMBER_COUNT * MEMBER_SIZE / MIB, MEMBER_COUNT, MEMBER_COUNT / 2, MEMBER_SIZE / MIB,
                rounds);
    std::printf("cutter median: %.3f s (fastest %.3f s)   cp of %zu MiB median: %.3f s "
                "(fastest %.3f s)\n",
                cut, *std::min_element(cut_times.begin(), cut_times.end()),
                MEMBER_COUNT / 2 * MEMBER_SIZE / MIB, cp,
                *std::min_element(cp_times.begin(), cp_times.end()));
    if (!dd_times.empty()) {
        std::printf("reference dd bs=16M median: %.3f s, ratio dd/cp %.2f\n",
                    ogt::bench::median(dd_times), ogt::bench::median(dd_times) / cp);
    }
    std::printf("ratio cutter/cp: %.2f (target <= 1.50) %s\n", ratio,
                ratio <= 1.5 ? "met" : "MISSED");
    std::printf("cutter peak memory: %.1f MiB (target <= %.1f MiB) %s\n", rss_mib, rss_limit_mib,
                rss_mib <= rss_limit_mib ? "met" : "MISSED");
    return 0;
}
