/*
 * Sets one kernel option on the caller's socket and reports success.
 */
#include "platform/SocketOptions.h"

#include <sys/socket.h>

namespace platform {

bool SetReceiveBufferBytes(int socket, int bytes) {
    return setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0;
}

}  // namespace platform
