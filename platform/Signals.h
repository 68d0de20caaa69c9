// Termination requests from outside (SIGTERM, SIGINT, SIGHUP), the Linux counterpart of a
// window being told to close.
#pragma once

namespace platform {

// Blocks the termination signals in the calling thread and every thread it starts later, so
// worker threads never receive them; the message loop takes them on the main thread
// (QuitLoopOnTerminationSignals in MessageLoop.h). Call first thing in main().
void BlockTerminationSignals();

}  // namespace platform
