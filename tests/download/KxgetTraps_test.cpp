// kxget leaves no trap behind: a file that fails its digest is moved aside so the same command
// downloads afresh; a second kxget on a target another one writes ends at once and names it;
// the size probe costs a server little whatever it does with the range; a damaged resume state
// and a resume state that cannot be saved are told in words; and no meta file reaches the disk
// before the bytes it claims.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/download/DownloadHarness.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/TestHttpServer.h"

namespace {

using dltest::kBlock;

std::vector<std::string> Kxget(std::vector<std::string> args) {
    args.insert(args.begin(), {BuiltProgram("tools/kxget/kxget"), "--quiet"});
    return args;
}

// How many times text occurs in haystack.
size_t Count(const std::string& haystack, const std::string& text) {
    size_t n = 0;
    for (size_t at = haystack.find(text); at != std::string::npos;
         at = haystack.find(text, at + 1)) {
        ++n;
    }
    return n;
}

bool Has(const std::string& line, const std::string& text) {
    return line.find(text) != std::string::npos;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One file served at /f.bin, and a folder for its target.
class KxgetTraps : public ::testing::Test {
protected:
    // Serves size bytes (of seed), every answer paced at bytesPerSecond when it is not 0.
    void Serve(int64_t size, int seed, int64_t bytesPerSecond = 0) {
        content = dltest::Pattern(size, seed);
        ASSERT_TRUE(server.Start());
        server.AddFile("/f.bin", content);
        if (bytesPerSecond != 0) {
            server.AddFault("/f.bin", FaultSpec{.bytesPerSecond = bytesPerSecond}, -1);
        }
    }
    std::string Url() const { return server.BaseUrl() + "/f.bin"; }

    std::string content;
    TestHttpServer server;
    TempDir dir;
    const std::string target = dir.path() + "/f.bin";
};

TEST_F(KxgetTraps, AFileFailingItsDigestIsMovedAsideAndTheSameCommandFetchesItAfresh) {
    Serve(3 * kBlock, 71);
    // A mirror that lies about one byte in the middle: the finished file is not the one asked.
    server.AddFault("/f.bin", FaultSpec{.flipAt = 100000}, -1);
    std::ofstream(target + ".bad") << "an older bad file";
    const std::vector<std::string> argv = Kxget({"--md5", dltest::Md5Of(content), Url(), target});

    const ProcessOutput first = RunAndCapture(argv, {}, 60000);
    EXPECT_EQ(4, first.exitCode) << first.err;
    EXPECT_NE(std::string::npos,
              first.err.find("MD5 mismatch: " + target + " is not the file asked for; moved to " +
                             target + ".bad; run the same command"))
        << first.err;
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(content.size(), std::filesystem::file_size(target + ".bad"));

    server.ClearFaults();
    server.ClearRequests();
    const ProcessOutput second = RunAndCapture(argv, {}, 60000);
    EXPECT_EQ(0, second.exitCode) << second.err;
    EXPECT_TRUE(ReadFileBytes(target) == content);
    EXPECT_GE(server.BytesSent("/f.bin"), static_cast<int64_t>(content.size()))
        << "the second run did not fetch the file afresh";
}

TEST_F(KxgetTraps, ASecondKxgetOnATargetBeingWrittenEndsAtOnceAndNamesTheFirst) {
    Serve(4 * kBlock, 72, 2 * 1024 * 1024);
    const std::vector<std::string> argv = Kxget(
        {"--size", std::to_string(content.size()), "--md5", dltest::Md5Of(content), Url(), target});
    BackgroundProcess first(argv);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(WaitUntil([&] { return server.BytesSent("/f.bin") > 0; }, 20000));

    const ProcessOutput second = RunAndCapture(argv, {}, 20000);
    EXPECT_EQ(3, second.exitCode) << second.err;
    EXPECT_NE(std::string::npos, second.err.find("is being downloaded by another process (pid " +
                                                 std::to_string(first.pid()) + ", kxget)"))
        << second.err;
    EXPECT_NE(std::string::npos, second.err.find("et 3 ec 815")) << second.err;

    EXPECT_EQ(0, first.Wait(60000));
    EXPECT_TRUE(ReadFileBytes(target) == content);
    // The second one fetched nothing: one copy of the file went out, and the first one's last
    // block may have been cut by nothing else.
    EXPECT_LE(server.BytesSent("/f.bin"), static_cast<int64_t>(content.size()));
}

TEST_F(KxgetTraps, TheSizeProbeCostsTheServerAtMost64KiB) {
    Serve(64 * 1024 * 1024, 73);
    const struct {
        const char* name;
        FaultSpec fault;
        int times;
    } rows[] = {
        {"a server with ranges", FaultSpec{}, 0},
        {"a server that ignores ranges", FaultSpec{.ignoreRange = true}, -1},
        {"a server that refuses the range once: HEAD", FaultSpec{.status = 416}, 1},
        {"a Content-Length 1000 short (below zero for one byte)",
         FaultSpec{.contentLengthDelta = -1000}, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.ClearFaults();
        server.ClearRequests();
        std::filesystem::remove(target);
        if (row.times != 0) {
            server.AddFault("/f.bin", row.fault, row.times);
        }
        const ProcessOutput run =
            RunAndCapture(Kxget({"--md5", dltest::Md5Of(content), Url(), target}), {}, 60000);
        EXPECT_EQ(0, run.exitCode) << run.err;
        // What crossed the wire: the download's one copy, and the probe's share. (A sole source
        // that ignores ranges sends the file whole to the download itself.)
        EXPECT_LE(server.BytesDelivered("/f.bin"),
                  static_cast<int64_t>(content.size()) + 64 * 1024);
        ASSERT_FALSE(server.Requests().empty());
        const RecordedRequest probe = server.Requests().front();
        EXPECT_EQ("GET", probe.method);
        EXPECT_EQ("bytes=0-0", probe.headers.count("range") ? probe.headers.at("range") : "");
    }
}

TEST_F(KxgetTraps, ADamagedResumeStateIsToldAndTheFileStillRight) {
    const int64_t size = 3 * kBlock;
    Serve(size, 74);
    // What a first run would have left: the first block in the data file, the rest missing,
    // and then the meta file cut in two.
    std::ofstream(target + ".nvdt", std::ios::binary)
        << content.substr(0, kBlock) + std::string(size - kBlock, '\0');
    platform::SetDriveRoots({{u'C', dir.path()}});
    dltest::WriteMeta(target + ".nvdt.nvmt", size, u"", {{kBlock, size - 1}});
    const std::string meta = ReadFileBytes(target + ".nvdt.nvmt");
    std::ofstream(target + ".nvdt.nvmt", std::ios::binary | std::ios::trunc)
        << meta.substr(0, meta.size() / 2);

    const ProcessOutput run =
        RunAndCapture(Kxget({"--size", std::to_string(size), Url(), target}), {}, 60000);
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_TRUE(ReadFileBytes(target) == content);
    EXPECT_NE(std::string::npos,
              run.err.find("kxget: the resume state " + target +
                           ".nvdt.nvmt is damaged (it is not one whole saved state (cut short or "
                           "overwritten)): the download starts again from byte 0"))
        << run.err;
}

// A small file system over the download folder, as root only.
class SmallFolder {
public:
    SmallFolder(const std::string& folder, const std::string& size) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        m_mounted = geteuid() == 0 &&
                    mount("kxtest", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallFolder() {
        if (m_mounted) {
            umount2(m_folder.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return m_mounted; }

private:
    std::string m_folder;
    bool m_mounted = false;
};

TEST_F(KxgetTraps, AResumeStateThatCannotBeSavedIsToldOnceAndLeavesNoTemporaryFile) {
    const int64_t size = 4 * kBlock;
    Serve(size, 75, 1024 * 1024);
    const std::string folder = dir.path() + "/small";
    SmallFolder small(folder, "8m");
    if (!small.mounted()) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    const std::string smallTarget = folder + "/f.bin";
    // Once the first state is saved, the disk fills up: the data file is allocated in full
    // already, the next saves find no room.
    std::thread fill([&] {
        if (!WaitUntil([&] { return std::filesystem::exists(smallTarget + ".nvdt.nvmt"); },
                       20000)) {
            return;
        }
        std::ofstream filler(folder + "/filler", std::ios::binary);
        const std::string chunk(64 * 1024, 'x');
        while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
        }
    });
    const ProcessOutput run = RunAndCapture(Kxget({"--size", std::to_string(size), "--md5",
                                                   dltest::Md5Of(content), Url(), smallTarget}),
                                            {}, 60000);
    fill.join();
    EXPECT_TRUE(std::filesystem::exists(folder + "/filler"));
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_TRUE(ReadFileBytes(smallTarget) == content);
    EXPECT_EQ(1u, Count(run.err, "kxget: cannot save the resume state: ")) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("(no space left on the disk)")) << run.err;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_NE(".mbk", entry.path().extension()) << entry.path();
    }
}

// The order the resume state reaches the disk in, as kxget's system calls show it under
// strace: every meta file that replaces the last one was flushed itself, and the data file
// before it, so a lost power never leaves a meta file that claims bytes the disk does not hold.
TEST_F(KxgetTraps, EveryMetaFileReplacedWasFlushedAndTheDataFileBeforeIt) {
    const int64_t size = 5 * kBlock;
    // Three seconds or so: a first save at the first block, and paced ones after it.
    Serve(size, 81, 2 * 1024 * 1024);
    const std::string trace = dir.path() + "/calls";
    // LeakSanitizer cannot run under ptrace: a sanitizer build's leak check is left out.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string noLeakCheck =
        "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0";
    const ProcessOutput run = RunAndCapture(
        {"/usr/bin/strace", "-f", "-qq", "-y", "-E", noLeakCheck, "-o", trace, "-e",
         "trace=fdatasync,fsync,rename,renameat,renameat2", BuiltProgram("tools/kxget/kxget"),
         "--quiet", "--size", std::to_string(size), Url(), target},
        {}, 60000);
    if (run.exitCode != 0 && !std::filesystem::exists(target)) {
        GTEST_SKIP() << "kxget cannot be traced here (strace: " << run.err << ")";
    }
    ASSERT_EQ(0, run.exitCode) << run.err;
    EXPECT_TRUE(ReadFileBytes(target) == content);

    const std::string data = target + ".nvdt>";
    const std::string temporary = target + ".nvdt.nvmt.mbk";
    std::ifstream calls(trace);
    std::string line;
    bool dataFlushed = false;
    bool temporaryFlushed = false;
    int replaced = 0;
    while (std::getline(calls, line)) {
        if (!Has(line, "= 0")) {
            continue;
        }
        if ((Has(line, "fdatasync(") || Has(line, "fsync(")) && Has(line, data)) {
            dataFlushed = true;
        } else if (Has(line, "fsync(") && Has(line, temporary + ">")) {
            temporaryFlushed = true;
        } else if (Has(line, "rename") && Has(line, "f.bin.nvdt.nvmt.mbk\"")) {
            // By its path, or by its name beside a folder's descriptor (renameat).
            EXPECT_TRUE(dataFlushed) << "the meta file replaced without the data flushed: " << line;
            EXPECT_TRUE(temporaryFlushed) << "a meta file renamed unflushed: " << line;
            dataFlushed = false;
            temporaryFlushed = false;
            ++replaced;
        }
    }
    EXPECT_GE(replaced, 2) << "fewer saves than a first one and a paced one";
}

}  // namespace
