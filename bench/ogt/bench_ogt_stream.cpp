// ogt pack and unpack against ORMPAK and ORMUNPAK, whole processes on the same files:
//  1. time, in pairs (the tool, then ogt, each on a fresh copy made untimed), on a 64 MiB text
//     and its packed stream: ogt --in-place, the same work as the tools', and ogt -o OUT;
//     the median of the pairs' ratios;
//  2. peak memory of every process on 16 MiB, 64 MiB and 256 MiB (ogt's must not grow with the
//     size: it streams);
//  3. peak memory and time of ogt info on a 1 GiB sparse file (a bounded sample).
// Usage: bench_ogt_stream [scratch_dir] [rounds] (default: the system's temporary directory, 7).
#include "bench/support/bench_support.hpp"
#include "bench/unpak/corpus.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ogt::bench::ChildRun;

void write_text(const fs::path& p, std::size_t size) {
    const std::vector<std::uint8_t> text = ogt::bench::make_text(size);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(text.data()),
              static_cast<std::streamsize>(text.size()));
}

// Forked, so that a child's peak memory is its own: this process holds no input meanwhile.
ChildRun run(const std::vector<std::string>& words, const fs::path& cwd) {
    const ChildRun r = ogt::bench::run_child(words, cwd, {.quiet_stderr = true});
    if (!r.ok()) {
        std::fprintf(stderr, "bench_ogt_stream: %s %s failed\n", words[0].c_str(),
                     words.size() > 1 ? words[1].c_str() : "");
        std::exit(1);
    }
    return r;
}

struct Pairs {
    std::vector<double> tool, ogt, ratio;
    long tool_rss = 0, ogt_rss = 0;
};

// `rounds` pairs: a fresh copy of `input` for each run, made before its clock starts.
Pairs paired(int rounds, const fs::path& dir, const fs::path& input,
             const std::vector<std::string>& tool, const std::vector<std::string>& ogt) {
    Pairs p;
    for (int i = 0; i < rounds; ++i) {
        fs::copy_file(input, dir / "RUN.DAT", fs::copy_options::overwrite_existing);
        const ChildRun t = run(tool, dir);
        fs::copy_file(input, dir / "RUN.DAT", fs::copy_options::overwrite_existing);
        fs::remove(dir / "OUT.DAT");
        const ChildRun o = run(ogt, dir);
        p.tool.push_back(t.seconds);
        p.ogt.push_back(o.seconds);
        p.ratio.push_back(o.seconds / t.seconds);
        p.tool_rss = std::max(p.tool_rss, t.max_rss_kib);
        p.ogt_rss = std::max(p.ogt_rss, o.max_rss_kib);
    }
    return p;
}

void report(const char* what, const Pairs& p) {
    std::printf("%-34s tool %.3f s, ogt %.3f s, ogt/tool %.2fx (median of %zu pairs); peak "
                "%.1f / %.1f MiB\n",
                what, ogt::bench::median(p.tool), ogt::bench::median(p.ogt),
                ogt::bench::median(p.ratio), p.ratio.size(), static_cast<double>(p.tool_rss) / 1024,
                static_cast<double>(p.ogt_rss) / 1024);
}

} // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    const ogt::bench::ScratchDir dir("bench-ogt-stream", base);
    const std::vector<std::string> ormpak{ORMPAK_EXE, "RUN.DAT"};
    const std::vector<std::string> ormunpak{ORMUNPAK_EXE, "RUN.DAT"};
    const std::vector<std::string> pack_in_place{OGT_EXE, "pack", "-q", "--in-place", "RUN.DAT"};
    const std::vector<std::string> pack_out{OGT_EXE, "pack", "-q", "-o", "OUT.DAT", "RUN.DAT"};
    const std::vector<std::string> unpack_in_place{OGT_EXE, "unpack", "-q", "--in-place",
                                                   "RUN.DAT"};
    const std::vector<std::string> unpack_out{OGT_EXE, "unpack", "-q", "-o", "OUT.DAT", "RUN.DAT"};

    // 1. Time on 64 MiB.
    write_text(dir / "TEXT64", std::size_t{64} << 20);
    fs::copy_file(dir / "TEXT64", dir / "PACKED64");
    run({ORMPAK_EXE, "PACKED64"}, dir.path());
    std::printf("64 MiB of text, packed to %ju bytes:\n",
                static_cast<std::uintmax_t>(fs::file_size(dir / "PACKED64")));
    report("unpack --in-place vs ORMUNPAK",
           paired(rounds, dir.path(), dir / "PACKED64", ormunpak, unpack_in_place));
    report("unpack -o OUT vs ORMUNPAK",
           paired(rounds, dir.path(), dir / "PACKED64", ormunpak, unpack_out));
    report("pack --in-place vs ORMPAK",
           paired(rounds, dir.path(), dir / "TEXT64", ormpak, pack_in_place));
    report("pack -o OUT vs ORMPAK", paired(rounds, dir.path(), dir / "TEXT64", ormpak, pack_out));

    // 2. Peak memory as the size grows.
    std::printf("peak memory (MiB) by size: ORMPAK, ogt pack, ORMUNPAK, ogt unpack\n");
    for (const std::size_t mib : {16U, 64U, 256U}) {
        const fs::path text = dir / "TEXT";
        const fs::path packed = dir / "PACKED";
        write_text(text, mib << 20);
        fs::copy_file(text, packed, fs::copy_options::overwrite_existing);
        run({ORMPAK_EXE, "PACKED"}, dir.path());
        const Pairs pack = paired(1, dir.path(), text, ormpak, pack_in_place);
        const Pairs unpack = paired(1, dir.path(), packed, ormunpak, unpack_in_place);
        std::printf(
            "%5zu MiB: %7.1f %7.1f %7.1f %7.1f\n", mib, static_cast<double>(pack.tool_rss) / 1024,
            static_cast<double>(pack.ogt_rss) / 1024, static_cast<double>(unpack.tool_rss) / 1024,
            static_cast<double>(unpack.ogt_rss) / 1024);
    }
    fs::remove(dir / "TEXT");
    fs::remove(dir / "PACKED");

    // 3. A sample of a large file, not the file.
    {
        std::ofstream(dir / "SPARSE").close();
        fs::resize_file(dir / "SPARSE", std::uintmax_t{1} << 30);
        const ChildRun info = run({OGT_EXE, "info", "SPARSE"}, dir.path());
        std::printf("ogt info of a 1 GiB sparse file: %.3f s, peak %.1f MiB\n", info.seconds,
                    static_cast<double>(info.max_rss_kib) / 1024);
    }
    return 0;
}
