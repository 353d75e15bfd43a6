#pragma once
// The quick encoders: greedy or lazy parsing over hash chains of bounded length. They pack
// less tightly than the optimal encoder and serve where speed matters more than size.
#include "lzss/lzss_encoder.hpp"

namespace ogt::lzss {

LzssEncodeResult chain_encode(ByteSource& input, ByteSink& output,
                              const LzssEncodeOptions& options);

} // namespace ogt::lzss
