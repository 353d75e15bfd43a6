#include "platform/socket.hpp"

#include <winsock2.h>

namespace ogt::platform {

// Windows binds a port in TIME-WAIT anyway, and its SO_REUSEADDR would let another program
// take a port in use; SO_EXCLUSIVEADDRUSE keeps the port to this socket alone.
bool prepare_listening_socket(std::uintptr_t socket) {
    const BOOL on = TRUE;
    return ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                        reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

} // namespace ogt::platform
