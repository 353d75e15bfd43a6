// An MLO score of eight parts of music macro text, 1 MiB each, turned into MIDI by the real
// `ogt midi` and into a score text by the real PELTRANS, whole processes alternating on the
// same file; then the parts straight to MIDI in-process on 8 x 128 KiB to 8 x 2 MiB, with
// the time per MiB at each size to show that the work grows linearly; last the peak memory of
// the real `ogt midi` on 8 x 16 MiB parts of notes, and of `ogt roll` on a long tune and on a
// few bytes of slow rests (refused). Data lives under the temporary directory and is removed
// afterwards.
#include "bench/support/bench_support.hpp"
#include "mml/macro_reader.hpp"
#include "mml/midi_writer.hpp"
#include "score/mlo.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ogt::bench::Clock;

// Seconds the run took, or -1 when it failed.
double run_child(const std::vector<std::string>& args, const fs::path& cwd) {
    const ogt::bench::ChildRun run = ogt::bench::run_child(args, cwd, {.quiet_stderr = true});
    return run.ok() ? run.seconds : -1;
}

// Music macro text as a tune would hold it: notes with lengths, dots and accidentals, rests,
// ties, octave steps, volume and gate settings, the odd comment and unknown command.
std::string make_part(std::size_t length, unsigned seed) {
    static const char* const phrases[] = {
        "t120 o4 l8 ", "cdefgab>c<", "r4 ",      "c4&c8 ", "e16f16g8.",
        "a2 b4 ",      "v12 q6 ",    "d8e8f+8 ", "g4.a8 ", "<b>c ",
        "r8 r16 ",     "c12d12e12 ", "b-4 ",     "@3 ",    "/* \x83\x41\x83\x43 */ "};
    std::string part = ogt::bench::phrase_text(length, seed, phrases);
    part.back() = ' ';
    return part;
}

std::array<std::string, 8> make_parts(std::size_t length) {
    std::array<std::string, 8> parts;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        parts[n] = make_part(length, static_cast<unsigned>(n));
    }
    return parts;
}

void write_score(const fs::path& path, const std::array<std::string, 8>& parts) {
    const std::vector<std::uint8_t> mlo = ogt::score::write_mlo(parts);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(mlo.data()), static_cast<std::streamsize>(mlo.size()));
}

