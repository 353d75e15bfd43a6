// A MIDI file of 1 MiB written by our own generator (eight tracks of melody, chords and bass,
// some notes off the grid, tempo changes), imported by the real `ogt import` and the score
// it writes turned back into MIDI by the real `ogt midi`, whole processes alternating, with
// their peak memory; then the reading and the import in-process from 256 KiB to 4 MiB, the
// time per MiB at each size to show that the work grows linearly; then files of many groups:
// 32768 and 65535 tracks of one note each, plain and with --merge; 65535 tracks of a note on
// each of 16 channels (9 MB); and a note file of 120 MiB (those channels with 19 notes each),
// time and peak memory; and 16 MiB of melodies whose every note finds a part, peak memory.
// `import_bench --write FILE [BYTES]`, `--write-melodies FILE [BYTES]` and `--write-groups
// FILE NOTES [TRACKS CHANNELS STAGGER]` write the tune, the melodies or a file of many groups
// alone. Data lives under the temporary directory and is removed afterwards.
#include "mml/importer.hpp"
#include "mml/midi_reader.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// A negative `seconds` marks a run that failed, so callers test it before using either figure.
// `peak_kib` holds ru_maxrss, which Linux gives in KiB.
struct Run {
    double seconds = -1;
    long peak_kib = 0;
};

// Takes `args` by value because execv wants writable char pointers, which point into these
// strings; they must not change once collected. args[0] has to be a path, since execv does not
// search PATH, and a relative one would be resolved after the chdir.
Run run_child(std::vector<std::string> args, const fs::path& cwd) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    std::fflush(stdout); // or the child would print what is buffered once more
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only the child changes directory, so file names in `args` are relative to `cwd` while
        // the parent stays where it is. Failures leave through _exit, which skips the exit
        // handlers and stream buffers copied from the parent.
        if (::chdir(cwd.c_str()) != 0) {
            ::_exit(127);
        }
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // wait4 fills in the usage of this one child. getrusage with RUSAGE_CHILDREN would give the
    // largest peak of all children so far and hide a smaller later run.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    r.peak_kib = usage.ru_maxrss;
    // Death by a signal counts as failure just like a non-zero exit status, including the 127 used
    // above when the program could not be started.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        r.seconds = -1;
    }
    return r;
}

