#pragma once
// The check both round-trip targets make: the packed stream is never longer than one flag byte
// per eight literals on top of the input, and decoding it takes the whole stream and gives back
// exactly the input. A failed check aborts, which the fuzzer reports.
#include "common/byte_stream.hpp"
#include "lzss/lzss.hpp"
#include "lzss/lzss_encoder.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

namespace ogt::fuzz {

inline void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

inline void check_round_trip(std::span<const std::uint8_t> input,
                             const lzss::LzssEncodeOptions& options) {
    const std::vector<std::uint8_t> packed = lzss::lzss_encode(input, options);
    check(packed.size() <= input.size() + (input.size() + 7) / 8);

    std::vector<std::uint8_t> decoded;
    VectorSink sink(decoded);
    MemorySource source(packed);
    const lzss::LzssResult r =
        lzss::lzss_decode(source, static_cast<std::uint32_t>(packed.size()), sink);
    check(r.outcome == lzss::LzssOutcome::ok);
    check(r.produced == input.size());
    check(source.position() == packed.size());
    check(decoded.size() == input.size() &&
          std::equal(decoded.begin(), decoded.end(), input.begin()));
}

} // namespace ogt::fuzz
