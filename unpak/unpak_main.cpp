/*
 * Hands run_ormunpak to command_main, which prepares the arguments and flushes the output.
 */
#include "unpak/unpak_command.hpp"

int main(int argc, char** argv) {
    return ogt::unpak::command_main(argc, argv, ogt::unpak::run_ormunpak);
}