// Appends `v` as a MIDI variable-length quantity: seven bits a byte, highest group first, the top
// bit set on all but the last byte. 480 splits into 0x60 and 0x03 and is written as 83 60.
void vlq(Bytes& b, std::uint32_t v) {
    // Five groups of seven bits are enough for any 32-bit value.
    std::uint8_t groups[5];
    int n = 0;
    // The body runs at least once, so a delta of zero still gives its one byte 00.
    do {
        groups[n++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n-- > 0) {
        b.push_back(static_cast<std::uint8_t>(groups[n] | (n > 0 ? 0x80 : 0)));
    }
}

// A track chunk of `body` at the end of the file `f`.
void add_track(Bytes& f, const Bytes& body) {
    f.insert(f.end(),
             {'M', 'T', 'r', 'k', static_cast<std::uint8_t>(body.size() >> 24),
              static_cast<std::uint8_t>(body.size() >> 16),
              static_cast<std::uint8_t>(body.size() >> 8), static_cast<std::uint8_t>(body.size())});
    f.insert(f.end(), body.begin(), body.end());
}

// A tune as a sequencer would save it: 480 ticks a quarter, a tempo track, then seven tracks
// on channels 1 to 7 under running status: a melody in eighths and sixteenths with triplets,
// chords of three, a bass line; one note in eight a few ticks off the grid.
Bytes make_bars(std::uint32_t bars) {
    constexpr int TRACKS = 8;
    std::vector<Bytes> bodies(TRACKS);
    unsigned x = 12345;
    const auto rnd = [&x](unsigned n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    struct Ev {
        std::uint32_t tick;
        std::uint8_t pitch;
        std::uint8_t velocity;
    };
    std::vector<std::vector<Ev>> events(TRACKS);
    std::uint32_t bar = 0;
    for (; bar < bars; ++bar) {
        const std::uint32_t at = bar * 1920;
        for (int t = 1; t < TRACKS; ++t) {
            std::vector<Ev>& ev = events[static_cast<std::size_t>(t)];
            const auto note = [&](std::uint32_t s, std::uint32_t len, int pitch) {
                const auto wobble = rnd(8) == 0 ? rnd(9) : 0;
                const auto velocity = static_cast<std::uint8_t>(60 + rnd(60));
                ev.push_back({s + wobble, static_cast<std::uint8_t>(pitch), velocity});
                ev.push_back({s + len, static_cast<std::uint8_t>(pitch), 0});
            };
            const int base = 36 + 6 * t;
            if (t % 3 == 1) {
                // a melody: eighths, sixteenths or a triplet of eighths per beat
                for (std::uint32_t beat = 0; beat < 4; ++beat) {
                    const unsigned kind = rnd(3);
                    const std::uint32_t n = kind == 0 ? 2 : kind == 1 ? 4 : 3;
                    for (std::uint32_t k = 0; k < n; ++k) {
                        note(at + beat * 480 + k * 480 / n, 480 / n,
                             base + static_cast<int>(rnd(12)));
                    }
                }
            } else if (t % 3 == 2) {
                // chords of three, a half note each
                for (std::uint32_t half = 0; half < 2; ++half) {
                    const int root = base + static_cast<int>(rnd(7));
                    for (const int step : {0, 4, 7}) {
                        note(at + half * 960, 960, root + step);
                    }
                }
            } else {
                // a bass line in quarters
                for (std::uint32_t beat = 0; beat < 4; ++beat) {
                    note(at + beat * 480, 480, base - 12 + static_cast<int>(rnd(12)));
                }
            }
        }
    }
    Bytes f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, TRACKS, 0x01, 0xE0};
    for (int t = 0; t < TRACKS; ++t) {
        Bytes body;
        std::uint32_t now = 0;
        if (t == 0) {
            for (std::uint32_t b = 0; b < bar; b += 16) {
                vlq(body, b * 1920 - now);
                now = b * 1920;
                const std::uint32_t us = 60'000'000 / (100 + (b / 16) % 5 * 10);
                body.insert(body.end(),
                            {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16),
                             static_cast<std::uint8_t>(us >> 8), static_cast<std::uint8_t>(us)});
            }
        } else {
            std::vector<Ev>& ev = events[static_cast<std::size_t>(t)];
            std::stable_sort(ev.begin(), ev.end(), [](const Ev& a, const Ev& b) {
                return a.tick != b.tick ? a.tick < b.tick : a.velocity < b.velocity;
            });
            body.push_back(0);
            body.push_back(static_cast<std::uint8_t>(0x90 | (t - 1)));
            body.push_back(ev.front().pitch);
            body.push_back(ev.front().velocity);
            now = ev.front().tick;
            for (std::size_t i = 1; i < ev.size(); ++i) {
                vlq(body, ev[i].tick - now);
                now = ev[i].tick;
                body.push_back(ev[i].pitch);
                body.push_back(ev[i].velocity);
            }
        }
        vlq(body, bar * 1920 - std::min(now, bar * 1920));
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        add_track(f, body);
    }
    return f;
}

// A file of `target` bytes or a little more: as many bars as take that many bytes.
Bytes make_midi(std::size_t target) {
    // Also the smallest tune returned, however small `target` is.
    std::uint32_t bars = 64;
    Bytes f = make_bars(bars);
    while (f.size() < target) {
        // Scales the bar count by the shortfall in size. The file is still too short here, so the
        // factor exceeds 1 and the added bar makes each round strictly longer, which ends the
        // loop.
        bars = static_cast<std::uint32_t>(static_cast<double>(bars) * static_cast<double>(target) /
                                          static_cast<double>(f.size())) +
               1;
        f = make_bars(bars);
    }
    return f;
}

// `tracks` tracks (format 1, 96 ticks a quarter) with `notes` notes on each of `channels`
// channels, a channel's notes one after the other, a quarter note each (the drum channel too),
// under running status; the pitch moves from note to note, track to track. Each track starts
// `stagger` ticks after the one before.
Bytes make_groups(std::uint32_t tracks, std::uint8_t channels, std::uint32_t notes,
                  std::uint32_t stagger) {
    Bytes f{'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            0,
            1,
            static_cast<std::uint8_t>(tracks >> 8),
            static_cast<std::uint8_t>(tracks),
            0,
            96};
    for (std::uint32_t t = 0; t < tracks; ++t) {
        Bytes body;
        for (std::uint8_t c = 0; c < channels; ++c) {
            for (std::uint32_t k = 0; k < notes; ++k) {
                const auto pitch = static_cast<std::uint8_t>(36 + (t * 7 + c * 5 + k * 3) % 60);
                vlq(body, body.empty() ? t * stagger : 0);
                if (k == 0) {
                    body.push_back(static_cast<std::uint8_t>(0x90 | c));
                }
                body.insert(body.end(), {pitch, 100, 96, pitch, 0});
            }
        }
        body.insert(body.end(), {0, 0xFF, 0x2F, 0});
        add_track(f, body);
    }
    return f;
}

