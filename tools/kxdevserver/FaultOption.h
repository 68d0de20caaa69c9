// The --fault option: "PATH:key=value,key,...", the fixture server's faults on the command
// line. Keys: delay=MS, status=CODE, body=TEXT, location=URL, ignore-range, reset-after=N,
// stall-after=N, stall-ms=MS, length-delta=N, range-shift=N, total=N, rate=BYTES_PER_S,
// pace-after=N (with rate: the first N body bytes go at full speed), retry-after=TEXT (with
// status: the Retry-After header as given), no-validators (no ETag or Last-Modified),
// weak-etag (the ETag sent weak), flip-at=N (body byte N sent inverted, with flip-bytes=M: M
// bytes from N on), close, times=N (how many requests get it; -1: every one;
// default 1). PATH "*" matches every path without a fault of its own. A comma followed by a
// space belongs to the value, so "retry-after=Tue, 15 Dec 2026 10:00:05 GMT" is one item.
#pragma once

#include <string>

#include "tools/testserver/TestHttpServer.h"

struct FaultOption {
    std::string path;
    FaultSpec fault;
    int times = 1;
};

// False with a message in error for an unknown key or a bad number.
bool ParseFaultOption(const std::string& text, FaultOption& out, std::string& error);

// One line per key, for --help.
const char* FaultOptionHelp();
