#pragma once
// The notes of MIDI files as python3-mido plays them, for the tests that compare what two
// files play: each note's pitch, start and end in seconds, and velocity class (the volume
// 1 to 15 of the music macro dialect).
#include "tests/mml/external.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ogt::test {

struct PlayedNote {
    int pitch = 0;
    double start = 0;
    double end = 0;
    int volume = 0;
};

inline constexpr const char* PLAYED_NOTES_SCRIPT = R"(import sys, mido
for path in sys.argv[1:]:
    print('file', path)
    now, sounding, lines = 0.0, {}, []
    for msg in mido.MidiFile(path):
        now += msg.time
        if msg.type == 'note_on' and msg.velocity > 0:
            sounding[(msg.channel, msg.note)] = (now, msg.velocity)
        elif msg.type in ('note_on', 'note_off') and (msg.channel, msg.note) in sounding:
            start, velocity = sounding.pop((msg.channel, msg.note))
            lines.append((msg.note, start, now, max(1, round(velocity * 15 / 127))))
    for n in sorted(lines):
        print('%d %.6f %.6f %d' % n)
)";

// The notes of each of `files` (names in `dir`), in order of pitch and start, by file name;
// mido must be there (have_mido()).
inline std::map<std::string, std::vector<PlayedNote>>
played_notes(const std::filesystem::path& dir, const std::vector<std::string>& files) {
    write_file(dir / "played_notes.py", std::string(PLAYED_NOTES_SCRIPT));
    std::vector<std::string> args{"played_notes.py"};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult r = run_tool(SYSTEM_PYTHON, args, in_dir(dir));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<std::string, std::vector<PlayedNote>> played;
    std::istringstream in(r.out);
    std::string word;
    std::vector<PlayedNote>* current = nullptr;
    while (in >> word) {
        if (word == "file") {
            in >> word;
            current = &played[std::filesystem::path(word).filename().string()];
            continue;
        }
        PlayedNote n;
        n.pitch = std::stoi(word);
        in >> n.start >> n.end >> n.volume;
        if (current != nullptr) {
            current->push_back(n);
        }
    }
    return played;
}

// Two files play the same notes: pitch and volume class alike, times within `seconds`.
inline void expect_same_notes(const std::vector<PlayedNote>& expected,
                              const std::vector<PlayedNote>& got, double seconds,
                              const std::string& name) {
    ASSERT_EQ(got.size(), expected.size()) << name;
    EXPECT_FALSE(expected.empty()) << name;
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_EQ(got[k].pitch, expected[k].pitch) << name << " " << k;
        EXPECT_NEAR(got[k].start, expected[k].start, seconds) << name << " " << k;
        EXPECT_NEAR(got[k].end, expected[k].end, seconds) << name << " " << k;
        EXPECT_EQ(got[k].volume, expected[k].volume) << name << " " << k;
    }
}

} // namespace ogt::test
