// The curl transfer of one block request. On top of CCurlHttp it guards the data file on the
// worker thread, before the first body byte: the final response must be a 206 whose
// Content-Range starts at the requested offset and names the file's size (or, for a request
// without a range, a 200), with a Content-Length, when there is one, of the Content-Range's
// length. Anything else (a server that ignores the range, serves another part or another
// file) is refused there, so not one byte of it reaches the file; the main thread learns why
// from the header event and ends the block. A Content-Range that ends before the requested
// end is accepted: its bytes are good, and the peer keeps the rest of the block missing.
//
// The one exception is a download's sole source that ignores ranges: its 200 with the whole
// file (of the file's size) is read as one stream from byte 0, the bytes before the range
// dropped, so such a server still serves the download, if without resume.
//
// The range's end may move forward while the body streams (EndRangeAt): another peer has
// taken the part behind it. The body's position and end are then read and moved under one
// lock, so either the stream has not passed the new end and takes no byte behind it, or the
// move is refused.
//
// With a speed cap, every piece of the body is booked with the download's cap before it is
// taken, and held (the transfer paused) for as long as the booking says.
//
// Threads: as CCurlHttp. The expectations and the cap are set on the main thread before the
// transfer is handed to the workshop; EndRangeAt runs on the main thread while the worker
// receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "commonlib/http/CurlHttp.h"

class CSpeedCap;

class CDownloadTransfer : public CCurlHttp {
public:
    using CCurlHttp::CCurlHttp;

    // A ranged request of [rangeStart, rangeEnd] of a file of fileSize bytes (fileSize <= 0:
    // unknown). Body bytes past rangeEnd are not taken: the transfer ends there (as a write
    // error, with every byte of the range written and counted). wholeFile: a 200 with the
    // whole file is taken too, from rangeStart on.
    void ExpectRange(int64_t rangeStart, int64_t rangeEnd, int64_t fileSize, bool wholeFile);
    // Ends the range after newEnd (no later than its end). False when bytes after newEnd have
    // been taken already, or the request has no range.
    bool EndRangeAt(int64_t newEnd);

    // The download's cap, shared with its other transfers; null: none.
    void SetSpeedCap(std::shared_ptr<CSpeedCap> cap) { m_speedCap = std::move(cap); }

    size_t OnRecieveHeader(const char* data, size_t length) override;
    size_t OnRecieveBody(const char* data, size_t length) override;
    uint32_t HoldBodyMs(size_t length) override;

    // "bytes first-last/total" ("*" as total gives total -1); false when malformed.
    static bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last,
                                  int64_t& total);
    // Whether a final response's body may be written: for a ranged request a 206 whose
    // Content-Range starts at rangeStart and names fileSize, with a Content-Length (when there
    // is one, "" for none) of the Content-Range's length (or 0), or, with wholeFile, a 200
    // whose Content-Length (if any) is fileSize; for a request without a range a 200.
    static bool AcceptsBody(bool ranged, bool wholeFile, int32_t status,
                            const std::string& contentRange, const std::string& contentLength,
                            int64_t rangeStart, int64_t fileSize);
    // Whether a Content-Range value starts at rangeStart and names fileSize (fileSize <= 0:
    // unknown, any total).
    static bool ContentRangeMatches(const std::string& value, int64_t rangeStart, int64_t fileSize);

private:
    bool m_ranged = false;
    bool m_wholeFile = false;
    int64_t m_rangeStart = 0;
    std::mutex m_endLock;  // guards m_rangeEnd and m_received once the transfer runs
    int64_t m_rangeEnd = 0;
    int64_t m_received = 0;  // body bytes of the current response taken
    int64_t m_skip = 0;      // body bytes before the range still to drop (a whole file)
    int64_t m_fileSize = 0;
    std::string m_contentRange;            // of the response being received
    std::string m_contentLength;           // of the response being received
    std::atomic<bool> m_accepting{false};  // the current response's body may be written
    std::shared_ptr<CSpeedCap> m_speedCap;
};
