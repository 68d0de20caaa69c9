// Asks a server for the size of the file at a URL with a one-byte ranged GET on the download
// engine (the total of Content-Range, or Content-Length of a 200). A busy server (503, 429)
// is asked again after its Retry-After, a failed connection after a back-off with jitter, up
// to three attempts in all, as the engine's own requests are. Main thread only; the engine
// must be running.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "commonlib/http/HttpBase.h"

class CSizeProbe : public CHttpBase {
public:
    // done(size or -1, error kind, error code) runs once on the main thread.
    using Callback = std::function<void(int64_t size, int32_t kind, int32_t code)>;

    CSizeProbe(const std::u16string& url, Callback done);
    bool Begin();

    HttpError Start() override;
    void OnHeader(int32_t status, const ProtoValue& headers) override;
    void Done(int32_t kind, int32_t code) override;

private:
    void Finish(int64_t size, int32_t kind, int32_t code);
    // Tries again after delayMs when attempts are left; false when they are not.
    bool Retry(uint32_t delayMs);

    Callback m_done;
    bool m_finished = false;
    int32_t m_busyStatus = 0;  // of the answer in flight: a busy server's 503 or 429
};
