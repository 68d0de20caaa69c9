// Shared pieces of the HTTP engine tests: the engine fixture with stalling files, a
// listener that records transfer events, and a request that records its outcome.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/core/BufferStream.h"
#include "commonlib/http/CurlHttp.h"
#include "commonlib/http/CurlListener.h"
#include "commonlib/http/CurlWorkshop.h"
#include "commonlib/http/HttpBase.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/HttpSecurity.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/MessageLoop.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/WaitFor.h"
#include "tools/testserver/TestHttpServer.h"

namespace httptest {

struct Event {
    std::string name;  // "started", "header", "recv", "send", "done", "removed"
    int64_t value = 0;
    ProtoValue headers;
};

// Records every event; each must arrive on the main thread.
class RecordingListener : public CurlListener {
public:
    void OnCurlDone(const CRefPtr<CCurlBase>&, int32_t code) override { Record("done", code); }
    void OnCurlRecvProgress(const CRefPtr<CCurlBase>&, uint32_t bytes) override {
        Record("recv", bytes);
    }
    void OnCurlSendProgress(const CRefPtr<CCurlBase>&, uint32_t bytes) override {
        Record("send", bytes);
    }
    void OnCurlHeader(const CRefPtr<CCurlBase>&, int32_t status,
                      const ProtoValue& headers) override {
        Record("header", status, headers);
    }
    void OnCurlRemoved(const CRefPtr<CCurlBase>&, int32_t value) override {
        Record("removed", value);
    }
    void OnCurlStarted(const CRefPtr<CCurlBase>&, int32_t value) override {
        Record("started", value);
    }

    int Count(const std::string& name) const {
        int n = 0;
        for (const Event& e : events) {
            n += e.name == name ? 1 : 0;
        }
        return n;
    }
    std::vector<Event> Named(const std::string& name) const {
        std::vector<Event> out;
        for (const Event& e : events) {
            if (e.name == name) {
                out.push_back(e);
            }
        }
        return out;
    }
    // The event names in order, headers and progress folded to one entry per run.
    std::string Sequence() const {
        std::string out;
        std::string last;
        for (const Event& e : events) {
            if (e.name != last) {
                out += (out.empty() ? "" : ",") + e.name;
                last = e.name;
            }
        }
        return out;
    }

    std::vector<Event> events;

private:
    void Record(const char* name, int64_t value, const ProtoValue& headers = ProtoValue()) {
        EXPECT_TRUE(IsOnMainThread()) << name;
        events.push_back({name, value, headers});
    }
};

// A request that makes a fresh transfer with a memory sink on every start and records its
// outcome. Its transfer reports to `listener` when given, else to its manager.
class TestRequest : public CHttpBase {
public:
    TestRequest(CHttpMgr* mgr, CCurlWorkshop* workshop, const std::string& url,
                CurlListener* listener = nullptr)
        : CHttpBase(mgr, workshop), m_listener(listener) {
        SetUrl(Utf8ToWide(url));
    }

    HttpError Start() override {
        if (m_started) {
            return {};
        }
        if (startResult.code != 0) {
            return startResult;
        }
        CreateTransfer();
        return CHttpBase::Start();
    }

    // A new transfer with its sink and body source; not prepared.
    void CreateTransfer() {
        auto* http = new CCurlHttp(m_workshop, m_listener ? m_listener : m_mgr);
        m_curlHttp = http;
        if (makeSink) {
            http->SetOutStream(makeSink());
        } else {
            auto* sink = new OBufferStream();
            if (!presetBody.empty()) {
                sink->Write(presetBody.data(), static_cast<int32_t>(presetBody.size()));
            }
            http->SetOutStream(sink);
        }
        if (!postBody.empty()) {
            http->SetInStream(
                new IBufferStream(postBody.data(), static_cast<uint32_t>(postBody.size()), true));
        }
        http->SetResuming(resuming);
        http->SetNotifyProgress(notifyProgress);
    }

    void Done(int32_t kind, int32_t code) override {
        EXPECT_TRUE(IsOnMainThread());
        done.push_back({kind, code});
        if (CCurlHttp* http = GetCurlHttp(); http && !makeSink) {
            auto* sink = static_cast<OBufferStream*>(http->GetOutStream());
            body = sink->ToString();
            primaryIp = http->GetPrimaryIp();
        }
        if (onDone) {
            onDone(kind, code);
        }
        if (stopOnDone) {
            Stop();
        }
    }
    void OnStarted() override {
        EXPECT_TRUE(IsOnMainThread());
        ++started;
        CHttpBase::OnStarted();
    }
    void OnHeader(int32_t status, const ProtoValue& headers) override {
        EXPECT_TRUE(IsOnMainThread());
        statuses.push_back(status);
        CHttpBase::OnHeader(status, headers);
    }
    void OnProgress(uint64_t bytes) override { progress += bytes; }

    CCurlHttp* Http() const { return GetCurlHttp(); }
    ProtoValue& Result() { return m_result; }
    const std::vector<std::string>& ConnectTo() const { return m_connectTo; }
    bool Redirected() const { return m_redirected; }
    uint32_t StartTick() const { return m_startTick; }
    void MarkDelayed(uint32_t tick) {
        m_delayed = true;
        m_delayTick = tick;
    }

    // Settings for the next start.
    HttpError startResult;
    std::string presetBody;
    std::string postBody;
    bool resuming = false;
    bool notifyProgress = false;
    bool stopOnDone = true;
    std::function<void(int32_t, int32_t)> onDone;
    std::function<OBaseStream*()> makeSink;  // default: a memory sink

    // Outcome.
    std::vector<HttpError> done;
    std::vector<int32_t> statuses;
    std::string body;
    std::string primaryIp;
    int started = 0;
    uint64_t progress = 0;

private:
    CurlListener* m_listener;
};

// The engine set-up, and files that stall.
class HttpTest : public enginetest::EngineTest {
protected:
    // A file at path whose next answer sends its headers and then nothing for 20 s.
    void AddSilentFile(const std::string& path, std::string content) {
        server.AddFile(path, std::move(content));
        FaultSpec stall;
        stall.stallAfter = 0;
        stall.stallMs = 20000;
        server.AddFault(path, stall);
    }
};

// A started workshop for the fixture's lifetime.
struct StartedWorkshop {
    StartedWorkshop() {
        workshop.Init();
        workshop.StartThread();
    }
    CCurlWorkshop workshop;
};

}  // namespace httptest
