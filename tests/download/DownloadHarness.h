// A download engine running against three fixture servers (127.0.0.1, .2, .3, one port),
// with a temporary C: drive, the main loop driven by the test, and the completion recorded.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "commonlib/crypto/MD5.h"
#include "commonlib/download/DigestFollower.h"
#include "commonlib/download/DownloadService.h"
#include "commonlib/download/DownloadTaskLog.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/download/SchedulerTicker.h"
#include "commonlib/download/TaskMetaFile.h"
#include "commonlib/http/EngineClock.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/MessageLoop.h"
#include "platform/Paths.h"
#include "tests/support/BytePattern.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestHttpServer.h"

namespace dltest {

// The engine's block: 1.25 MiB, written out so a change to it shows in the tests.
constexpr int64_t kBlock = 1310720;

// Both are 0 for a finished download; for failed ones the tests expect et 3 with ec 6, 809 or 810.
struct Completion {
    int32_t et;
    int32_t ec;
};

inline std::optional<Completion>& LastCompletion() {
    // A local static of an inline function is one object for all files that include this header.
    // It outlives a test, so it has to be reset before another download is awaited.
    static std::optional<Completion> completion;
    return completion;
}

inline void OnCompleted(int32_t, int32_t et, int32_t ec) {
    LastCompletion() = Completion{et, ec};
}

inline std::string Md5Of(const std::string& bytes) {
    MD5 md5(bytes.data(), bytes.size());
    return md5.hex_digest();
}

// The Range header of every request for path, in order ("" for none).
inline std::vector<std::string> Ranges(const TestHttpServer& server, const std::string& path) {
    std::vector<std::string> ranges;
    for (auto& request : server.RequestsFor(path)) {
        // A request without the header still adds an entry, so index i here is request i of
        // RequestsFor().
        ranges.push_back(request.headers.count("range") ? request.headers.at("range") : "");
    }
    return ranges;
}

// Writes a meta file as the engine saves it, of a download of size bytes with hash and gaps
// (and the file's version, when given).
inline void WriteMeta(const std::string& hostPath, int64_t size, const std::u16string& hash,
                      const RangeList& gaps, const std::u16string& validator = u"") {
    ResumeState state;
    state.size = size;
    state.hash = hash;
    state.gaps = gaps;
    state.validator = validator;
    CTaskMetaFile meta;
    meta.value() = EncodeResumeState(state);
    std::u16string path;
    ASSERT_TRUE(platform::ToWindowsPath(hostPath, path));
    meta.SetPath(path);
    ASSERT_TRUE(meta.Save());
}

class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetDriveRoots({{u'C', m_dir.path()}});
        std::filesystem::create_directories(m_dir.path() + "/dl");
        ASSERT_TRUE(CreateDispatchWindow());
        LastCompletion().reset();
        ASSERT_TRUE(StartOnOnePort(m_servers)) << "no port free on 127.0.0.1, .2 and .3";
        InitDownloadEngine();
        StartSchedulerTicker();
    }

    void TearDown() override {
        StopSchedulerTicker();
        UninitDownloadEngine();
        for (auto& server : m_servers) {
            if (server) {
                server->Stop();
            }
        }
        DestroyDispatcher();
        SetEngineTickForTesting(EngineTick::kDownloads, nullptr);
    }

    // A fresh download folder, no completion and servers without faults or records: the
    // start of the next row of a table.
    void StartRow() {
        // A failed row leaves file.bin.nvdt and its .nvmt behind, and the next Add() could resume
        // from them instead of starting at byte 0.
        std::filesystem::remove_all(HostPath("dl"));
        std::filesystem::create_directories(HostPath("dl"));
        LastCompletion().reset();
        for (auto& server : m_servers) {
            server->ClearFaults();
            server->ClearRequests();
        }
    }

    // Serves content at path on all three servers.
    void Serve(const std::string& path, const std::string& content) {
        for (auto& server : m_servers) {
            server->AddFile(path, content);
        }
    }

    std::string Url(const std::string& path, int server = 0) const {
        return m_servers[server]->BaseUrl() + path;
    }

    void Add(const std::string& path, int64_t size, const std::u16string& spareIps = u"",
             const std::u16string& hash = u"hash", const std::u16string& cdnHost = u"",
             int64_t cdnMinSpeed = 0, const std::u16string& target = u"C:\\dl\\file.bin",
             const BlockHashes* blockHashes = nullptr,
             std::shared_ptr<CDigestFollower> follower = nullptr) {
        DownloadRequest request;
        request.url = Utf8ToWide(Url(path));
        request.spareIps = SplitSpareAddresses(spareIps);
        request.cdnHost = cdnHost;
        request.cdnMinSpeed = cdnMinSpeed;
        request.targetPath = target;
        request.size = size;
        request.hash = hash;
        if (blockHashes) {
            request.blockHashes = *blockHashes;
        }
        request.follower = std::move(follower);
        request.statsJson = "{\"base\":1}";
        request.userContext = 7;
        request.completion = OnCompleted;
        AddDownloadFile(request);
    }

    // Runs the message loop on the calling thread and returns false on timeout. A result left from
    // an earlier download ends the wait at once.
    bool WaitForCompletion(int64_t timeoutMs = 30000) {
        return platform::RunMessageLoopUntil([] { return LastCompletion().has_value(); },
                                             timeoutMs);
    }

    std::string HostPath(const std::string& relative) const {
        return m_dir.path() + "/" + relative;
    }

    std::string ReadHost(const std::string& relative) const {
        return ReadFileBytes(HostPath(relative));
    }

    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(HostPath(relative));
    }

    // Summed over the three servers, this equals the file size when every byte was fetched exactly
    // once.
    int64_t BodyBytesServed(const std::string& path) const {
        int64_t total = 0;
        for (const auto& server : m_servers) {
            total += server->BytesSent(path);
        }
        return total;
    }

    TempDir m_dir;
    std::unique_ptr<TestHttpServer> m_servers[3];
};

// The task record lines of every report made while it lives.
class TaskRecords {
public:
    TaskRecords() {
        // The uploader keeps the address of this object, hence the deleted copies and the reset in
        // the destructor.
        CDownloadTaskLog::SetUploader([this](const ProtoValue& stats) {
            auto section = stats.get(u"log").begin();
            // The lines sit in the second entry of the log section, so the first is stepped over;
            // a report needs at least two entries.
            ++section;
            const ProtoValue& log = section.value().get(u"下载日志");
            for (auto it = log.begin(); !it.atEnd(); ++it) {
                m_lines.push_back(WideToUtf8(it.value().string()));
            }
        });
    }
    ~TaskRecords() { CDownloadTaskLog::SetUploader(nullptr); }
    TaskRecords(const TaskRecords&) = delete;
    TaskRecords& operator=(const TaskRecords&) = delete;

    bool Has(const std::string& text) const {
        return std::any_of(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

private:
    std::vector<std::string> m_lines;
};

// For tests that look at a task while it runs.
class RunningDownloadTest : public DownloadTest {
protected:
    // Null while the queue is empty. The queue owns the task, so ask again after the message loop
    // has run rather than keep the pointer.
    CDownloadTask* Task() {
        auto& tasks = CDownloadTaskQueue::Instance().tasks();
        return tasks.empty() ? nullptr : tasks.front().get();
    }
};

}  // namespace dltest
