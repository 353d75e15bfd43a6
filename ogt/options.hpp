#pragma once
// The command-line options several commands share, declared on a command's CLI11 subcommand.
// Only the files that parse the command line include this header, and with it CLI11: app.cpp,
// the cmd_ files and options.cpp.
#include "ogt/music.hpp"
#include "ogt/stream_jobs.hpp"

#include <CLI/CLI.hpp>

#include <string>

namespace ogt::cli {

// -q on a command, as it is before the command's name.
void add_quiet_option(CLI::App& sub, bool& quiet);

// -j N: the inputs worked on at once.
void add_jobs_option(CLI::App& sub, unsigned& jobs);

// The --format option that list and extract share; empty text when it is not given.
CLI::Option* add_format_option(CLI::App& sub, std::string& format, const char* allowed);

// FILE..., -o, -c, --in-place, -f and -j of the commands with one output per input.
void add_stream_options(CLI::App& sub, StreamOptions& o, const char* default_output_text);

// SCORE..., -o, -c, -f, -j and --format of midi, roll and tempo.
void add_music_options(CLI::App& sub, MusicOptions& o, const char* default_output_text);

// --meter N/D and --pickup N/D on `sub`, read into `o` (bars_of reads them).
void add_bar_options(CLI::App& sub, BarOptions& o);

} // namespace ogt::cli
