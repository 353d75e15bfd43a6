// Packs arbitrary bytes and decodes them again: the decoder must give back exactly the input,
// taking the whole packed stream, and the packed stream is never longer than one flag byte per
// eight literals on top of the input. The first byte picks the encoder's options, so greedy,
// lazy and optimal parsing and short and long chains are all exercised.
#include "unpak/lzss.hpp"
#include "unpak/lzss_encoder.hpp"

#include <algorithm>
#include <cstdlib>

using namespace ogt;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    unpak::LzssEncodeOptions options;
    options.lazy = (data[0] & 1U) != 0;
    options.optimal = (data[0] & 2U) != 0;
    options.max_chain = 1U + (data[0] >> 2) * 8U;
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    const std::vector<std::uint8_t> packed = unpak::lzss_encode(input, options);
    check(packed.size() <= input.size() + (input.size() + 7) / 8);

    std::vector<std::uint8_t> decoded;
    VectorSink sink(decoded);
    MemorySource source(packed);
    const unpak::LzssResult r =
        unpak::lzss_decode(source, static_cast<std::uint32_t>(packed.size()), sink);
    check(r.outcome == unpak::LzssOutcome::ok);
    check(r.produced == input.size());
    check(source.position() == packed.size());
    check(decoded.size() == input.size() &&
          std::equal(decoded.begin(), decoded.end(), input.begin()));
    return 0;
}
