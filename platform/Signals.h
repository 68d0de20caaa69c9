// Termination requests from outside (SIGTERM, SIGINT, SIGHUP), the Linux counterpart of a
// window being told to close.
#pragma once

namespace platform {

// Blocks the termination signals in the calling thread and every thread it starts later,
// so only WaitForTerminationSignal() receives them. Call first thing in main().
void BlockTerminationSignals();
// Waits until one of them arrives and returns its number.
int WaitForTerminationSignal();

}  // namespace platform
