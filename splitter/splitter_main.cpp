/*
 * Turns the process's arguments into words, runs one split on them and exits with its status, or
 * with 1 if no words come back.
 */
#include "platform/dos_arguments.hpp"
#include "platform/files.hpp"
#include "splitter/splitter_command.hpp"

#include <iostream>

int main(int argc, char** argv) {
    ogt::platform::ignore_file_size_signal();
    const auto args = ogt::platform::dos_arguments(argc, argv, std::cerr);
    if (!args) {
        return 1;
    }
    const int status =
        ogt::splitter::run_splitter(ogt::splitter::OGT_SPLITTER_BUILD, *args, std::cout);
    std::cout.flush();
    return status;
}
