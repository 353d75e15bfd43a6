#pragma once
// Damaged-input sweeps: a tool is run on every prefix of a valid sample and on seeded random
// byte flips of it, each time in a fresh directory and under a timeout. The caller checks
// what a single run must satisfy.
#include "tests/support/test_support.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <regex>

namespace ogt::test {

struct SweepRun {
    const Bytes& input; // the damaged input given to the tool
    const RunResult& result;
    const TempDir& dir; // the run's directory: in/ holds the input, out/ is the cwd
};

// Every damaged variant of `sample`: all its proper prefixes, then `flips` variants with one
// to three bytes set to random values (seeded, so each run of the test sees the same inputs).
inline std::vector<Bytes> damaged_variants(const Bytes& sample, std::size_t flips,
                                           std::uint32_t seed) {
    std::vector<Bytes> out;
    for (std::size_t n = 0; n < sample.size(); ++n) {
        out.emplace_back(sample.begin(), sample.begin() + static_cast<long>(n));
    }
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < flips && !sample.empty(); ++i) {
        Bytes b = sample;
        const int count = 1 + static_cast<int>(rng() % 3);
        for (int k = 0; k < count; ++k) {
            b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
        }
        out.push_back(std::move(b));
    }
    return out;
}

// Runs `exe` on each variant, saved as in/<input_name>; `args_for` gives the arguments (the
// cwd is out/). `check` asserts what the run must satisfy; the sweep stops at the first
// variant that fails it, reporting the variant's number.
inline void sweep(const std::filesystem::path& exe, const std::vector<Bytes>& variants,
                  const std::string& input_name,
                  const std::function<std::vector<std::string>(const TempDir&)>& args_for,
                  const std::function<void(const SweepRun&)>& check) {
    for (std::size_t v = 0; v < variants.size(); ++v) {
        TempDir dir;
        std::filesystem::create_directory(dir / "in");
        std::filesystem::create_directory(dir / "out");
        write_file(dir / "in" / input_name, variants[v]);
        RunOptions opt = in_dir(dir / "out");
        opt.timeout_seconds = 20;
        const RunResult r = run_tool(exe, args_for(dir), opt);
        ASSERT_FALSE(r.timed_out) << "variant " << v;
        ASSERT_NE(r.exit_code, -1) << "variant " << v << " died";
        // Nothing may appear beside in/ and out/.
        ASSERT_EQ(list_dir(dir.path()), (std::vector<std::string>{"in", "out"})) << "variant " << v;
        SCOPED_TRACE("variant " + std::to_string(v) + " of " + std::to_string(variants.size()) +
                     ", output:\n" + r.out);
        check(SweepRun{variants[v], r, dir});
        if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
            return;
        }
    }
}

} // namespace ogt::test
