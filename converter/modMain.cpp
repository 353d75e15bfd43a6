// PELTRANS: converts one MLO score into a score text.
#include "converter/converter_command.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
    ogt::platform::ignore_file_size_signal();
    return ogt::converter::run_peltrans(ogt::platform::argument_text(argc, argv),
                                        ogt::platform::system_console());
}
