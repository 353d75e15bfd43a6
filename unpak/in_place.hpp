#pragma once
// The run both in-place commands share: open the named file, measure it, write the new contents
// into the locked temporary file "@@TMP@@.DAT" in the current directory, and only once that file
// is complete and closed put it in the named file's place in one step. On every failure the named
// file is left as it was.
#include "common/byte_stream.hpp"
#include "common/exit_status.hpp"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ogt::unpak {

using ogt::EXIT_COMPLETE;
using ogt::EXIT_FAILED;
using ogt::EXIT_USAGE;

// Fixed and relative: the temporary file lies in the current directory.
inline constexpr const char* TEMP_NAME = "@@TMP@@.DAT";
inline constexpr std::string_view CANT_WRITE_TEMP = "error: can't write tempfile.\n";

struct InPlaceTexts {
    std::string_view banner;       // one line, printed first
    std::string_view usage;        // printed when no argument is given
    std::string_view input_label;  // the line with the named file's length
    std::string_view result_label; // the line with the length of what replaces it
};

// What a transform is handed: the named file, open for reading at its start, and the temporary
// file to append the new contents to.
struct TransformIo {
    const std::string& filename;
    std::FILE* input;
    std::uint32_t input_length;
    ByteSink& temp;
};

struct TransformResult {
    std::uint64_t produced = 0; // bytes written to the temporary file
    std::string error;          // the whole error line when the run must stop; empty on success
};

using Transform = std::function<TransformResult(const TransformIo&)>;

// One run of an in-place command: args[0] names the file, further arguments are ignored, and
// every message goes to `out`. Returns EXIT_COMPLETE exactly when "complete." was printed.
int run_in_place(const InPlaceTexts& texts, const std::vector<std::string>& args, std::ostream& out,
                 const Transform& transform);

using Command = int (*)(const std::vector<std::string>& args, std::ostream& out);

// The whole of a tool's main(): the arguments after the program's name (on Windows split from
// the tool's own command line by the DOS rules; a line that cannot be split ends the run with
// its message on standard error and EXIT_FAILED), standard output.
int command_main(int argc, char** argv, Command command);

} // namespace ogt::unpak
