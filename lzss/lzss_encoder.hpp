#pragma once
// Packs bytes into the stream that lzss_decode reads: hash chains over the last 4096 bytes (the
// initial zero ring included) and greedy, lazy or optimal parsing, references written with the
// absolute ring positions the decoder expects.
#include "common/byte_stream.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace ogt::lzss {

struct LzssEncodeOptions {
    unsigned max_chain = 256; // candidates tried per position; more packs tighter, slower
    bool lazy = true;         // defer a match when the next position has a longer one
    // Choose literals and references for the fewest packed bytes over each block, from the
    // longest match of every position; `lazy` is then unused.
    bool optimal = false;
};

enum class LzssEncodeOutcome { ok, read_failed, write_failed };

struct LzssEncodeResult {
    std::uint64_t consumed = 0; // input bytes packed
    std::uint64_t produced = 0; // packed bytes written
    LzssEncodeOutcome outcome = LzssEncodeOutcome::ok;
};

// Packs everything `input` delivers into `output`; neither stream is closed.
LzssEncodeResult lzss_encode(ByteSource& input, ByteSink& output,
                             const LzssEncodeOptions& options = {});

std::vector<std::uint8_t> lzss_encode(std::span<const std::uint8_t> data,
                                      const LzssEncodeOptions& options = {});

} // namespace ogt::lzss
