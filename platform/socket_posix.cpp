#include "platform/socket.hpp"

#include <sys/socket.h>

namespace ogt::platform {

// SO_REUSEADDR lets the bind pass over connections in TIME-WAIT; an address and port that another
// socket listens on stay refused.
bool prepare_listening_socket(std::uintptr_t socket) {
    const int on = 1;
    return ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

} // namespace ogt::platform
