/*
 * Runs one splitter build on the command-line arguments and exits with its status.
 */
#include "platform/files.hpp"
#include "splitter/splitter_command.hpp"

#include <iostream>

int main(int argc, char** argv) {
    ogt::platform::ignore_file_size_signal();
    // With argc 0 there is no program name to skip.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status =
        ogt::splitter::run_splitter(ogt::splitter::OGT_SPLITTER_BUILD, args, std::cout);
    std::cout.flush();
    return status;
}
