#pragma once
// What a listening socket of the system needs before it is bound.
#include <cstdint>

namespace ogt::platform {

// Prepares `socket` (a native socket, not yet bound) to listen: on POSIX it may bind a port
// whose earlier connections are still in TIME-WAIT, so that a server stopped and started again
// gets its port back; on Windows no other program may bind the same port beside it while it
// is open. False when the system refused the option (the bind then says what it says).
bool prepare_listening_socket(std::uintptr_t socket);

} // namespace ogt::platform
