#pragma once
// A MIDI file into a score, as ogt import and ogt mlo take it in: the reading, the import,
// the report of what was rounded, left out or merged, and the score written as a score text or
// as an MLO score.
#include "ogt/command_files.hpp"
#include "ogt/context.hpp"

#include "mml/importer.hpp"

#include <cstdint>
#include <string>

namespace ogt::cli {

// The largest MIDI file taken: the eight parts of a score hold no more text than this, and a
// note of a file takes more bytes than a note of the text. Larger files are refused unread.
inline constexpr std::uint64_t MAX_MIDI_BYTES = std::uint64_t{mml::PART_COUNT} << 24;

struct ImportSettings {
    mml::ImportOptions import;
    bool mlo = false;  // write the MLO score, not the score text
    bool json = false; // the report as one JSON object on standard output
};

// Imports the MIDI file `input` and writes the score to `output`; false after a failure line.
bool import_score(Context& ctx, const std::string& where, const Bytes& input, ByteSink& output,
                  const ImportSettings& settings);
// The same, letting the bytes of `input` go once read: a long file's notes take their room.
bool import_score(Context& ctx, const std::string& where, Bytes&& input, ByteSink& output,
                  const ImportSettings& settings);

} // namespace ogt::cli
