#pragma once
// Detection as the tests look at it: every candidate in one line each, and the first candidate
// expected of a file.
#include "ogt/detect.hpp"
#include "tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ogt::test {

using cli::Confidence;
using cli::Format;

inline std::string describe(const std::vector<ogt::cli::Candidate>& found) {
    std::string s;
    for (const auto& c : found) {
        s += std::string(ogt::cli::format_key(c.format)) + " (" +
             std::string(ogt::cli::confidence_name(c.confidence)) + "): " + c.evidence + "\n";
    }
    return s;
}

// The first candidate is `format` with at least `least`; nullopt: nothing is recognised.
inline void expect_detected(const Bytes& bytes, std::optional<Format> format,
                            Confidence least = Confidence::high) {
    const auto found = ogt::cli::detect(bytes);
    if (!format) {
        EXPECT_FALSE(ogt::cli::recognised(found)) << describe(found);
        return;
    }
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front().format, *format) << describe(found);
    EXPECT_GE(found.front().confidence, least) << describe(found);
}

} // namespace ogt::test
