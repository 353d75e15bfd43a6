// Packs arbitrary bytes with ORMPAK's encoder and decodes them again: the decoder must give
// back exactly the input, taking the whole packed stream. The first byte says how often the
// rest is repeated, so that inputs also cross the encoder's 64 KiB parse blocks.
#include "unpak/lzss.hpp"
#include "unpak/lzss_encoder.hpp"
#include "unpak/pak_command.hpp"

#include <algorithm>
#include <cstdlib>

using namespace ogt;

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

constexpr std::size_t MAX_INPUT = 200000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const unsigned copies = 1U + (data[0] & 0x7FU) * (data[0] >> 7 ? 64U : 1U);
    std::vector<std::uint8_t> input;
    for (unsigned i = 0; i < copies && input.size() < MAX_INPUT; ++i) {
        input.insert(input.end(), data + 1, data + size);
    }
    input.resize(std::min(input.size(), MAX_INPUT));

    const std::vector<std::uint8_t> packed = unpak::lzss_encode(input, unpak::pak_options());
    check(packed.size() <= input.size() + (input.size() + 7) / 8);

    std::vector<std::uint8_t> decoded;
    VectorSink sink(decoded);
    MemorySource source(packed);
    const unpak::LzssResult r =
        unpak::lzss_decode(source, static_cast<std::uint32_t>(packed.size()), sink);
    check(r.outcome == unpak::LzssOutcome::ok);
    check(r.produced == input.size());
    check(source.position() == packed.size());
    check(decoded == input);
    return 0;
}
