// Asks a server for the size of the file at a URL for the cost of a byte: a GET of
// "Range: bytes=0-0", whose Content-Range names the total. A server that refuses the range
// with an error status, or names no total, is asked with HEAD, and its Content-Length taken;
// one that ignores the range (200) gives its Content-Length, and the transfer ends with the
// headers. The connection's receive buffer is kept small, so a server that sends the whole
// file all the same has put at most about 64 KiB on the wire by then. A Content-Length curl
// refuses (below zero: a server whose lengths fall short of its ranges) is ignored on the
// next attempt.
//
// An answer that is plainly not the file is refused in words: a sign-in page of the network
// (a 200 that is HTML, by the installer's own rule, NetworkTraps.h), or one encoded with a
// Content-Encoding other than identity (the engine asks for none, so such a server sends
// something else than the file's bytes).
//
// A busy server (503, 429) is asked again after its Retry-After, a failed connection after a
// back-off with jitter, up to three attempts in all, as the engine's own requests are. Main
// thread only; the engine must be running.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "commonlib/http/HttpBase.h"

struct SizeProbeResult {
    int64_t size = -1;  // -1: none learned
    int32_t kind = 0;   // the error pair when there is no size
    int32_t code = 0;
    std::string refused;  // why the answer is not the file, in words; empty when it is not that
};

class CSizeProbe : public CHttpBase {
public:
    // done runs once on the main thread.
    using Callback = std::function<void(const SizeProbeResult& result)>;

    CSizeProbe(const std::u16string& url, Callback done);
    bool Begin();

    HttpError Start() override;
    bool Prepare() override;
    void OnHeader(int32_t status, const ProtoValue& headers) override;
    void Done(int32_t kind, int32_t code) override;

private:
    void Finish(SizeProbeResult result);
    // Tries again after delayMs when attempts are left; false when they are not.
    bool Retry(uint32_t delayMs);
    // Asks with HEAD next; false when it did already.
    bool TryHead();
    // Why a final answer is not the file; empty when it may be.
    std::string RefusalOf(int32_t status, const ProtoValue& headers) const;

    Callback m_done;
    bool m_finished = false;
    bool m_head = false;          // the request is a HEAD
    bool m_ignoreLength = false;  // curl refused the Content-Length: it is ignored
    int32_t m_busyStatus = 0;     // of the answer in flight: a busy server's 503 or 429
};
