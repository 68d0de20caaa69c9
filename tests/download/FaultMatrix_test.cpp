// The download engine against misbehaving servers, as one table: each row is a fault of the
// domain source (127.0.0.1), sometimes with a sound second source (127.0.0.2), and what the
// download must end with: the server's exact bytes, or a failure code. Never success with
// other bytes.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cctype>
#include <string>
#include <vector>

#include "commonlib/http/EngineClock.h"
#include "platform/Time.h"
#include "tests/download/DownloadHarness.h"

namespace {

using dltest::DownloadTest;
using dltest::LastCompletion;
using dltest::Pattern;

constexpr int64_t kSize = 3000000;  // three blocks, the last one short

// What happens to the download's folder while the row runs.
enum class Disturbance {
    kNone,
    kRemoveFolder,  // removed once the first bytes are in
    kNoSpace,       // a 1 MiB file system for a 3 MB download: the data file cannot be
                    // sized for want of space (813); a file-size limit where no file
                    // system can be mounted: for being too large (6)
    kDiskFills,     // a 1 MiB file system holding the data file unreserved (sparse, as a file
                    // system without reservations leaves it), resumed: the disk fills under
                    // the writers, and the task ends with 813 at once, no source retried
    kFastClock,     // the requests' clock runs eight times fast: a stall times out in 2 s
    kFrozenClock,   // the requests' clock stands still: no inactivity time-out (nor retry)
                    // ever comes, so the row ends only by what the servers sent
};

struct FaultRow {
    const char* name;
    FaultSpec fault;
    int times;  // requests of the domain source that get the fault; -1: every one
    bool secondSource;
    Disturbance disturbance;
    int32_t ec;  // 0: the right file; else the task ends with (3, ec)
};

FaultSpec Fault(std::function<void(FaultSpec&)> set) {
    FaultSpec fault;
    set(fault);
    return fault;
}

// A small file system over the download folder where the machine allows mounting one (as
// root); otherwise a file-size limit stands in for it. Undone when the row ends.
class NoSpace {
public:
    explicit NoSpace(const std::string& folder) : m_folder(folder) {
        m_mounted = mount("kxtest", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
        if (!m_mounted) {
            getrlimit(RLIMIT_FSIZE, &m_saved);
            m_oldHandler = signal(SIGXFSZ, SIG_IGN);
            rlimit limit = m_saved;
            limit.rlim_cur = 1 << 20;
            setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
    ~NoSpace() {
        if (m_mounted) {
            umount2(m_folder.c_str(), MNT_DETACH);
        } else {
            setrlimit(RLIMIT_FSIZE, &m_saved);
            signal(SIGXFSZ, m_oldHandler);
        }
    }

    // The download meets a full disk, not a limit on a file's size.
    bool mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
    rlimit m_saved{};
    sighandler_t m_oldHandler = SIG_DFL;
};

class FaultMatrixTest : public DownloadTest {
protected:
    CDownloadTask* Task() {
        auto& tasks = CDownloadTaskQueue::Instance().tasks();
        return tasks.empty() ? nullptr : tasks.front().get();
    }

    // Until the task completes; a task left without sources is moved past its 10 s on the
    // engine's clock.
    bool WaitForOutcome(uint32_t& now) {
        return platform::RunMessageLoopUntil(
            [&] {
                CDownloadTask* task = Task();
                if (!LastCompletion() && task && task->peers().empty()) {
                    CDownloadTaskQueue::Instance().OnTimer();
                    now += 10001;
                    CDownloadTaskQueue::Instance().OnTimer();
                }
                return LastCompletion().has_value();
            },
            90000);
    }

    void RunRow(const FaultRow& row) {
        SCOPED_TRACE(row.name);
        StartRow();
        const std::string content = Pattern(kSize, 11);
        Serve("/f.bin", content);
        m_servers[0]->AddFault("/f.bin", row.fault, row.times);
        uint32_t now = 1000000;
        SetEngineTickForTesting(EngineTick::kDownloads, [&] { return now; });
        if (row.disturbance == Disturbance::kFastClock) {
            SetEngineTickForTesting(EngineTick::kRequests, [start = platform::GetTickCount()] {
                return start + (platform::GetTickCount() - start) * 8;
            });
        }
        if (row.disturbance == Disturbance::kFrozenClock) {
            SetEngineTickForTesting(EngineTick::kRequests,
                                    [start = platform::GetTickCount()] { return start; });
        }

        std::optional<NoSpace> noSpace;
        if (row.disturbance == Disturbance::kNoSpace ||
            row.disturbance == Disturbance::kDiskFills) {
            noSpace.emplace(HostPath("dl"));
        }
        if (row.disturbance == Disturbance::kDiskFills) {
            if (!noSpace->mounted()) {
                GTEST_SKIP() << "needs a tmpfs mount (root): a file-size limit refuses the "
                                "writes as too large, not as a full disk";
            }
            std::ofstream(HostPath("dl/file.bin.nvdt"), std::ios::binary).close();
            std::filesystem::resize_file(HostPath("dl/file.bin.nvdt"), kSize);
            dltest::WriteMeta(HostPath("dl/file.bin.nvdt.nvmt"), kSize, u"hash", {{0, kSize - 1}});
        }
        Add("/f.bin", kSize, row.secondSource ? u"127.0.0.2" : u"");
        if (row.disturbance == Disturbance::kRemoveFolder) {
            ASSERT_TRUE(platform::RunMessageLoopUntil(
                [&] { return Task() && Task()->GetCompletedSize() > 0; }, 20000));
            std::filesystem::remove_all(HostPath("dl"));
        }
        ASSERT_TRUE(WaitForOutcome(now));
        const int32_t ec = noSpace && !noSpace->mounted() ? kTaskFileError : row.ec;
        noSpace.reset();
        const dltest::Completion outcome = *LastCompletion();
        if (outcome.et == 0 && outcome.ec == 0) {
            // Whatever the row expects, a success must carry the server's bytes.
            EXPECT_TRUE(ReadHost("dl/file.bin") == content) << "success with wrong bytes";
        }
        EXPECT_EQ(ec == 0 ? 0 : 3, outcome.et);
        EXPECT_EQ(ec, outcome.ec);
        if (ec != 0) {
            EXPECT_FALSE(Exists("dl/file.bin"));
        }
        if (row.disturbance == Disturbance::kDiskFills) {
            // None tried again what the disk refused: one source asks once; of two, one may
            // end its run while the disk still has room (it holds a block, no more) and take
            // part of the other's, one request more.
            size_t requests = 0;
            for (auto& server : m_servers) {
                requests += server->RequestsFor("/f.bin").size();
            }
            EXPECT_LE(requests, row.secondSource ? 3u : 1u);
        }
        SetEngineTickForTesting(EngineTick::kDownloads, nullptr);
        SetEngineTickForTesting(EngineTick::kRequests, nullptr);
    }
};

// The rows: elsewhere serves the file, missing does not.
std::vector<FaultRow> Rows(const std::string& elsewhere, const std::string& missing) {
    return {
        {"206 without Content-Length cut short", Fault([](FaultSpec& f) {
             f.omitContentLength = true;
             f.endAfter = 500000;
         }),
         -1, false, Disturbance::kNone, 0},
        {"Content-Range ending early, once", Fault([](FaultSpec& f) { f.rangeEndShift = -600000; }),
         1, false, Disturbance::kNone, 0},
        {"Content-Range ending early, always, a second source",
         Fault([](FaultSpec& f) { f.rangeEndShift = -600000; }), -1, true, Disturbance::kNone, 0},
        {"Content-Range ending early without Content-Length", Fault([](FaultSpec& f) {
             f.rangeEndShift = -600000;
             f.omitContentLength = true;
         }),
         -1, true, Disturbance::kNone, 0},
        {"Content-Range 100 bytes on, always, the only source: read as one stream",
         Fault([](FaultSpec& f) { f.rangeStartShift = 100; }), -1, false, Disturbance::kNone, 0},
        {"Content-Range 64 KiB back, always, the only source: read as one stream",
         Fault([](FaultSpec& f) { f.rangeStartShift = -65536; }), -1, false, Disturbance::kNone, 0},
        {"Content-Range 64 KiB on, always, a second source",
         Fault([](FaultSpec& f) { f.rangeStartShift = 65536; }), -1, true, Disturbance::kNone, 0},
        {"Content-Length 1000 short, always, the only source",
         Fault([](FaultSpec& f) { f.contentLengthDelta = -1000; }), -1, false, Disturbance::kNone,
         0},
        {"206 without Content-Length, the connection kept open, the only source",
         Fault([](FaultSpec& f) { f.unsizedKeepOpen = true; }), -1, false,
         Disturbance::kFrozenClock, 0},
        {"gzip, the only source", Fault([](FaultSpec& f) { f.gzip = true; }), -1, false,
         Disturbance::kNone, 814},
        {"gzip once, a second source", Fault([](FaultSpec& f) { f.gzip = true; }), 1, true,
         Disturbance::kNone, 0},
        {"Content-Range for another total", Fault([](FaultSpec& f) { f.totalOverride = 5000000; }),
         -1, false, Disturbance::kNone, 810},
        {"200 to a range, the only source: one stream from byte 0",
         Fault([](FaultSpec& f) { f.ignoreRange = true; }), -1, false, Disturbance::kNone, 0},
        {"200 to a range, a second source: the first drops out",
         Fault([](FaultSpec& f) { f.ignoreRange = true; }), -1, true, Disturbance::kNone, 0},
        {"200 to a range of another size, the only source", Fault([](FaultSpec& f) {
             f.ignoreRange = true;
             f.contentLengthDelta = 10;
         }),
         -1, false, Disturbance::kNone, 810},
        {"reset mid-block, a second source", Fault([](FaultSpec& f) { f.resetAfter = 100000; }), -1,
         true, Disturbance::kNone, 0},
        {"reset mid-block, the only source", Fault([](FaultSpec& f) { f.resetAfter = 100000; }), -1,
         false, Disturbance::kNone, 809},
        {"stall until the inactivity time-out", Fault([](FaultSpec& f) {
             f.stallAfter = 1000;
             f.stallMs = 60000;
         }),
         1, false, Disturbance::kFastClock, 0},
        {"redirect to a good source", Fault([&](FaultSpec& f) {
             f.status = 302;
             f.location = elsewhere;
         }),
         -1, false, Disturbance::kNone, 0},
        {"redirect to a bad source", Fault([&](FaultSpec& f) {
             f.status = 302;
             f.location = missing;
         }),
         -1, false, Disturbance::kNone, 809},
        {"416", Fault([](FaultSpec& f) { f.status = 416; }), -1, false, Disturbance::kNone, 809},
        {"404", Fault([](FaultSpec& f) { f.status = 404; }), -1, false, Disturbance::kNone, 809},
        {"503", Fault([](FaultSpec& f) { f.status = 503; }), -1, false, Disturbance::kNone, 809},
        {"503 with Retry-After: 1 twice, the only source", Fault([](FaultSpec& f) {
             f.status = 503;
             f.retryAfter = "1";
         }),
         2, false, Disturbance::kNone, 0},
        {"429 with a Retry-After date once, the only source", Fault([](FaultSpec& f) {
             f.status = 429;
             f.retryAfter = "Thu, 01 Jan 1970 00:00:00 GMT";
         }),
         1, false, Disturbance::kNone, 0},
        {"503 once, a second source", Fault([](FaultSpec& f) { f.status = 503; }), 1, true,
         Disturbance::kNone, 0},
        {"a body longer than asked", Fault([](FaultSpec& f) { f.rangeEndShift = 1000; }), -1, false,
         Disturbance::kNone, 0},
        {"folder removed mid-download", Fault([](FaultSpec& f) {
             f.stallAfter = 1000;
             f.stallMs = 1500;
         }),
         1, false, Disturbance::kRemoveFolder, 6},
        {"no space", FaultSpec{}, 1, false, Disturbance::kNoSpace, kTaskDiskFull},
        {"the disk fills", FaultSpec{}, 0, false, Disturbance::kDiskFills, kTaskDiskFull},
        {"the disk fills, a second source", FaultSpec{}, 0, true, Disturbance::kDiskFills,
         kTaskDiskFull},
        {"a sign-in page, the only source", Fault([](FaultSpec& f) {
             f.status = 200;
             f.statusBody = "<html><body>Sign in to the network</body></html>";
             f.statusContentType = "text/html; charset=utf-8";
         }),
         -1, false, Disturbance::kNone, 812},
        {"a sign-in page once, a second source", Fault([](FaultSpec& f) {
             f.status = 200;
             f.statusBody = "<!DOCTYPE html><p>Sign in</p>";
             f.statusContentType = "text/html";
         }),
         1, true, Disturbance::kNone, 0},
    };
}

// Each row a test of its own, so the rows run side by side.
class FaultMatrixRowTest : public FaultMatrixTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(FaultMatrixRowTest, EndsWithTheRightFileOrAFailureCode) {
    RunRow(Rows(Url("/f.bin", 1), Url("/missing.bin", 1)).at(GetParam()));
}

std::string RowName(const ::testing::TestParamInfo<size_t>& info) {
    std::string name;
    for (const char c : std::string(Rows("", "").at(info.param).name)) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name += c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrixRowTest,
                         ::testing::Range<size_t>(0, Rows("", "").size()), RowName);

}  // namespace
