// Start-up of Quenby_Dol_RuvSlicer: the whole command line is one archive path.
#include "cutter/cutter_command.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv) {
    ogt::platform::ignore_file_size_signal();
    return ogt::cutter::run_cutter(ogt::platform::argument_text(argc, argv),
                                   ogt::platform::system_message_box());
}
