#pragma once
// A small score for the converter's tests, and a console that keeps the lines written to it.
#include "platform/platform.hpp"
#include "score/score_text.hpp"
#include "tests/score/mlo_fixture.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace ogt::test {

class RecordingConsole final : public platform::ConsoleLineWriter {
public:
    void write_line(std::string_view text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
};

inline const PartTexts SAMPLE_PARTS = {"t120 l8 cdefgab", "", "  o4 r4  ", "", "", "", "", "v15"};

// What PELTRANS writes for SAMPLE_PARTS.
inline std::string sample_score_text() {
    return score::build_score_text(score_of(SAMPLE_PARTS));
}

} // namespace ogt::test
