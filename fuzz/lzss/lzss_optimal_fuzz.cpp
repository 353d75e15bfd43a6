// Packs arbitrary bytes with the optimal encoder: the packed stream must be exactly as small as
// the slow exact optimum (the decoder's ring replayed for every source index, every length
// weighed) and decode back to the input. The first byte says how often the rest is repeated, so
// that inputs also reach past the 4096-byte window; inputs are kept small for the slow optimum.
#include "fuzz/lzss/round_trip_check.hpp"
#include "tests/lzss/exact_optimum.hpp"

#include <algorithm>

using namespace ogt;

namespace {

constexpr std::size_t MAX_INPUT_BYTES = 9000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned copies = 1U + (data[0] & 0x0FU);
    std::vector<std::uint8_t> input;
    for (unsigned i = 0; i < copies && input.size() < MAX_INPUT_BYTES; ++i) {
        input.insert(input.end(), data + 1, data + size);
    }
    input.resize(std::min(input.size(), MAX_INPUT_BYTES));

    lzss::LzssEncodeOptions options;
    options.optimal = true;
    options.threads = 1U + (data[0] >> 4);
    static WorkerPool pool(16);
    options.pool = &pool;
    fuzz::check_round_trip(input, options);
    fuzz::check(lzss::lzss_encode(input, options).size() == test::exact_optimum_size(input));
    return 0;
}
