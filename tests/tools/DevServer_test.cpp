// kxdevserver as a program: the script and package it serves, the posts it deciphers and
// checks, and the demo platform it packs, all over loopback with curl as the client.
#include <gtest/gtest.h>
#include <json/json.h>
#include <utime.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "BuildSettings.h"
#include "app/Updater/PackageDescription.h"
#include "app/Updater/ScriptCheck.h"
#include "commonlib/crypto/DES.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/ScriptSignature.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/delta/ChunkList.h"
#include "commonlib/delta/ChunkMap.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/Paths.h"
#include "platform/Profile.h"
#include "tests/support/DevelopmentScriptKey.h"
#include "tests/support/FileBytes.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/testserver/Validators.h"

namespace fs = std::filesystem;

namespace {

// A parse failure is recorded as a non-fatal expectation, with the parser's message and the text,
// and the test goes on with whatever value was filled in. Callers that index the result should
// therefore expect follow-on failures after the first one.
Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors << "\n" << text;
    return value;
}

// The caller's arguments follow a fixed prefix: no progress output, no proxy even if the
// environment names one (the server is on loopback), and a ten second limit so that a stalled
// answer can't hang the test. Callers read `out`, which holds the body unless `-o` sends it
// elsewhere, followed by what `-w` prints.
ProcessOutput Curl(std::vector<std::string> args) {
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "--noproxy", "*", "--max-time", "10"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunAndCapture(argv);
}

// Set at compile time by the build. The fixture hands this folder to the server to pack, and the
// installer test compares the unpacked launcher with the one in it.
const std::string kDemoDir = KX_DEMO_DIR;

