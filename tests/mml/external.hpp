#pragma once
// What the tests of the MIDI file and the roll hand to outside programs: the tunes they are
// tried on, and whether Debian's python3-mido, timidity with freepats and python3 are there.
#include "mml/macro_reader.hpp"
#include "samples/sample_data.hpp"
#include "tests/support/test_support.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ogt::test {

// Debian's own python3, which Debian's python3-mido installs for; the first python3 on the
// PATH may be another.
inline const char* const SYSTEM_PYTHON = "/usr/bin/python3";
// freepats' own configuration: timidity's stock one names a patch set that may be missing.
inline const char* const FREEPATS_CONFIG = "/etc/timidity/freepats.cfg";

inline bool python_has(const char* module) {
    if (!std::filesystem::exists(SYSTEM_PYTHON)) {
        return false;
    }
    TempDir dir;
    const RunResult r =
        run_tool(SYSTEM_PYTHON, {"-c", std::string("import ") + module}, in_dir(dir.path()));
    return r.exit_code == 0;
}
inline bool have_mido() {
    return python_has("mido");
}
inline bool have_python_xml() {
    return python_has("xml.etree.ElementTree");
}
inline bool have_timidity() {
    return std::filesystem::exists("/usr/bin/timidity") && std::filesystem::exists(FREEPATS_CONFIG);
}

// A score written by hand in the whole dialect: ties, triplets, dots, a tempo change in the
// middle, gates, volumes, comments, rests and both accidentals.
inline samples::ScoreParts hand_made_tune() {
    samples::ScoreParts p;
    const std::string phrase = "e.d16c d e e e4 d d d4 e g g4 e.d16c d e e e e d d e d c2 ";
    p[0] = "t108 v13 q7 o4 l8 /* melody, edited by hand */ " + phrase + phrase +
           "t84 c4&c8 r8 g12a12b12 >c2.< r4";
    p[1] = "v9 q5 o3 l4 " + std::string(8, ' ') +
           "c g e g c g e g d g f+ g c g e g c g e g c g e g d g b- g c1 c2 r2 c1";
    p[2] = "v11 o2 l2 c c g g c c g c c c g g c c g c c1&c1";
    p[7] = "v15 q2 l8 o5 " + std::string("c r c c r c r c ") + "c r c c r c r c c r c c r c r c";
    return p;
}

// A note sink that only counts.
struct CountingNotes final : mml::NoteSink {
    void note(const mml::NoteEvent&) override { ++count; }
    std::size_t count = 0;
};

inline std::vector<std::pair<std::string, samples::ScoreParts>> music_samples() {
    return {{"march", samples::first_tune()},
            {"waltz", samples::second_tune()},
            {"hand-made", hand_made_tune()}};
}

inline std::array<std::string_view, 8> views(const samples::ScoreParts& parts) {
    std::array<std::string_view, 8> v;
    for (std::size_t n = 0; n < 8; ++n) {
        v[n] = parts[n];
    }
    return v;
}

} // namespace ogt::test