// Eight tracks of a melody each, on channels 1 to 8, a note at a time (eighths at 96 ticks a
// quarter) under running status: six bytes a note, every one of which finds a part. A file of
// `target` bytes or a little more.
Bytes make_melodies(std::size_t target) {
    constexpr std::uint8_t TRACKS = 8;
    const std::size_t notes = target / 6 / TRACKS + 1;
    Bytes f{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, TRACKS, 0, 96};
    for (std::uint8_t t = 0; t < TRACKS; ++t) {
        Bytes body{0, static_cast<std::uint8_t>(0x90 | t)};
        body.reserve(notes * 6 + 8);
        for (std::size_t k = 0; k < notes; ++k) {
            const auto pitch = static_cast<std::uint8_t>(48 + t * 4 + (k * 7) % 24);
            if (k != 0) {
                body.push_back(0);
            }
            body.insert(body.end(), {pitch, static_cast<std::uint8_t>(60 + k % 60), 48, pitch, 0});
        }
        body.insert(body.end(), {0, 0xFF, 0x2F, 0});
        add_track(f, body);
    }
    return f;
}

double median(std::vector<double> v);

// Files of many groups, timed first while this process is small: a forked child's peak
// memory counts what its parent holds at the fork.
void many_groups(const fs::path& dir) {
    const auto write = [&](const char* name, const Bytes& file) {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        return file.size();
    };
    const auto best = [&](std::vector<std::string> args) {
        Run r;
        std::vector<double> times;
        for (int i = 0; i < 3; ++i) {
            const Run one = run_child(args, dir);
            times.push_back(one.seconds);
            r.peak_kib = std::max(r.peak_kib, one.peak_kib);
        }
        r.seconds = median(times);
        return r;
    };
    std::printf("many groups, plain and with --merge (median of 3); one-note tracks 12 ticks "
                "apart, 8 sounding at once:\n");
    for (const std::uint32_t tracks : {32768U, 65535U}) {
        const std::size_t size = write("TRACKS.mid", make_groups(tracks, 1, 1, 12));
        const Run plain = best({OGT_EXE, "-q", "import", "-f", "TRACKS.mid"});
        const Run merge = best({OGT_EXE, "-q", "import", "-f", "--merge", "TRACKS.mid"});
        std::printf("  %5u one-note tracks (%zu bytes): %.3f s, --merge %.3f s (%.1fx); peak "
                    "%ld KiB, --merge %ld KiB\n",
                    tracks, size, plain.seconds, merge.seconds, merge.seconds / plain.seconds,
                    plain.peak_kib, merge.peak_kib);
    }
    for (const std::uint32_t notes : {1U, 19U}) {
        const std::size_t size = write("GROUPS.mid", make_groups(65535, 16, notes, 0));
        const Run r = best({OGT_EXE, "-q", "import", "-f", "GROUPS.mid"});
        std::printf("  65535 tracks x 16 channels x %2u notes (%.1f MiB): %.2f s, peak %ld "
                    "KiB (%.2fx the input)\n",
                    notes, static_cast<double>(size) / (1 << 20), r.seconds, r.peak_kib,
                    static_cast<double>(r.peak_kib) * 1024 / static_cast<double>(size));
    }
}

