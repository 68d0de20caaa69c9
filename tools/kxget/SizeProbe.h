// Asks a server for the size of the file at a URL with a one-byte ranged GET on the download
// engine (the total of Content-Range, or Content-Length of a 200). Main thread only; the
// engine must be running.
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

    Callback m_done;
    bool m_finished = false;
};
