// The curl transfer of one block request. On top of CCurlHttp it guards the data file on the
// worker thread, before the first body byte: the final response must be a 206 whose
// Content-Range starts at the requested offset and names the file's size (or, for a request
// without a range, a 200). Anything else (a server that ignores the range, serves another
// part or another file) is refused there, so not one byte of it reaches the file; the main
// thread learns why from the header event and ends the block.
//
// Threads: as CCurlHttp. The expectations are set on the main thread before the transfer is
// handed to the workshop.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "commonlib/http/CurlHttp.h"

class CDownloadTransfer : public CCurlHttp {
public:
    using CCurlHttp::CCurlHttp;

    // A ranged request of [rangeStart, rangeEnd] of a file of fileSize bytes (fileSize <= 0:
    // unknown).
    void ExpectRange(int64_t rangeStart, int64_t rangeEnd, int64_t fileSize);

    size_t OnRecieveHeader(const char* data, size_t length) override;
    size_t OnRecieveBody(const char* data, size_t length) override;

    // Whether a Content-Range value fits the expectation ("bytes 100-199/1000").
    static bool ContentRangeMatches(const std::string& value, int64_t rangeStart, int64_t fileSize);

private:
    bool m_ranged = false;
    int64_t m_rangeStart = 0;
    int64_t m_rangeEnd = 0;
    int64_t m_fileSize = 0;
    std::string m_contentRange;   // of the response being received
    std::string m_contentLength;  // of the response being received
    std::atomic<bool> m_accepting{false};  // the current response's body may be written
};