// Waits until kxdevserver has written its ready file, saying it listens; false when it ended
// first or took more than 10 s.
bool WaitUntilReady(BackgroundProcess& server, const std::string& readyFile) {
    // 200 polls of 50 ms make up the 10 s limit.
    for (int i = 0; i < 200 && !fs::exists(readyFile); ++i) {
        // -2 is taken to mean that the process still runs; another result means it has ended, so
        // waiting longer for the file would be pointless.
        if (server.Wait(0) != -2) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Asked again because the loop also ends when the polls run out, and the file may have
    // appeared during the last sleep.
    return fs::exists(readyFile);
}

std::string Md5Hex(const std::string& bytes) {
    return MD5(bytes.data(), bytes.size()).hex_digest();
}

// GoogleTest builds a new fixture for each test, so each one gets its own folder, server process,
// record file and unspent fault. No test sees the posts or requests of another.
class DevServer : public ::testing::Test {
protected:
    void SetUp() override {
        // The server's file arguments are all built from this path, so an empty one has to stop
        // the test before the process starts.
        ASSERT_FALSE(m_dir.path().empty());
        // Port 0 lets the system choose a free port, which the test then learns from the ready
        // file. The fault makes the first request for /nvinstaller.exe fail with 503, so a test
        // that needs the package has to spend that request first.
        m_server = std::make_unique<BackgroundProcess>(std::vector<std::string>{
            BuiltProgram("tools/kxdevserver/kxdevserver"), "--http", "127.0.0.1:0",
            "--package-demo", kDemoDir, "--version", "2.1.600", "--cdn-min-speed", "51200",
            "--record", Path("received.jsonl"), "--ready-file", Path("ready.json"), "--fault",
            "/nvinstaller.exe:status=503,times=1", "--sign-key", DevelopmentScriptKeyPath()});
        ASSERT_TRUE(m_server->started());
        ASSERT_TRUE(WaitUntilReady(*m_server, Path("ready.json")))
            << "kxdevserver ended or did not listen";
        m_ready = ParseJson(ReadFileBytes(Path("ready.json")));
        // One --http option was given, so one address is expected. Tests append paths that begin
        // with a slash to it.
        ASSERT_EQ(1u, m_ready["http"].size());
        m_base = m_ready["http"][0].asString();
    }

    void TearDown() override {
        // TearDown runs even when SetUp failed, and the pointer is still null if the folder check
        // was what failed.
        if (m_server) {
            // A clean stop is part of what each test checks: after SIGTERM the server must exit
            // with code 0 within 10 s.
            m_server->Signal(SIGTERM);
            EXPECT_EQ(0, m_server->Wait(10000));
        }
    }

    std::string Path(const std::string& name) const { return m_dir.path() + "/" + name; }

    // The JSON lines kxdevserver recorded so far.
    std::vector<Json::Value> Received() const {
        // The file is read from its start on each call, so the entries come in the order they were
        // recorded and an index such as received[1] refers to the second post.
        std::vector<Json::Value> entries;
        std::istringstream lines(ReadFileBytes(Path("received.jsonl")));
        for (std::string line; std::getline(lines, line);) {
            entries.push_back(ParseJson(line));
        }
        return entries;
    }

    // Enciphers the line under the key, writes it as hex and wraps it in a one-element JSON array.
    // The result is the response body, a bar and the status, for example `{"code":0}`, a newline
    // and `|200`.
    std::string PostStatistics(const std::string& line, const std::string& key) {
        DesKeySchedule schedule;
        // Only a pointer is passed, without a length. A DES key is 8 bytes, so the key must have
        // at least that many; "wrongkey" has exactly 8.
        DesSetKey(schedule, reinterpret_cast<const uint8_t*>(key.data()));
        // Hex digits need no JSON escaping, so the body can be put together as plain text.
        std::string body =
            "[{\"body\":\"" + HexEncode(DesEncrypt(schedule, line)) + "\",\"headers\":{}}]\n";
        return Curl({"-w", "|%{http_code}", "-H", "Content-Type:application/json;charset=utf-8",
                     "--data-binary", body, m_base + m_ready["statisticsPath"].asString()})
            .out;
    }

    // Returns just the status, as the body is discarded. --form-string sends the values literally,
    // whereas curl's -F would give a leading @ or < and a ;type= suffix a special meaning. The
    // sign covers the exact data, so the bytes must arrive unchanged.
    std::string PostDownloadLog(const std::string& sign, const std::string& data) {
        return Curl({"-o", "/dev/null", "-w", "%{http_code}", "--form-string", "sign=" + sign,
                     "--form-string", "data=" + data,
                     m_base + m_ready["downloadLogPath"].asString()})
            .out;
    }

    // Declared before the server so that it is destroyed after it: the process object goes while
    // the folder holding its files still exists.
    TempDir m_dir;
    std::unique_ptr<BackgroundProcess> m_server;
    Json::Value m_ready;
    std::string m_base;
};

TEST_F(DevServer, ServesAScriptThePackageReaderReadsAndThePackageWithRanges) {
    std::string script = Curl({m_base + "/nvminiinstall.txt"}).out;
    EXPECT_EQ(m_ready["script"].asString(), script);
    EXPECT_EQ(ScriptVerdict::kValid,
              VerifyScriptSignature(script, kx::build::Keys::ScriptPublicKey));

    // The package the installer would read from this script, which its checks take.
    const ScriptRules rules{std::string(kx::build::Keys::ScriptPublicKey), u"release"};
    // An empty refusal means that the script was accepted.
    EXPECT_EQ("", CheckScript(script, rules, std::time(nullptr), u"").refusal);
    const PackageDescription package = ParsePackage(script);
    EXPECT_EQ(Utf8ToWide(m_base + "/nvinstaller.exe"), package.url);
    EXPECT_EQ(u"2.1.600", package.version);
    EXPECT_EQ(51200, package.thirdCdnMinSpeed);
    // The command line in SetUp gives no --ssl-url.
    EXPECT_EQ(u"", package.sslUrl);

    // The injected fault takes the first request, then the package is served.
    EXPECT_EQ("503",
              Curl({"-o", "/dev/null", "-w", "%{http_code}", m_base + "/nvinstaller.exe"}).out);
    // The fault was limited to one use, so this second request gets the real bytes, which the size
    // and both digests in the script must match.
    std::string whole = Curl({m_base + "/nvinstaller.exe"}).out;
    EXPECT_EQ(package.size, static_cast<int64_t>(whole.size()));
    EXPECT_EQ(WideToUtf8(package.md5), Md5Hex(whole));
    EXPECT_EQ(WideToUtf8(package.sha256), Sha256Hex(whole));

    // Both ends of an HTTP range are inclusive: 10-109 is 100 bytes, the same as substr(10, 100).
    // Status 206 shows that the range was honoured and the whole file was not sent.
    ProcessOutput range =
        Curl({"-r", "10-109", "-w", "|%{http_code}", m_base + "/nvinstaller.exe"});
    EXPECT_EQ(whole.substr(10, 100) + "|206", range.out);

    // The package's chunk map beside it, its head pinned by the script and served by range, as
    // a client fetches it.
    EXPECT_EQ(u"nvinstaller.exe.chunkmap", package.chunkMap);
    const std::string map = Curl({m_base + "/nvinstaller.exe.chunkmap"}).out;
    std::string error;
    const std::optional<ChunkMapLayout> layout = ReadChunkMapHeader(map, error);
    ASSERT_TRUE(layout) << error;
    // The last byte position is inclusive, hence headBytes - 1.
    const ProcessOutput head = Curl({"-r", "0-" + std::to_string(layout->headBytes - 1), "-w",
                                     "|%{http_code}", m_base + "/nvinstaller.exe.chunkmap"});
    // Digests are compared so that a failure prints short hex and not binary data. The search for
    // the bar runs from the end because the map's bytes may contain one too; the last bar is the
    // one that -w wrote.
    EXPECT_EQ(
        Sha256Hex(map.substr(0, layout->headBytes)) + "|206",
        Sha256Hex(head.out.substr(0, head.out.rfind('|'))) + head.out.substr(head.out.rfind('|')));
    EXPECT_EQ(WideToUtf8(package.chunkMapSha256), Sha256Hex(map.substr(0, layout->headBytes)));
    // Chunking the downloaded package here and encoding the result must give the served map byte
    // for byte, which ties the map to these package bytes and not just to its own header.
    ChunkList chunks;
    ASSERT_TRUE(ChunkListOfBytes(whole, chunks));
    EXPECT_EQ(EncodeChunkMap(chunks), map);
}

TEST_F(DevServer, DeciphersStatisticsRecordsWithTheStatisticsKey) {
    // Fourteen columns, three of them empty. Position gives a column its meaning: index 10 comes
    // back as event_id and index 13 as stats_col, so adding or removing one shifts the names
    // checked below.
    const std::string columns[] = {"2024-05-01 10:00:00",
                                   "",
                                   "d_event_lumani_5.2",
                                   "1",
                                   "1.0.2|mini_downloader|GameId:23",
                                   "0",
                                   "3",
                                   "",
                                   "5",
                                   "2",
                                   "kx_install",
                                   "1",
                                   "",
                                   "channel_id:7,channel_type:1"};
    std::string line = columns[0];
    // Tabs go between columns, 13 for 14 columns. An empty column leaves two tabs side by side and
    // so keeps its place.
    for (size_t i = 1; i < std::size(columns); ++i) {
        line += "\t" + columns[i];
    }
    EXPECT_EQ("{\"code\":0}\n|200", PostStatistics(line, kx::build::Keys::StatisticsKey));
    // The reply is the same as for the right key. The difference shows only in the record, which
    // is checked further down.
    EXPECT_EQ("{\"code\":0}\n|200", PostStatistics(line, "wrongkey"));
    // Not an array, and an array nested deeper than the JSON reader's stack limit (which
    // made the reader throw through the server): refused, and the server goes on.
    for (const std::string& body : {std::string("{}"), std::string(5000, '[')}) {
        EXPECT_EQ("400", Curl({"-o", "/dev/null", "-w", "%{http_code}", "--data-binary", body,
                               m_base + m_ready["statisticsPath"].asString()})
                             .out);
    }

    std::vector<Json::Value> received = Received();
    // At least two, since this test makes no claim on whether the refused bodies are recorded as
    // well. The two enciphered posts came first, so they are entries 0 and 1.
    ASSERT_GE(received.size(), 2u);
    const Json::Value& good = received[0];
    EXPECT_EQ("statistics", good["kind"].asString());
    EXPECT_TRUE(good["ok"].asBool());
    EXPECT_EQ(line, good["line"].asString());
    EXPECT_EQ("PlatformEventFields", good["fieldList"].asString());
    EXPECT_EQ("kx_install", good["fields"]["event_id"].asString());
    EXPECT_EQ("channel_id:7,channel_type:1", good["fields"]["stats_col"].asString());
    // The empty columns must survive the split, or this count would fall to 11.
    EXPECT_EQ(14u, good["columns"].size());

    const Json::Value& wrongKey = received[1];
    EXPECT_FALSE(wrongKey["ok"].asBool());
    // Text that did not decipher properly must not be recorded as if it were a line.
    EXPECT_FALSE(wrongKey.isMember("line"));
}

TEST_F(DevServer, ChecksTheDownloadLogSignOverKeyAndData) {
    const std::string data =
        "[\n   {\n      \"product_id\" : \"23\",\n      \"upload_platform\" : \"PC\",\n"
        "      \"version\" : \"1.0.2\"\n   }\n]\n";
    // The sign is the MD5 of the key followed directly by the data, whitespace and newlines
    // included.
    std::string sign = Md5Hex(std::string(kx::build::Keys::SignKey) + data);
    EXPECT_EQ("200", PostDownloadLog(sign, data));
    // The data changes by one character while the old sign is kept, so the sign no longer matches
    // and 403 is expected.
    std::string tampered = data;
    tampered.replace(tampered.find("1.0.2"), 5, "1.0.3");
    EXPECT_EQ("403", PostDownloadLog(sign, tampered));

    std::vector<Json::Value> received = Received();
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ("download-log", received[0]["kind"].asString());
    EXPECT_TRUE(received[0]["signOk"].asBool());
    EXPECT_EQ(sign, received[0]["sign"].asString());
    ASSERT_EQ(1u, received[0]["records"].size());
    EXPECT_EQ("PC", received[0]["records"][0]["upload_platform"].asString());
    // A post with a bad sign is still recorded with its parsed records, marked by signOk being
    // false.
    EXPECT_FALSE(received[1]["signOk"].asBool());
    EXPECT_EQ("1.0.3", received[1]["records"][0]["version"].asString());
}

TEST_F(DevServer, TheServedDemoInstallerUnpacksTheLauncherWhichRecordsItsStart) {
    Curl({"-o", "/dev/null", m_base + "/nvinstaller.exe"});  // takes the injected fault
    std::string installer = Path("nvinstaller.exe");
    ASSERT_EQ("200",
              Curl({"-o", installer, "-w", "%{http_code}", m_base + "/nvinstaller.exe"}).out);
    // curl creates the file without execute permission, and the test runs it below.
    fs::permissions(installer, fs::perms::owner_all);
    EXPECT_EQ(m_ready["packageMd5"].asString(), Md5Hex(ReadFileBytes(installer)));

    struct Case {
        std::string unpackArg;  // as the installer gets it
        std::string hostFolder;
    };
    // The first row is a host path with a space in it. The second is a Windows path with non-ASCII
    // characters, which KX_DRIVES maps onto the folder "c": C:\Games\... must end up in
    // c/Games/...
    const Case cases[] = {
        {Path("host form"), Path("host form")},
        {"C:\\Games\\Norvo网络\\NorvoKorvane", Path("c/Games/Norvo网络/NorvoKorvane")},
    };
    fs::create_directories(Path("c"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        ProcessOutput run =
            RunAndCapture({installer, "/S", "/unpack=" + c.unpackArg, "/launch=off"},
                          {"KX_DRIVES=C=" + Path("c")});
        ASSERT_EQ(0, run.exitCode) << "row " << i << " " << run.err;
        EXPECT_EQ("[Setting]\r\nVersion=2.1.600\r\n", ReadFileBytes(c.hostFolder + "/lmupdate.ini"))
            << "row " << i;
        // The same file is read through the profile reader too, so the version must be usable by
        // that code and not just match as bytes.
        EXPECT_EQ(u"2.1.600", platform::GetProfileStringHost(u"Setting", u"Version", u"",
                                                             c.hostFolder + "/lmupdate.ini"))
            << "row " << i;
        // With /launch=off the installer must not start the launcher. This also shows that the
        // launched.txt read below comes from the direct start.
        EXPECT_FALSE(fs::exists(c.hostFolder + "/launched.txt")) << "row " << i;

        std::string launcher = c.hostFolder + "/NorvoLauncher.exe";
        EXPECT_EQ(ReadFileBytes(kDemoDir + "/platform/NorvoLauncher.exe"), ReadFileBytes(launcher));
        // The launcher writes its arguments one to a line, without its own name.
        ProcessOutput launched = RunAndCapture({launcher, "-i", "23", "-d"});
        EXPECT_EQ(0, launched.exitCode) << "row " << i;
        EXPECT_EQ("-i\n23\n-d\n", ReadFileBytes(c.hostFolder + "/launched.txt")) << "row " << i;
    }

    // Without /S the installer must exit with 2 and leave the target folder uncreated.
    ProcessOutput unsilent = RunAndCapture({installer, "/unpack=" + Path("x")});
    EXPECT_EQ(2, unsilent.exitCode);
    EXPECT_FALSE(fs::exists(Path("x")));
}

TEST(DevServerPackageFile, IsDatedByTheFileAndFaultedAsTheCommandLineSays) {
    TempDir dir;
    const std::string package = dir.path() + "/package.bin", ready = dir.path() + "/ready.json";
    // The temporary stream closes at the end of this statement. The bytes must be written out
    // before utime sets the times, as a later write would change the modification time again.
    std::ofstream(package, std::ios::binary) << "package bytes";
    const utimbuf modified{1797328805, 1797328805};
    ASSERT_EQ(0, utime(package.c_str(), &modified));
    const std::string date = "Tue, 15 Dec 2026 10:00:05 GMT";  // that modification time
    const std::string later = "Wed, 16 Dec 2026 10:00:00 GMT";
    // The retry date itself contains a comma and colons, characters that also separate the parts
    // of a fault, and the first row expects it back whole.
    BackgroundProcess server({BuiltProgram("tools/kxdevserver/kxdevserver"), "--http",
                              "127.0.0.1:0", "--package", package, "--package-path", "/p.bin",
                              "--ready-file", ready, "--fault",
                              "/p.bin:status=503,retry-after=" + later + ",times=1", "--fault",
                              "/p.bin:weak-etag", "--fault", "/p.bin:no-validators"});
    ASSERT_TRUE(WaitUntilReady(server, ready)) << "kxdevserver ended or did not listen";
    const std::string url = ParseJson(ReadFileBytes(ready))["http"][0].asString() + "/p.bin";
    const std::string etag = StrongEtagOf("package bytes");

    // The faults are taken one a request, in the order given.
    struct Row {
        const char* name;
        const char* statusLine;
        std::vector<std::string> lines;   // header lines the answer carries
        std::vector<std::string> absent;  // header names it does not carry
    };
    // Each row makes one request and meets the next fault, so the order of rows must follow the
    // --fault options. The fourth request finds the three faults used up and gets the plain
    // answer.
    const Row rows[] = {
        {"503 with a date to retry after", "HTTP/1.1 503", {"Retry-After: " + later}, {"ETag"}},
        {"the ETag sent weak", "HTTP/1.1 200", {"ETag: W/" + etag, "Last-Modified: " + date}, {}},
        {"no validators", "HTTP/1.1 200", {}, {"ETag", "Last-Modified"}},
        {"the file's own validators",
         "HTTP/1.1 200",
         {"ETag: " + etag, "Last-Modified: " + date},
         {"Retry-After"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string head = Curl({"-i", url}).out;
        // rfind with position 0 tests whether the text starts with the status line.
        EXPECT_EQ(0u, head.rfind(row.statusLine, 0)) << head;
        for (const std::string& line : row.lines) {
            // The line breaks on both sides demand a whole header line, so a strong ETag can't be
            // satisfied by a weak one or by a longer value.
            EXPECT_NE(std::string::npos, head.find("\r\n" + line + "\r\n")) << line << head;
        }
        for (const std::string& name : row.absent) {
            EXPECT_EQ(std::string::npos, head.find("\r\n" + name + ":")) << name << head;
        }
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(0, server.Wait(10000));
}

TEST(DevServerCommandLine, HelpNamesEveryOptionAndOnlyLoopbackIsServed) {
    std::string program = BuiltProgram("tools/kxdevserver/kxdevserver");
    ProcessOutput help = RunAndCapture({program, "--help"});
    EXPECT_EQ(0, help.exitCode);
    // The names without dashes, such as stall-after, are settings written inside a --fault value
    // and not options of their own.
    for (const char* option : {"--http",        "--https",           "--script",
                               "--package",     "--package-demo",    "--package-path",
                               "--script-path", "--version",         "--url",
                               "--ssl-url",     "--cdn-host",        "--cdn-min-speed",
                               "--fault",       "--statistics-path", "--download-log-path",
                               "--record",      "--ready-file",      "stall-after",
                               "reset-after",   "ignore-range",      "--rate-limit",
                               "pace-after",    "retry-after",       "no-validators",
                               "weak-etag"}) {
        EXPECT_NE(std::string::npos, help.out.find(option)) << option;
    }

    // Besides plainly outside addresses, the rows hold near misses: one just past the loopback
    // block, one with three parts in place of four, and an IPv6 loopback without brackets.
    const char* refused[] = {"0.0.0.0:0",   "192.168.1.1:8080", "10.0.0.1:0",
                             "128.0.0.1:0", "127.0.0:0",        "::1:0"};
    for (const char* listener : refused) {
        ProcessOutput run = RunAndCapture({program, "--http", listener}, {}, 10000);
        EXPECT_EQ(2, run.exitCode) << listener;
        EXPECT_NE(std::string::npos, run.err.find("loopback addresses only"))
            << listener << ": " << run.err;
    }
    // Zero, a negative number, a number with a trailing letter and an empty text. "12k" would slip
    // through a parser that stops at the first non-digit and accepts 12. The message must name the
    // option, so that an exit with 2 for some other reason does not pass.
    for (const char* rate : {"0", "-5", "12k", ""}) {
        ProcessOutput run = RunAndCapture({program, "--rate-limit", rate}, {}, 10000);
        EXPECT_EQ(2, run.exitCode) << rate;
        EXPECT_NE(std::string::npos, run.err.find("--rate-limit")) << rate << ": " << run.err;
    }
}

}  // namespace
