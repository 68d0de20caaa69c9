// How a probe learns that its thread is asked to stop: stop(ms) waits at most ms and
// returns true as soon as a stop is (or already was) requested, false when the time passed.
// stop(0) only looks. Probes wait on sockets in steps of at most 100 ms and ask in between,
// and sleep through it, so a stop ends them within about one step.
#pragma once

#include <cstdint>
#include <functional>

using StopWait = std::function<bool(uint32_t timeoutMs)>;

// For callers that never stop a probe: a plain sleep that always returns false.
StopWait NeverStop();
