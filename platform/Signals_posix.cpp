/*
 * Adds three signals to the calling thread's mask with SIG_BLOCK, so signals already blocked there
 * stay blocked.
 */
#include "platform/Signals.h"

#include <signal.h>

namespace platform {
namespace {

sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void BlockTerminationSignals() {
    sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace platform
