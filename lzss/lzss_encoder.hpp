#pragma once
// Packs bytes into the stream that lzss_decode reads, references written with the absolute ring
// positions the decoder expects. The optimal mode gives the smallest stream the format allows:
// the exact longest match at every position (the initial zero ring and references that repeat
// their own output included), then the cheapest choice of literals and references over the whole
// input. The greedy and lazy modes use bounded hash chains: quicker, less tight.
#include "common/byte_stream.hpp"
#include "common/worker_pool.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace ogt::lzss {

// Passes bytes on until the packed stream would reach 4 GiB, which its 32-bit packed size
// (all that marks the stream's end) cannot count; then refuses them and remembers why.
class PackedSizeCap final : public ByteSink {
public:
    explicit PackedSizeCap(ByteSink& inner) : inner_(inner) {}
    bool write(const std::uint8_t* src, std::size_t n) override {
        if (n > 0xFFFFFFFFU - written_) {
            overflowed_ = true;
            return false;
        }
        written_ += n;
        return inner_.write(src, n);
    }
    bool overflowed() const { return overflowed_; }

private:
    ByteSink& inner_;
    std::uint64_t written_ = 0;
    bool overflowed_ = false;
};

struct LzssEncodeOptions {
    unsigned max_chain = 256; // greedy and lazy: candidates tried per position
    bool lazy = true;         // defer a match when the next position has a longer one
    // The smallest possible stream; `lazy` and `max_chain` are then unused.
    bool optimal = false;
    // Optimal mode: threads that find the matches, 0 for as many as the pool has. The stream is
    // the same for every count.
    unsigned threads = 0;
    // Optimal mode: the threads beyond the caller's own (up to threads - 1) are taken from it
    // as they are free, at the start and as the input goes on, and given back at the end; the
    // caller's thread is its own. Without a pool, the caller's thread alone finds them.
    WorkerPool* pool = nullptr;
};

// The settings the packers (ORMPAK, ogt pack) use: the smallest stream.
inline LzssEncodeOptions packer_options() {
    LzssEncodeOptions options;
    options.optimal = true;
    return options;
}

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
