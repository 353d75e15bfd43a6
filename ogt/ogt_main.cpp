// ogt: the front end over every format of the toolkit.
#include "ogt/app.hpp"
#include "platform/files.hpp"
#include "platform/native_path.hpp"
#include "platform/platform.hpp"
#include "platform/text.hpp"

#include <iostream>

int main(int argc, char** argv) {
    ogt::platform::use_binary_stdio();
    // A write past the file-size limit is a failure ogt reports, not a signal that ends it.
    ogt::platform::ignore_file_size_signal();
    std::ios::sync_with_stdio(false);
    ogt::cli::Context ctx{std::cin, std::cout, std::cerr};
    ctx.err_is_terminal = ogt::platform::stderr_is_terminal();
    ctx.names = ogt::platform::terminal_text();
    // Paths as typed: on Windows the wide command line, every path in UTF-8.
    ogt::platform::use_utf8_paths();
    const std::vector<std::string> args = ogt::platform::program_arguments(argc, argv);
    const int status = ogt::cli::run_ogt(args, ctx);
    std::cout.flush();
    return std::cout ? status : ogt::EXIT_FAILED;
}
