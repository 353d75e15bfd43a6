// Packs arbitrary bytes with ORMPAK's encoder and decodes them again: the decoder must give
// back exactly the input, taking the whole packed stream. The first byte says how often the
// rest is repeated, so that inputs also reach far past the 4096-byte window.
#include "fuzz/lzss/round_trip_check.hpp"
#include "lzss/lzss_encoder.hpp"

#include <algorithm>

using namespace ogt;

namespace {

constexpr std::size_t MAX_INPUT_BYTES = 200000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned copies = 1U + (data[0] & 0x7FU) * (data[0] >> 7 ? 64U : 1U);
    std::vector<std::uint8_t> input;
    for (unsigned i = 0; i < copies && input.size() < MAX_INPUT_BYTES; ++i) {
        input.insert(input.end(), data + 1, data + size);
    }
    input.resize(std::min(input.size(), MAX_INPUT_BYTES));

    fuzz::check_round_trip(input, lzss::packer_options());
    return 0;
}
