#pragma once
// The arguments of a DOS tool (TLVSPLIT, ORMSPLIT, ORMUNPAK, ORMPAK), after the program's own
// name. On POSIX the shell has split and expanded the command line already: argv is taken as it
// is. On Windows nobody has: the tool's own command line (the wide command line after the
// program's name, in the ANSI code page) is split by the DOS rules of dos_command_line.hpp,
// with wildcards matched against the real directories.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ogt::platform {

// nullopt when the command line cannot be split: the message and a line end have then gone to
// `err`, and the tool ends with exit status 1 without doing anything else.
std::optional<std::vector<std::string>> dos_arguments(int argc, char** argv, std::ostream& err);

} // namespace ogt::platform
