// The curl transfer of one block request. On top of CCurlHttp it guards the data file on the
// worker thread, before the first body byte, by the rule of PlanBody: what the answer's body is
// (its status, Content-Range and Content-Encoding) decides whether a byte of it reaches the
// file, and from which offset. A server that ignores the range, serves another file or an
// encoded one is refused there, so not one byte of it reaches the file; the main thread learns
// why from the header event and ends the block. A Content-Range that ends before the requested
// end is accepted: its bytes are good, and the peer keeps the rest of the block missing; but
// not from a sole source asked from byte 0, which is read as one stream without a range then.
//
// The body is as long as its Content-Range says: the transfer ends as done once the range's
// last byte is written (EarlyEnd), even when the server keeps the connection open after it or
// announced no length (and, for a source whose lengths the peer no longer believes, a short
// one: curl is told to ignore it). A connection whose server stops sending early ends short,
// and the peer asks for the rest.
//
// A Content-Range that starts elsewhere than asked (a mirror that serves another part than it
// was asked for) is taken at the offset it states when the peer trusts the source that far (it
// has not done so before) and it overlaps the range asked: the bytes before the range are
// dropped, and bytes after its start are written where they belong, the ones in between left
// to the task. Otherwise the answer is refused.
//
// The one exception to ranges is a download's sole source: its 200 with the whole file (of the
// file's size) is read as one stream from byte 0, the bytes before the range dropped, so such a
// server still serves the download, if without resume.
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

class CNVDownloadFileIO;
class CSpeedCap;

// What a final answer says about its body, as both the worker and the main thread judge it.
struct AnswerFacts {
    bool ranged = false;      // the request asked for [rangeStart, rangeEnd]
    bool wholeFile = false;   // a 200 with the whole file is taken too (a sole source)
    bool trustShift = false;  // a Content-Range elsewhere than asked may be taken
    int32_t status = 0;
    std::string contentRange;     // "" for none
    std::string contentLength;    // "" for none
    std::string contentEncoding;  // "" for none
    int64_t rangeStart = 0;
    int64_t rangeEnd = 0;
    int64_t fileSize = 0;  // <= 0: unknown
};

// How the body of an answer is taken.
struct BodyPlan {
    bool accept = false;
    int64_t skip = 0;      // body bytes to drop before the first one written
    int64_t jumpTo = -1;   // the first byte written lands here, after rangeStart (a shifted
                           // Content-Range); -1: at rangeStart
    int64_t last = -1;     // the file offset of the body's last byte; -1: unknown
    bool shifted = false;  // the Content-Range starts elsewhere than asked
};

class CDownloadTransfer : public CCurlHttp {
public:
    using CCurlHttp::CCurlHttp;

    // A ranged request of [rangeStart, rangeEnd] of a file of fileSize bytes (fileSize <= 0:
    // unknown). Body bytes past rangeEnd are not taken: the transfer ends there (as a write
    // error, with every byte of the range written and counted). wholeFile: a 200 with the
    // whole file is taken too, from rangeStart on (a request sent without a Range header
    // expects just that). trustShift: a Content-Range elsewhere than asked is taken as
    // PlanBody says.
    void ExpectRange(int64_t rangeStart, int64_t rangeEnd, int64_t fileSize, bool wholeFile,
                     bool trustShift);
    // The writer of the data file: takes it over (as SetOutStream), and moves it to where a
    // shifted answer's bytes belong.
    void SetFileWriter(CNVDownloadFileIO* writer);
    // Ends the range after newEnd (no later than its end). False when bytes after newEnd have
    // been taken already, or the request has no range.
    bool EndRangeAt(int64_t newEnd);

    // The download's cap, shared with its other transfers; null: none.
    void SetSpeedCap(std::shared_ptr<CSpeedCap> cap) { m_speedCap = std::move(cap); }

    size_t OnRecieveHeader(const char* data, size_t length) override;
    size_t OnRecieveBody(const char* data, size_t length) override;
    uint32_t HoldBodyMs(size_t length) override;
    // Done once the body's last byte is written; a write error at the end of the headers of
    // an answer whose body is refused (an error status, or a 2xx PlanBody refuses), which may
    // send nothing more.
    int EarlyEnd() const override { return m_earlyEnd.load(std::memory_order_acquire); }
    // A cancelled transfer's writer drops what it still holds (it was never reported) rather
    // than write it as it closes.
    void CloseStreams() override;

    // "bytes first-last/total" ("*" as total gives total -1); false when malformed.
    static bool ParseContentRange(const std::string& value, int64_t& first, int64_t& last,
                                  int64_t& total);
    // The rule for a final answer's body:
    // - a request without a range: a 200, as it comes;
    // - a 200 to a range: only with wholeFile, and a Content-Length (if any) of fileSize; the
    //   bytes before rangeStart are dropped;
    // - a 206: a Content-Range naming fileSize (when known) that starts at rangeStart, or, with
    //   trustShift, one elsewhere inside the file that overlaps [rangeStart, rangeEnd]; with
    //   wholeFile (a sole source) and rangeStart 0, not one that ends before rangeEnd;
    // - never a body with a Content-Encoding other than identity (the file's bytes are asked
    //   for as they are). The Content-Length of a 206 does not matter: its Content-Range does.
    static BodyPlan PlanBody(const AnswerFacts& facts);
    // Whether a Content-Range value starts at rangeStart and names fileSize (fileSize <= 0:
    // unknown, any total).
    static bool ContentRangeMatches(const std::string& value, int64_t rangeStart, int64_t fileSize);
    // Whether an answer is encoded: a Content-Encoding other than identity.
    static bool IsEncoded(const std::string& contentEncoding);

private:
    bool m_ranged = false;
    bool m_wholeFile = false;
    bool m_trustShift = false;
    int64_t m_rangeStart = 0;
    std::mutex m_endLock;  // guards m_rangeEnd and m_received once the transfer runs
    int64_t m_rangeEnd = 0;
    // Bytes of the range the current response has passed from rangeStart: taken, or jumped
    // over to a shifted answer's start.
    int64_t m_received = 0;
    int64_t m_skip = 0;       // body bytes still to drop (before the range)
    int64_t m_bodyLast = -1;  // the file offset of the current body's last byte; -1: unknown
    int64_t m_fileSize = 0;
    std::string m_contentRange;             // of the response being received
    std::string m_contentLength;            // of the response being received
    std::string m_contentEncoding;          // of the response being received
    CNVDownloadFileIO* m_writer = nullptr;  // owned as the out stream
    std::atomic<bool> m_accepting{false};   // the current response's body may be written
    std::atomic<int> m_earlyEnd{-1};
    std::shared_ptr<CSpeedCap> m_speedCap;
};