// Sorts its own copy. `v` must not be empty; for an even count it gives the upper of the two
// middle values, so the third fastest of four.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 7) && std::string(argv[1]) == "--write-groups") {
        // 65535 tracks x 16 channels of NOTES notes each, as timed below, or TRACKS x
        // CHANNELS, each track STAGGER ticks after the last.
        const auto arg = [&](int i, unsigned long otherwise) {
            return static_cast<std::uint32_t>(argc == 7 ? std::strtoul(argv[i], nullptr, 10)
                                                        : otherwise);
        };
        const Bytes file =
            make_groups(arg(4, 65535), static_cast<std::uint8_t>(arg(5, 16)),
                        static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), arg(6, 0));
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
        return out ? 0 : 1;
    }
    if ((argc == 3 || argc == 4) &&
        (std::string(argv[1]) == "--write" || std::string(argv[1]) == "--write-melodies")) {
        // The measured file alone (or one of the size asked), or the file of melodies whose
        // every note finds a part, to look at or to time by other means.
        const std::size_t length =
            argc == 4 ? std::strtoull(argv[3], nullptr, 10) : std::size_t{1} << 20;
        const Bytes song =
            std::string(argv[1]) == "--write" ? make_midi(length) : make_melodies(length);
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(song.data()),
                  static_cast<std::streamsize>(song.size()));
        return out ? 0 : 1;
    }
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string tmpl = (fs::temp_directory_path() / "import-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = tmpl;
    int result = 0;
    many_groups(dir);
    const Bytes song = make_midi(std::size_t{1} << 20);
    std::ofstream(dir / "SONG.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(song.data()),
               static_cast<std::streamsize>(song.size()));
    std::vector<double> import_times;
    std::vector<double> midi_times;
    long import_peak = 0;
    long midi_peak = 0;
    for (int i = 0; i <= repetitions; ++i) {
        const Run im = run_child({OGT_EXE, "-q", "import", "-f", "SONG.mid"}, dir);
        const Run mi = run_child({OGT_EXE, "-q", "midi", "-f", "-o", "BACK.mid", "SONG.txt"}, dir);
        if (im.seconds < 0 || mi.seconds < 0) {
            std::fprintf(stderr, "a run failed: ogt import %.3f, ogt midi %.3f\n", im.seconds,
                         mi.seconds);
            result = 1;
            break;
        }
        if (i > 0) { // the first pair warms the page cache
            import_times.push_back(im.seconds);
            midi_times.push_back(mi.seconds);
            import_peak = std::max(import_peak, im.peak_kib);
            midi_peak = std::max(midi_peak, mi.peak_kib);
        }
    }
    if (result == 0) {
        const double im = median(import_times);
        const double mi = median(midi_times);
        std::printf("MIDI file:    %zu bytes; score text %llu bytes; MIDI back %llu bytes\n",
                    song.size(), static_cast<unsigned long long>(fs::file_size(dir / "SONG.txt")),
                    static_cast<unsigned long long>(fs::file_size(dir / "BACK.mid")));
        std::printf("ogt import:   median %.3f s (%d runs), peak %ld KiB\n", im, repetitions,
                    import_peak);
        std::printf("ogt midi:     median %.3f s writing it back, peak %ld KiB\n", mi, midi_peak);
        std::printf("ratio:        %.2fx of ogt midi (target <= 1x) %s\n", im / mi,
                    im <= mi ? "met" : "MISSED");

        std::printf("peak memory of ogt import by input size:\n");
        for (const std::size_t length :
             {std::size_t{256} << 10, std::size_t{1} << 20, std::size_t{4} << 20}) {
            const Bytes file = make_midi(length);
            std::ofstream(dir / "SIZE.mid", std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()),
                       static_cast<std::streamsize>(file.size()));
            const Run r = run_child({OGT_EXE, "-q", "import", "-f", "SIZE.mid"}, dir);
            std::printf("  %5zu KiB: peak %ld KiB (%.1fx the input), %.3f s\n", file.size() >> 10,
                        r.peak_kib,
                        static_cast<double>(r.peak_kib) * 1024 / static_cast<double>(file.size()),
                        r.seconds);
        }
        {
            const Bytes file = make_melodies(std::size_t{16} << 20);
            std::ofstream(dir / "MELODIES.mid", std::ios::binary)
                .write(reinterpret_cast<const char*>(file.data()),
                       static_cast<std::streamsize>(file.size()));
            const Run r = run_child({OGT_EXE, "-q", "import", "-f", "MELODIES.mid"}, dir);
            std::printf("  %5zu KiB of melodies, every note in a part: peak %ld KiB (%.1fx), "
                        "%.3f s\n",
                        file.size() >> 10, r.peak_kib,
                        static_cast<double>(r.peak_kib) * 1024 / static_cast<double>(file.size()),
                        r.seconds);
        }
        std::printf("in-process reading and import, time per MiB of MIDI file:\n");
        for (const std::size_t length :
             {std::size_t{256} << 10, std::size_t{512} << 10, std::size_t{1} << 20,
              std::size_t{2} << 20, std::size_t{4} << 20}) {
            const Bytes file = make_midi(length);
            std::vector<double> times;
            std::size_t text = 0;
            for (int i = 0; i < repetitions; ++i) {
                const auto start = Clock::now();
                const auto reading = ogt::mml::read_midi(file);
                const auto imported = ogt::mml::import_midi(
                    std::get<ogt::mml::MidiReading>(reading), ogt::mml::ImportOptions{});
                times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                text = 0;
                for (const std::string& p : std::get<ogt::mml::Imported>(imported).parts) {
                    text += p.size();
                }
            }
            const double t = median(times);
            std::printf("  %5zu KiB: %.4f s, %.2f ms per MiB, part text %zu bytes\n",
                        file.size() >> 10, t,
                        t * 1000 / (static_cast<double>(file.size()) / (1 << 20)), text);
        }
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return result;
}
