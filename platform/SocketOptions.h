// Options of a socket made by someone else (curl's, through its socket-option callback).
#pragma once

namespace platform {

// Caps the socket's receive buffer at about bytes (the kernel doubles it for its own needs)
// and with it the window the peer may fill before anything is read: a server cannot push
// megabytes into a connection whose reader wants only its headers. Before connect. False
// when the system refused it.
bool SetReceiveBufferBytes(int socket, int bytes);

}  // namespace platform
