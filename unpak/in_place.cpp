/*
 * Takes a command from its argument to its exit status. The named file is opened, checked and
 * measured before the temporary file exists; the transform then reads that same handle and writes
 * to the replacement's sink, and close and commit follow in that order. A failed step prints its
 * line and returns at once, so commit is reached only after a successful transform and close.
 */
#include "unpak/in_place.hpp"

#include "platform/dos_arguments.hpp"
#include "platform/files.hpp"
#include "platform/stdio_file.hpp"
#include "replace/in_place_replacement.hpp"

#include <iostream>
#include <limits>

namespace ogt::unpak {

int run_in_place(const InPlaceTexts& texts, const std::vector<std::string>& args, std::ostream& out,
                 const Transform& transform) {
    out << texts.banner;
    if (args.empty()) {
        out << texts.usage;
        return EXIT_USAGE;
    }
    const std::string& filename = args[0];

    // Only a regular file is a packed music file: a device or FIFO would be read without end
    // and then replaced by a regular file.
    platform::FilePtr input = platform::open_regular_file(filename);
    if (!input) {
        out << "error: can't open " << filename << "\n";
        return EXIT_FAILED;
    }
    out << "filename: " << filename << "\n";
    const std::optional<std::uint64_t> length = platform::measure_length(input.get());
    if (!length) {
        out << "error: can't read " << filename << "\n";
        return EXIT_FAILED;
    }
    // The sizes are 32-bit: a longer file would be read only in part, then replaced.
    if (*length > std::numeric_limits<std::uint32_t>::max()) {
        out << "error: " << filename << " is too large\n";
        return EXIT_FAILED;
    }
    // Lossless after the check above: 4294967295 still passes, 4294967296 has already been turned
    // away.
    const auto input_length = static_cast<std::uint32_t>(*length);
    out << texts.input_label << ": " << input_length << "\n";

    replace::InPlaceReplacement replacement;
    // Two statuses concern the named file and are reported against it; any other failure is put
    // down to the temporary file.
    switch (replacement.open(TEMP_NAME, filename, input.get())) {
    case replace::InPlaceStatus::ok:
        break;
    case replace::InPlaceStatus::cannot_resolve:
    case replace::InPlaceStatus::read_only:
        out << "error: can't replace " << filename << "\n";
        return EXIT_FAILED;
    default:
        out << CANT_WRITE_TEMP;
        return EXIT_FAILED;
    }

    const TransformResult result =
        transform({filename, input.get(), input_length, replacement.sink()});
    if (!result.error.empty()) {
        out << result.error;
        return EXIT_FAILED;
    }
    // Closing has its own status, so a failure that shows only here still stops the run before the
    // named file is touched.
    if (replacement.close() != replace::InPlaceStatus::ok) {
        out << CANT_WRITE_TEMP;
        return EXIT_FAILED;
    }
    out << texts.result_label << ": " << result.produced << "\n";
    // The input must be closed before the commit, since Windows as a rule won't replace a file
    // that is still open.
    platform::close_file(input);

    if (replacement.commit() != replace::InPlaceStatus::ok) {
        out << "error: can't replace " << filename << "\n";
        return EXIT_FAILED;
    }
    out << "complete.\n";
    return EXIT_COMPLETE;
}

int command_main(int argc, char** argv, Command command) {
    // Must precede the command's writes: on POSIX, exceeding the file size limit would otherwise
    // end the process by signal instead of failing the write.
    platform::ignore_file_size_signal();
    const auto args = platform::dos_arguments(argc, argv, std::cerr);
    if (!args) {
        return EXIT_FAILED;
    }
    const int status = command(*args, std::cout);
    std::cout.flush();
    return status;
}

} // namespace ogt::unpak
