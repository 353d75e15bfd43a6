#pragma once
// Builds MLO scores for the tests: the length table, the parts and any trailing bytes.
#include "score/mlo.hpp"
#include "tests/support/test_support.hpp"

#include <array>
#include <string>

namespace ogt::test {

using PartTexts = std::array<std::string, score::PART_COUNT>;

// Length fields carry `unused_byte` in their byte 0, which must have no effect.
inline Bytes make_mlo(const PartTexts& parts, const std::string& trailer = "",
                      std::uint8_t unused_byte = 0) {
    Bytes out;
    for (const std::string& p : parts) {
        const std::size_t n = p.size();
        out.push_back(unused_byte);
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        out.push_back(static_cast<std::uint8_t>(n));
    }
    for (const std::string& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

inline std::string repeat(const std::string& s, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += s;
    }
    return out;
}

inline PartTexts texts_of(const score::MloScore& score) {
    PartTexts out;
    for (std::size_t n = 0; n < score::PART_COUNT; ++n) {
        out[n] = std::string(score.part_texts[n]);
    }
    return out;
}

// A score whose part texts view `parts`, which must outlive it.
inline score::MloScore score_of(const PartTexts& parts) {
    score::MloScore score;
    for (std::size_t n = 0; n < score::PART_COUNT; ++n) {
        score.part_texts[n] = parts[n];
    }
    return score;
}

} // namespace ogt::test
