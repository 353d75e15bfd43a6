#pragma once
// The command table: each subcommand declares its options on its own CLI11 subcommand and
// gives back what runs it once the command line is parsed. A new command takes three steps:
// its declare_ function in a file of its own (added to ogt_cli in ogt/CMakeLists.txt), the
// declaration below, and one line in COMMANDS. Its summary then shows in `ogt --help`; the
// synopsis and the Commands section of docs/ogt.md, from which the manual page is made, must
// name it too, which a test checks.
#include "ogt/context.hpp"

#include <array>
#include <functional>
#include <string_view>

// The table names CLI11's App alone; the files that declare a command's options include
// ogt/options.hpp, and with it CLI11, themselves.
namespace CLI {
class App;
}

namespace ogt::cli {

using CommandRun = std::function<int(Context&)>;

struct CommandSpec {
    std::string_view name;
    std::string_view summary;
    CommandRun (*declare)(CLI::App& sub);
};

CommandRun declare_info(CLI::App& sub);
CommandRun declare_list(CLI::App& sub);
CommandRun declare_extract(CLI::App& sub);
CommandRun declare_unpack(CLI::App& sub);
CommandRun declare_pack(CLI::App& sub);
CommandRun declare_score(CLI::App& sub);
CommandRun declare_mlo(CLI::App& sub);
CommandRun declare_replace(CLI::App& sub);
CommandRun declare_midi(CLI::App& sub);
CommandRun declare_roll(CLI::App& sub);
CommandRun declare_musicxml(CLI::App& sub);
CommandRun declare_tempo(CLI::App& sub);
CommandRun declare_import(CLI::App& sub);
CommandRun declare_serve(CLI::App& sub);

inline constexpr std::array COMMANDS{
    CommandSpec{"info", "tell which formats each file can be read as, and how sure", declare_info},
    CommandSpec{"list", "list the members of archives or the part lengths of MLO scores",
                declare_list},
    CommandSpec{"extract", "write the members of archives into a directory", declare_extract},
    CommandSpec{"unpack", "decode LZSS-packed streams", declare_unpack},
    CommandSpec{"pack", "pack files into LZSS streams", declare_pack},
    CommandSpec{"score", "convert MLO scores to score text", declare_score},
    CommandSpec{"mlo", "convert score texts back to MLO scores", declare_mlo},
    CommandSpec{"replace", "put new member files back into a slot or trailing archive",
                declare_replace},
    CommandSpec{"midi", "turn scores into Standard MIDI Files, to hear them", declare_midi},
    CommandSpec{"roll", "draw scores as SVG piano rolls, to see them", declare_roll},
    CommandSpec{"musicxml", "write scores as MusicXML, for notation programs", declare_musicxml},
    CommandSpec{"tempo", "set or scale the tempo of every part of a score at once", declare_tempo},
    CommandSpec{"import", "turn Standard MIDI Files or MusicXML into score texts or MLO scores",
                declare_import},
    CommandSpec{"serve", "show a folder's archives, scores and tunes on a page in the browser",
                declare_serve},
};

} // namespace ogt::cli
