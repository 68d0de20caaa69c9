// A source that accepts a request and does not answer it: how long the others wait before
// its run goes to them, and when it is asked again, as a spare that is never in the way.
#pragma once

#include <cstdint>

// The shortest deadline: a source a little slower to answer than the rest keeps its run.
constexpr uint32_t kFirstByteFloorMs = 2000;
// Deadlines missed in a row after which a source is dropped from the download.
constexpr int32_t kMaxMissedDeadlines = 3;

// Milliseconds a request may wait for its answer, from the slowest answer the other sources
// gave (0: none has answered yet, so there is nothing to go by and no deadline).
uint32_t FirstByteDeadlineMs(uint32_t slowestOtherAnswerMs);

// How long a source that has missed `missed` deadlines in a row waits before it may take a
// run again: twice as long for each further miss.
uint32_t SpareWaitMs(int32_t missed);
