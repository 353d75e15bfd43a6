#pragma once
// The formats have no signatures, so a file is recognised by consistency checks: every offset
// and size inside the file, names that pass the format's rules, lengths that add up, a packed
// stream that decodes without a damaged reference to plausible contents. Each check that
// holds adds to the evidence; a candidate is only as sure as its checks allow.
#include "ogt/archive.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ogt::cli {

enum class Confidence { low, medium, high };
std::string_view confidence_name(Confidence c);

struct Candidate {
    Format format;
    Confidence confidence;
    std::string evidence;
};

// Every format the bytes can be read as, most plausible first. A file counts as recognised
// when the first candidate is of medium or high confidence; low candidates are only "possible".
// A sample of a long file is judged on what it holds: its directory, its first bytes, and the
// packed stream's first bytes decoded.
std::vector<Candidate> detect(const Sample& bytes);

// One format's checks alone; nullopt when the bytes cannot be read as it at all.
std::optional<Candidate> check_format(Format format, const Sample& bytes);

// The share of bytes that a music macro text, a score text or a name plausibly holds, for a
// stream of `size` bytes that is read a block at a time: judged, as detection judges a span of
// that size, on 64 windows spread over a long one, so that the count costs little beside the
// decoding.
class TextTally {
public:
    explicit TextTally(std::uint64_t size);
    // The next bytes of the stream.
    void add(std::span<const std::uint8_t> bytes);
    double share() const;

private:
    std::uint64_t size_;
    std::uint64_t position_ = 0;
    std::uint64_t text_ = 0;
    std::uint64_t seen_ = 0;
};

// The LZSS checks on a stream already decoded: `decoded_head` holds the first bytes (all of
// them when it is as long as `decoded_size`), `packed_text` the share of text bytes of the
// packed stream itself.
std::optional<Candidate> check_lzss_decoded(std::uint64_t packed_size, double packed_text,
                                            std::span<const std::uint8_t> decoded_head,
                                            std::uint64_t decoded_size, bool damaged);

bool recognised(const std::vector<Candidate>& candidates);

} // namespace ogt::cli
