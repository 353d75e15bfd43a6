/*
 * Copies argv without its first entry; an argc of 0 gives an empty list.
 */
#include "platform/dos_arguments.hpp"

namespace ogt::platform {

std::optional<std::vector<std::string>> dos_arguments(int argc, char** argv,
                                                      std::ostream& /*err*/) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

} // namespace ogt::platform
