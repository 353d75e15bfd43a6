#pragma once
// Generated inputs of the unpak benchmarks, the same bytes on every run.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ogt::bench {

// Prose-like text: words of a mid-sized vocabulary, made of syllables, in sentences and lines.
std::vector<std::uint8_t> make_text(std::size_t n);

// Music macro text as the game's tunes hold it: eight part lines per section ("A" to "H"),
// tempo, octave, length, volume and tone commands, notes with lengths, ties and octave steps,
// loops, and phrases that come back, now and then transposed or with other lengths.
std::vector<std::uint8_t> make_mml(std::size_t n);

} // namespace ogt::bench