// Peak memory of whole runs on inputs that make large outputs, or none.
int memory(const fs::path& dir) {
    std::printf("peak memory of whole runs:\n");
    const auto report = [&](const char* what, const std::vector<std::string>& args,
                            const char* output, bool refused) {
        const ogt::bench::ChildRun run =
            ogt::bench::run_child(args, dir, {.quiet_stderr = true, .spawn = false});
        std::error_code ec;
        const auto input = fs::file_size(dir / args.back(), ec);
        const auto made = output == nullptr ? 0 : fs::file_size(dir / output, ec);
        std::printf("  %-34s input %9llu, output %10llu bytes: %7.1f MiB peak, %.2f s%s\n", what,
                    static_cast<unsigned long long>(input),
                    static_cast<unsigned long long>(ec ? 0 : made),
                    static_cast<double>(run.max_rss_kib) / 1024, run.seconds,
                    run.ok() == !refused ? "" : " (UNEXPECTED EXIT)");
        if (output != nullptr) {
            fs::remove(dir / output, ec);
        }
        return run.ok() == !refused;
    };
    bool ok = true;
    {
        std::array<std::string, 8> parts;
        for (std::size_t n = 0; n < parts.size(); ++n) {
            parts[n] = "l64 o" + std::to_string(2 + n % 5) + " ";
            while (parts[n].size() < (std::size_t{16} << 20) - 32) {
                parts[n] += "cdefgab>c<bagfed";
            }
        }
        write_score(dir / "NOTES.MLO", parts);
    }
    ok = report("ogt midi, 8 x 16 MiB of notes", {OGT_EXE, "-q", "midi", "-f", "NOTES.MLO"},
                "NOTES.MLO.mid", false) &&
         ok;
    fs::remove(dir / "NOTES.MLO");
    {
        std::array<std::string, 8> parts = make_parts(std::size_t{1} << 20);
        write_score(dir / "TUNE.MLO", parts);
    }
    ok = report("ogt roll, 8 x 1 MiB (refused)", {OGT_EXE, "-q", "roll", "-f", "TUNE.MLO"},
                "TUNE.MLO.svg", true) &&
         ok;
    {
        std::array<std::string, 8> parts = make_parts(std::size_t{32} << 10);
        write_score(dir / "LONG.MLO", parts);
    }
    ok = report("ogt roll, 8 x 32 KiB (47 minutes)", {OGT_EXE, "-q", "roll", "-f", "LONG.MLO"},
                "LONG.MLO.svg", false) &&
         ok;
    {
        std::array<std::string, 8> parts;
        parts[0] = "t4 l1 " + std::string(100'000, 'r');
        write_score(dir / "RESTS.MLO", parts);
    }
    ok = report("ogt roll, 100 KB of slow rests", {OGT_EXE, "-q", "roll", "-f", "RESTS.MLO"},
                nullptr, true) &&
         ok;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--write") {
        // The measured score alone (or one of parts of the length asked), to look at or to
        // time by other means.
        write_score(argv[2], make_parts(argc == 4 ? std::strtoull(argv[3], nullptr, 10)
                                                  : std::size_t{1} << 20));
        return fs::exists(argv[2]) ? 0 : 1;
    }
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const ogt::bench::ScratchDir scratch("midi-bench");
    const fs::path& dir = scratch.path();
    // First, while this process holds little: a forked child's peak counts what it holds.
    int result = memory(dir);
    {
        const std::vector<std::uint8_t> mlo = ogt::score::write_mlo(make_parts(1 << 20));
        std::ofstream(dir / "SCORE.MLO", std::ios::binary)
            .write(reinterpret_cast<const char*>(mlo.data()),
                   static_cast<std::streamsize>(mlo.size()));
    }
    std::vector<double> midi_times;
    std::vector<double> peltrans_times;
    for (int i = 0; i <= repetitions; ++i) {
        const double m =
            run_child({OGT_EXE, "-q", "midi", "-f", "-o", "SCORE.mid", "SCORE.MLO"}, dir);
        const double p = run_child({PELTRANS_EXE, "SCORE.MLO", "SCORE.TXT"}, dir);
        if (m < 0 || p < 0) {
            std::fprintf(stderr, "a run failed: ogt midi %.3f, PELTRANS %.3f\n", m, p);
            result = 1;
            break;
        }
        if (i > 0) { // the first pair warms the page cache
            midi_times.push_back(m);
            peltrans_times.push_back(p);
        }
    }
    if (result == 0) {
        const double m = ogt::bench::median(midi_times);
        const double p = ogt::bench::median(peltrans_times);
        std::printf("score:        8 parts of 1 MiB; MIDI file %llu bytes\n",
                    static_cast<unsigned long long>(fs::file_size(dir / "SCORE.mid")));
        std::printf("ogt midi:     median %.3f s (%d runs)\n", m, repetitions);
        std::printf("PELTRANS:     median %.3f s on the same MLO\n", p);
        std::printf("ratio:        %.2fx of PELTRANS (target <= 1.5x) %s\n", m / p,
                    m <= 1.5 * p ? "met" : "MISSED");

        std::printf("in-process reading and writing, time per MiB of part text:\n");
        for (const std::size_t length :
             {std::size_t{128} << 10, std::size_t{256} << 10, std::size_t{512} << 10,
              std::size_t{1} << 20, std::size_t{2} << 20}) {
            const auto parts = make_parts(length);
            std::array<std::string_view, 8> views;
            std::copy(parts.begin(), parts.end(), views.begin());
            std::vector<double> times;
            std::size_t bytes = 0;
            for (int i = 0; i < repetitions; ++i) {
                const auto start = Clock::now();
                std::vector<std::uint8_t> midi;
                ogt::VectorSink sink(midi);
                ogt::mml::Performance summary;
                ogt::mml::write_midi(views, sink, summary);
                bytes = midi.size();
                times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            }
            const double t = ogt::bench::median(times);
            std::printf("  8 x %5zu KiB: %.4f s, %.2f ms per MiB, MIDI %zu bytes\n", length >> 10,
                        t, t * 1000 / (8.0 * static_cast<double>(length) / (1 << 20)), bytes);
        }
    }
    return result;
}
