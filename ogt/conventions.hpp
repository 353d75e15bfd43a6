#pragma once
// What every ogt command keeps to in the way it meets its user, in one place:
// - the default names of outputs, each of which the next command on the way back turns into
//   the member's own name again (NAME -> NAME.txt -> NAME), never changing the case of a
//   name it did not make;
// - the close of every command's --help (the -q and -j options are in options.hpp);
// - no binary data on a terminal unless forced, as gzip and zstd refuse compressed data there;
// - one output at most into the one standard output.
#include "common/byte_stream.hpp"
#include "ogt/context.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace ogt::cli {

// What a command writes beside its input when no output is named.
enum class Output {
    score_text,           // score: an MLO score's text
    score_text_of_packed, // score: the text of the score a packed stream decodes to
    mlo,                  // mlo: the MLO score of a score text or MIDI file
    unpacked,             // unpack
    packed,               // pack
    midi,                 // midi
    roll,                 // roll
    tempo,                // tempo: the score again, in its own format
    imported_text,        // import: a MIDI file's or MusicXML score's score text
    musicxml,             // musicxml
};

// The default output name for `input`, by the one table of suffixes (conventions.cpp): the
// input's whole name with the suffix of what is written, or, where the input's name ends in
// the suffix that the command of the other way adds, that name without it. A suffix is
// compared without regard to ASCII case, and only whole extensions count.
std::string default_output_name(Output output, std::string_view input);

// The line every --help ends with.
inline constexpr std::string_view EXIT_STATUS_LINE =
    "Exit status: 0 success, 1 an input failed, 2 a command line that cannot run.";

// A command's footer: its own text, then the exit statuses.
std::string help_footer(std::string_view command_text);

// Whether binary data (`what`: "an MLO score", ...) for `where` may go to standard output:
// not to a terminal unless `force`, since a terminal takes some bytes for commands. False
// after the failure line.
bool may_write_binary(Context& ctx, std::string_view where, std::string_view what, bool force);

// Bytes that may be either text or binary data (a member taken out, a stream unpacked) go to a
// terminal only as text: counted through this sink, they are text while no byte is a control
// byte a terminal acts on (all below 0x20 but tab, line feed and carriage return, and DEL).
class TerminalTextCheck final : public ByteSink {
public:
    bool write(const std::uint8_t* src, std::size_t n) override;
    bool text() const { return text_; }

private:
    bool text_ = true;
};

// A usage error when `outputs` outputs would share the one standard output.
void check_one_output_to_stdout(std::size_t outputs, std::string_view what);

} // namespace ogt::cli
