// Packs arbitrary bytes and decodes them again: the decoder must give back exactly the input,
// taking the whole packed stream, and the packed stream is never longer than one flag byte per
// eight literals on top of the input. The first byte picks the encoder's options, so greedy,
// lazy and optimal parsing and short and long chains are all exercised.
#include "fuzz/lzss/round_trip_check.hpp"

using namespace ogt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    lzss::LzssEncodeOptions options;
    options.lazy = (data[0] & 1U) != 0;
    options.optimal = (data[0] & 2U) != 0;
    options.max_chain = 1U + (data[0] >> 2) * 8U;
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    fuzz::check_round_trip(input, options);
    return 0;
}
