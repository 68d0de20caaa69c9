// Shared pieces of the API command tests: the engine fixture with the API engine and its
// application timer, a log file on a temporary drive that tests read back, and a
// recorder for command callbacks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "commonlib/http/DNSThread.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/http/HttpSecurity.h"
#include "commonlib/logger/FileLogger.h"
#include "commonlib/logger/LogCipher.h"
#include "commonlib/logger/LogRecordReader.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/MessageLoop.h"
#include "platform/Paths.h"
#include "tests/support/EngineTestSupport.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "tools/testserver/FakeDnsServer.h"
#include "tools/testserver/TestHttpServer.h"

namespace apicmdtest {

// What a command's callback delivered.
struct Outcome {
    int calls = 0;
    std::string body;
    HttpError error;

    static void Record(void* user, const std::string& body, int32_t kind, int32_t code) {
        EXPECT_TRUE(IsOnMainThread());
        auto* outcome = static_cast<Outcome*>(user);
        ++outcome->calls;
        outcome->body = body;
        outcome->error = {kind, code};
    }
};

class ApiCommandTest : public enginetest::EngineTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform::IsMessageLoopThread());
        platform::SetDriveRoots({{u'C', m_logDir.path()}});
        ASSERT_TRUE(FileLogger::Instance().Open(u"C:\\apicmd.kxelog"));
        ASSERT_NO_FATAL_FAILURE(EngineTest::SetUp());
        HttpInit();
        // The application timer, faster: time-outs and delayed restarts on every tick.
        m_timer = platform::SetTimer(nullptr, 0, 100, &ApplicationTimer);
        ASSERT_NE(m_timer, 0u);
    }
    void TearDown() override {
        platform::KillTimer(nullptr, m_timer);
        HttpUnInit();
        EngineTest::TearDown();
        SetDnsThreadNameServers("");
        FileLogger::Instance().Close();
    }

    static void ApplicationTimer(platform::HWND, platform::UINT, platform::UINT_PTR, uint32_t) {
        if (CHttpMgr* mgr = GetApiHttpMgr()) {
            mgr->CheckTimeouts();
            mgr->CheckDelayed();
        }
    }

    // The log file's lines so far.
    std::vector<std::u16string> LogLines() const {
        std::ifstream in(m_logDir.path() + "/apicmd.kxelog", std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        return ReadLogRecords(data, BuildLogKey()).lines;
    }
    // The lines at or after from containing text, in order.
    std::vector<std::u16string> LinesWith(std::u16string_view text, int from = 0) const {
        const std::vector<std::u16string> lines = LogLines();
        std::vector<std::u16string> found;
        for (int i = from; i < static_cast<int>(lines.size()); ++i) {
            if (lines[i].find(text) != std::u16string::npos) {
                found.push_back(lines[i]);
            }
        }
        return found;
    }
    // Index of the first line at or after from containing text; -1 when none.
    int FindLine(std::u16string_view text, int from = 0) const {
        const std::vector<std::u16string> lines = LogLines();
        for (int i = from; i < static_cast<int>(lines.size()); ++i) {
            if (lines[i].find(text) != std::u16string::npos) {
                return i;
            }
        }
        return -1;
    }

    // A loopback port nothing listens on: a server's, after it stopped.
    static int ClosedPort(const std::string& address = "127.0.0.1") {
        TestHttpServer::Options options;
        options.address = address;
        TestHttpServer gone(options);
        EXPECT_TRUE(gone.Start());
        const int port = gone.port();
        gone.Stop();
        return port;
    }

    TempDir m_logDir;
    platform::UINT_PTR m_timer = 0;
};

}  // namespace apicmdtest
