// The set-up every test of the HTTP engine shares: on the main thread, a dispatcher for
// main-thread tasks, the test CA as the trusted bundle, and a plain loopback server; the
// main loop run until a condition holds or for a while.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "commonlib/http/HttpSecurity.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/MessageLoop.h"
#include "tools/testserver/TestHttpServer.h"

namespace enginetest {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::IsMessageLoopThread());
        ASSERT_TRUE(CreateDispatchWindow());
        SetHttpCaBundle(TestHttpServer::CaFile());
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        DestroyDispatcher();
        platform::PumpPendingMessages();
        SetHttpCaBundle("");
    }

    // Runs the main loop until done() or the limit, which only ends a test that would
    // otherwise hang: sanitizers on a busy machine make every round trip slower.
    static bool RunUntil(const std::function<bool()>& done, int64_t limitMs = 60000) {
        return platform::RunMessageLoopUntil(done, limitMs);
    }
    static void RunFor(int64_t ms) {
        platform::RunMessageLoopUntil([] { return false; }, ms);
    }
    std::string Url(const std::string& path) const { return server.BaseUrl() + path; }

    TestHttpServer server;
};

}  // namespace enginetest
