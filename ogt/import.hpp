#pragma once
// A MIDI file into a score, as ogt import and ogt mlo take it in: the reading, the import,
// the report of what was rounded, left out or merged, and the score written as a score text or
// as an MLO score.
#include "ogt/context.hpp"
#include "ogt/files.hpp"

#include "mml/importer.hpp"

#include <string>

namespace ogt::cli {

struct ImportSettings {
    mml::ImportOptions import;
    bool mlo = false;  // write the MLO score, not the score text
    bool json = false; // the report as one JSON object on standard output
};

// Imports the MIDI file `input` and writes the score to `output`; false after a failure line.
bool import_score(Context& ctx, const std::string& where, const Bytes& input, ByteSink& output,
                  const ImportSettings& settings);

} // namespace ogt::cli
