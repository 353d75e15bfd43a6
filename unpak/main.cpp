/*
 * Runs the unpacker on the plain arguments and flushes standard output before returning.
 */
#include "unpak/unpak_command.hpp"

#include <iostream>

int main(int argc, char** argv) {
    // With argc 0 the range is empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = ogt::unpak::run_ormunpak(args, std::cout);
    std::cout.flush();
    return status;
}
