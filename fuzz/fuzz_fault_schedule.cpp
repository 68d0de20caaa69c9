// libFuzzer target: one whole download of a small file from three sources (127.0.0.1, .2 and
// .3 on one port), each source a loopback server that plays the input's faults on its next
// requests, one per request, and then serves soundly (fuzz/FaultSchedule.h reads the input).
//
// The engine's clocks (the download rules' and the requests' time-outs and retry delays) run
// faster than real time by the input's speed-up, and jump past the 10 s a task waits when it
// has no source left, so every time rule is reached without waiting for it.
//
// Checks, on every input: the task ends; a success leaves the server's exact bytes at the
// target; a failure leaves no target file; a download without faults succeeds. Sanitizer
// reports end the run as well.
//
// Replay: the faults are bound to each source's requests in order, so an input replays the
// same faults; which peer sends which request still depends on thread timing, so replay a
// finding a few times (`fuzz_fault_schedule -runs=20 FILE`).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "commonlib/download/DownloadService.h"
#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/download/SchedulerTicker.h"
#include "commonlib/http/EngineClock.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "fuzz/FaultSchedule.h"
#include "fuzz/FuzzCheck.h"
#include "platform/MessageLoop.h"
#include "platform/Time.h"
#include "tests/support/BytePattern.h"

namespace {

using fuzzschedule::kSources;

// A real-time bound far above what a schedule can take (16 faults of at most 320 ms of server
// waiting each, and the engine's waits sped up): past it the task is taken as hung.
constexpr int64_t kOutcomeMs = 60000;

struct Completion {
    int32_t et;
    int32_t ec;
};
std::optional<Completion> g_completion;

void OnCompleted(int32_t, int32_t et, int32_t ec) {
    g_completion = Completion{et, ec};
}

// The engine's time: real time times the speed-up, plus the jumps.
struct EngineTime {
    uint32_t realStart = platform::GetTickCount();
    uint32_t speedUp = 1;
    uint32_t jumped = 0;
    uint32_t Now() const {
        return 1000000 + (platform::GetTickCount() - realStart) * speedUp + jumped;
    }
};
EngineTime g_time;

CDownloadTask* Task() {
    auto& tasks = CDownloadTaskQueue::Instance().tasks();
    return tasks.empty() ? nullptr : tasks.front().get();
}

// Every 10 ms of real time: what the engine's own ticker does every 500 ms (released retry
// delays, time-outs), and the jump over the wait of a task left without sources.
void OnFuzzTick(platform::HWND, platform::UINT, platform::UINT_PTR, uint32_t) {
    if (CHttpMgr* scheduler = DownloadScheduler()) {
        scheduler->CheckDelayed();
        scheduler->CheckTimeouts();
    }
    CDownloadTask* task = Task();
    if (!g_completion && task && task->peers().empty()) {
        CDownloadTaskQueue::Instance().OnTimer();
        g_time.jumped += 10001;
        CDownloadTaskQueue::Instance().OnTimer();
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        FuzzDriveC();
        return CreateDispatchWindow();
    }();
    Check(ready);
    std::unique_ptr<TestHttpServer> servers[kSources];
    Check(StartOnOnePort(servers));
    const std::string path = "/f.bin";
    const std::vector<std::string> locations = {
        servers[0]->BaseUrl() + path, servers[1]->BaseUrl() + path,
        servers[2]->BaseUrl() + path, servers[0]->BaseUrl() + "/missing.bin",
        "http://127.0.0.1:1" + path,  // nothing listens there
    };
    const fuzzschedule::Schedule schedule = fuzzschedule::ReadSchedule(data, size, locations);
    const std::string content = dltest::Pattern(static_cast<size_t>(schedule.fileSize), 7);
    for (int i = 0; i < kSources; ++i) {
        servers[i]->AddFile(path, content);
        for (const FaultSpec& fault : schedule.faults[i]) {
            servers[i]->AddFault(path, fault, 1);
        }
    }

    const std::string folder = FuzzDriveC() + "/dl";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    g_completion.reset();
    g_time = EngineTime{};
    g_time.speedUp = schedule.speedUp;
    SetEngineTickForTesting(EngineTick::kDownloads, [] { return g_time.Now(); });
    SetEngineTickForTesting(EngineTick::kRequests, [] { return g_time.Now(); });
    Check(InitDownloadEngine());
    StartSchedulerTicker();
    const platform::UINT_PTR tick = platform::SetTimer(nullptr, 0, 10, OnFuzzTick);
    Check(tick != 0);

    const std::u16string url = Utf8ToWide(servers[0]->BaseUrl() + path);
    Check(AddDownloadFile(u"hash", u"", url.c_str(), u"127.0.0.2;127.0.0.3", u"C:\\dl\\file.bin",
                          schedule.fileSize, 0, 0, "{}", nullptr, OnCompleted));
    const bool ended =
        platform::RunMessageLoopUntil([] { return g_completion.has_value(); }, kOutcomeMs);
    Check(ended);

    const std::string target = folder + "/file.bin";
    const bool succeeded = g_completion->et == 0 && g_completion->ec == 0;
    if (succeeded) {
        Check(ReadFile(target) == content);
    } else {
        Check(!std::filesystem::exists(target));
    }
    if (schedule.empty() && !succeeded) {
        std::fprintf(stderr, "a download without faults ended with (%d, %d)\n", g_completion->et,
                     g_completion->ec);
        Check(succeeded);
    }

    platform::KillTimer(nullptr, tick);
    StopSchedulerTicker();
    UninitDownloadEngine();
    for (auto& server : servers) {
        server->Stop();
    }
    SetEngineTickForTesting(EngineTick::kDownloads, nullptr);
    SetEngineTickForTesting(EngineTick::kRequests, nullptr);
    return 0;
}
