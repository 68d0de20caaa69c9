// kxdevserver: a local update host for demos and end-to-end tests (see --help).
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

#include "BuildSettings.h"
#include "ProgramIdentity.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/Sha256.h"
#include "platform/MessageLoop.h"
#include "platform/Signals.h"
#include "tools/kxdevserver/DemoPackager.h"
#include "tools/kxdevserver/DevServerOptions.h"
#include "tools/kxdevserver/DownloadLogReceiver.h"
#include "tools/kxdevserver/HostFile.h"
#include "tools/kxdevserver/ReceivedLog.h"
#include "tools/kxdevserver/StatisticsReceiver.h"
#include "tools/kxpublish/ScriptSigner.h"
#include "tools/kxpublish/UpdateScriptText.h"
#include "tools/testserver/TestHttpServer.h"

namespace {

using Servers = std::vector<std::unique_ptr<TestHttpServer>>;

// The package bytes: a file, the packed demo platform, or none.
bool LoadPackage(const DevServerOptions& options, std::string& package, std::string& error) {
    // The demo directory wins over a package file. With neither given, package stays empty and the
    // result is still true.
    if (!options.demoDir.empty()) {
        return PackDemoInstaller(options.demoDir, options.version, package, error);
    }
    if (!options.packageFile.empty() && !ReadHostFile(options.packageFile, package)) {
        error = "cannot read " + options.packageFile;
        return false;
    }
    return true;
}

// The kind of a listener is read off the scheme of its base URL. Null when there is no listener of
// that kind, which MakeScript relies on to choose a fallback.
const TestHttpServer* FirstServer(const Servers& servers, bool tls) {
    for (const auto& server : servers) {
        if ((server->BaseUrl().rfind("https", 0) == 0) == tls) {
            return server.get();
        }
    }
    return nullptr;
}

// Takes the script from the first source that applies: a script file is used as it stands, no
// package means no script, and otherwise one is built from the package bytes and a listener's URL.
// An empty script with a true result is how the rest of the program learns that none is served.
bool MakeScript(const DevServerOptions& options, const Servers& servers, const std::string& package,
                std::string& script, std::string& error) {
    if (!options.scriptFile.empty()) {
        if (!ReadHostFile(options.scriptFile, script)) {
            error = "cannot read " + options.scriptFile;
            return false;
        }
        return true;
    }
    if (options.packageFile.empty() && options.demoDir.empty()) {
        return true;  // nothing to describe: no script is served
    }
    const TestHttpServer* plain = FirstServer(servers, false);
    const TestHttpServer* tls = FirstServer(servers, true);
    // A URL from the options wins. Otherwise the first plain listener is named, and a TLS one only
    // when there is no plain one, so this needs at least one listener.
    ScriptPackage described = DescribePackage(
        options.url.empty() ? (plain ? plain : tls)->BaseUrl() + options.packagePath : options.url,
        package, options.version, static_cast<int64_t>(std::time(nullptr)));
    described.thirdCdnHost = options.cdnHost;
    described.thirdCdnMinSpeed = options.cdnMinSpeed;
    // "auto" is replaced by the first TLS listener's own URL for the package. Other values are
    // passed on as given, and an empty one leaves the key out of the script.
    if (options.sslUrl == "auto") {
        if (!tls) {
            error = "--ssl-url auto needs an --https listener";
            return false;
        }
        described.sslUrl = tls->BaseUrl() + options.packagePath;
    } else {
        described.sslUrl = options.sslUrl;
    }
    script = BuildUpdateScript(described);
    return true;
}

// With --sign-key, the served script (made or read) carries a signature line.
bool SignIfAsked(const DevServerOptions& options, std::string& script, std::string& error) {
    // An empty script must stay empty: Configure and PrintSummary take that to mean that no script
    // is served.
    if (options.signKeyFile.empty() || script.empty()) {
        return true;
    }
    PrivateKey key = LoadScriptKey(options.signKeyFile, error);
    if (!key) {
        return false;
    }
    std::optional<std::string> signedScript = SignScript(script, key.get());
    if (!signedScript) {
        error = "signing the script failed";
        return false;
    }
    script = std::move(*signedScript);
    return true;
}

// The record file's form of one record. An unreadable record carries its error and no line or
// columns, so a reader has to look at "ok" first.
Json::Value StatisticsEntry(const std::string& path, const StatisticsRecord& record) {
    Json::Value entry;
    entry["kind"] = "statistics";
    entry["path"] = path;
    entry["ok"] = record.ok;
    if (!record.ok) {
        entry["error"] = record.error;
        return entry;
    }
    entry["line"] = record.line;
    entry["fieldList"] = record.fieldList;
    entry["columns"] = Json::Value(Json::arrayValue);
    for (const std::string& column : record.columns) {
        entry["columns"].append(column);
    }
    // fieldNames is either empty or as long as columns, which keeps columns[i] in range. When it
    // is empty the loop does not run and the entry has no "fields" key.
    for (size_t i = 0; i < record.fieldNames.size(); ++i) {
        entry["fields"][record.fieldNames[i]] = record.columns[i];
    }
    return entry;
}

std::string StatisticsText(const StatisticsRecord& record) {
    if (!record.ok) {
        return "[statistics] unreadable record: " + record.error + "\n";
    }
    std::string text = "[statistics] " + std::to_string(record.columns.size()) + " columns" +
                       (record.fieldList.empty() ? "" : " (" + record.fieldList + ")") + "\n";
    for (size_t i = 0; i < record.columns.size(); ++i) {
        // Columns without a name are numbered from zero, so the first one prints as "column 0".
        std::string name =
            i < record.fieldNames.size() ? record.fieldNames[i] : "column " + std::to_string(i);
        text += "    " + name + " = " + record.columns[i] + "\n";
    }
    return text;
}

// The returned handler outlives this call, so it owns a copy of path and a share of the decipher
// object. It holds log by reference, so log has to live until the servers are stopped.
RequestHandler StatisticsHandler(const std::string& path, ReceivedLog& log) {
    auto decipher = std::make_shared<StatisticsDecipher>(kx::build::Keys::StatisticsKey);
    return [path, decipher, &log](const RecordedRequest& request) {
        std::vector<StatisticsRecord> records;
        std::string error;
        // A post refused as a whole is still reported, with the parser's message, before the 400
        // goes out. Single unreadable records do not lead here: they are reported below and the
        // post gets 200.
        if (!ReadStatisticsPost(request.body, *decipher, records, error)) {
            Json::Value entry;
            entry["kind"] = "statistics";
            entry["path"] = path;
            entry["ok"] = false;
            entry["error"] = error;
            log.Report("[statistics] refused post: " + error + "\n", entry);
            return HandlerReply{400, error + "\n", "text/plain"};
        }
        // One report per record, so one post can add several lines to the record file. An empty
        // array adds none and is still answered with 200.
        for (const StatisticsRecord& record : records) {
            log.Report(StatisticsText(record), StatisticsEntry(path, record));
        }
        return HandlerReply{200, "{\"code\":0}\n", "application/json"};
    };
}

// Like StatisticsHandler, this keeps a reference to log. A post makes a single entry here, with
// all its records inside it.
RequestHandler DownloadLogHandler(const std::string& path, ReceivedLog& log) {
    return [path, &log](const RecordedRequest& request) {
        // A missing Content-Type is handed on as an empty string, so the outcome is decided in
        // ReadDownloadLogPost.
        auto type = request.headers.find("content-type");
        DownloadLogPost post =
            ReadDownloadLogPost(type == request.headers.end() ? "" : type->second, request.body,
                                kx::build::Keys::SignKey);
        Json::Value entry;
        entry["kind"] = "download-log";
        entry["path"] = path;
        // The separate results are recorded before the reply is chosen, so the entry shows which
        // check a refused post failed.
        entry["formOk"] = post.formOk;
        entry["signOk"] = post.signOk;
        entry["sign"] = post.sign;
        entry["dataOk"] = post.dataOk;
        entry["records"] = post.records;
        if (!post.error.empty()) {
            entry["error"] = post.error;
        }
        std::string text = "[download-log] sign " +
                           std::string(post.signOk ? "ok"
                                                   : "BAD (expected " + post.expectedSign +
                                                         ", got " + post.sign + ")") +
                           (post.error.empty() ? "" : "; " + post.error) + "\n";
        for (const Json::Value& record : post.records) {
            text += "    " + OneLineJson(record) + "\n";
        }
        log.Report(text, entry);
        // Only the form and the signature decide the reply. A post with dataOk false but both of
        // these good still gets 200, and its error shows in the report alone.
        if (!post.formOk || !post.signOk) {
            return HandlerReply{403, "{\"code\":-1}\n", "application/json"};
        }
        return HandlerReply{200, "{\"code\":0}\n", "application/json"};
    };
}

void Configure(TestHttpServer& server, const DevServerOptions& options, const std::string& script,
               const std::string& package, ReceivedLog& log) {
    if (!options.packageFile.empty() || !options.demoDir.empty()) {
        server.AddFile(options.packagePath, package);
        // The block hashes and the chunk map the script names, beside the package; the map with
        // ranges, as a client fetches its head and then only some entries.
        const std::string folder =
            options.packagePath.substr(0, options.packagePath.rfind('/') + 1);
        server.SetResponse(folder + BlockHashFileName(options.packagePath), 200,
                           BlockHashFileText(package), "text/plain");
        server.AddFile(folder + ChunkMapFileName(options.packagePath), ChunkMapFileText(package));
    }
    if (!script.empty()) {
        for (const std::string& path : options.scriptPaths) {
            server.SetResponse(path, 200, script, "text/plain");
        }
    }
    server.SetHandler(options.statisticsPath, StatisticsHandler(options.statisticsPath, log));
    server.SetHandler(options.downloadLogPath, DownloadLogHandler(options.downloadLogPath, log));
    for (const FaultOption& fault : options.faults) {
        server.AddFault(fault.path, fault.fault, fault.times);
    }
}

// What a waiting program needs to find and check this host. "http" and "https" are arrays even
// when empty, so a reader can loop over them without testing for the keys first.
Json::Value ReadyObject(const DevServerOptions& options, const Servers& servers,
                        const std::string& script, const std::string& package) {
    Json::Value ready;
    ready["http"] = Json::Value(Json::arrayValue);
    ready["https"] = Json::Value(Json::arrayValue);
    for (const auto& server : servers) {
        bool tls = server->BaseUrl().rfind("https", 0) == 0;
        ready[tls ? "https" : "http"].append(server->BaseUrl());
    }
    ready["caFile"] = TestHttpServer::CaFile();
    ready["script"] = script;
    ready["packagePath"] = options.packagePath;
    // Size and hashes are taken from the bytes in memory, the same ones Configure serves. Without
    // a package they describe empty input and are not left out.
    ready["packageSize"] = static_cast<Json::Int64>(package.size());
    ready["packageMd5"] = MD5(package.data(), package.size()).hex_digest();
    ready["packageSha256"] = Sha256Hex(package);
    ready["statisticsPath"] = options.statisticsPath;
    ready["downloadLogPath"] = options.downloadLogPath;
    return ready;
}

void PrintSummary(const DevServerOptions& options, const Servers& servers,
                  const std::string& script, bool tls) {
    for (const auto& server : servers) {
        std::cout << "listening " << server->BaseUrl() << "\n";
    }
    if (tls) {
        std::cout << "test CA (trust it for https): " << TestHttpServer::CaFile() << "\n";
    }
    if (script.empty()) {
        std::cout << "no update script served (give --script, --package or --package-demo)\n";
    } else {
        for (const std::string& path : options.scriptPaths) {
            std::cout << "update script at " << path << "\n";
        }
        // back() needs a non-empty script, which the branch above ensures. A line feed is added
        // only when the script does not end with one.
        std::cout << script << (script.back() == '\n' ? "" : "\n");
    }
    std::cout << "statistics posts at " << options.statisticsPath << ", download-log posts at "
              << options.downloadLogPath << "\n"
              << std::flush;
}

// Each step needs the one before: the package bytes, then started listeners for the URLs, then the
// script with its signature, then the served paths, and last the ready file. Returns 2 when the
// package or script cannot be prepared, 1 when a listener cannot start, and 0 after a normal stop.
int Run(const DevServerOptions& options) {
    std::string package, error;
    if (!LoadPackage(options, package, error)) {
        std::cerr << "kxdevserver: " << error << "\n";
        return 2;
    }
    // A package replaced between two runs must not look unchanged to a client that resumes
    // with If-Range and a date: the one version served carries the file's own time.
    int64_t packageModified = 0;
    // Without a package file, or when its time cannot be read, modifiedBase keeps its default.
    const bool dated =
        !options.packageFile.empty() && HostFileModified(options.packageFile, packageModified);
    Servers servers;
    bool anyTls = false;
    for (const Listener& listener : options.listeners) {
        TestHttpServer::Options serverOptions;
        serverOptions.address = listener.address;
        serverOptions.port = listener.port;
        serverOptions.bytesPerSecond = options.bytesPerSecond;
        serverOptions.tls = listener.tls;
        if (dated) {
            serverOptions.modifiedBase = packageModified - 1;
        }
        anyTls = anyTls || listener.tls;
        servers.push_back(std::make_unique<TestHttpServer>(serverOptions));
        // One listener that fails to start ends the run, even when earlier ones are already up.
        if (!servers.back()->Start()) {
            std::cerr << "kxdevserver: cannot listen on " << listener.address << ":"
                      << listener.port << (listener.tls ? " (https)" : "") << "\n";
            return 1;
        }
    }
    std::string script;
    // Signing runs only after the script was made without error. Both must come before Configure,
    // so that the served text, the summary and the ready file all hold the signed script.
    if (!MakeScript(options, servers, package, script, error) ||
        !SignIfAsked(options, script, error)) {
        std::cerr << "kxdevserver: " << error << "\n";
        return 2;
    }
    ReceivedLog log(options.recordFile);
    for (auto& server : servers) {
        Configure(*server, options, script, package, log);
    }
    PrintSummary(options, servers, script, anyTls);
    if (!options.readyFile.empty()) {
        // Written aside and renamed, so a waiting test never reads half of it.
        std::string partial = options.readyFile + ".part";
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the rename below.
        std::ofstream(partial, std::ios::binary)
            << OneLineJson(ReadyObject(options, servers, script, package)) << "\n";
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed rename does not end the
        // server.
        std::filesystem::rename(partial, options.readyFile, ignored);
    }
    platform::QuitLoopOnTerminationSignals();
    platform::RunMessageLoop();
    std::cout << "stopping\n" << std::flush;
    // The servers are stopped while log still exists, because their handlers write to it through a
    // reference.
    for (auto& server : servers) {
        server->Stop();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    platform::BlockTerminationSignals();
    DevServerOptions options;
    std::string error;
    if (!ParseDevServerOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::cerr << "kxdevserver: " << error << "\n(see kxdevserver --help)\n";
        return 2;
    }
    if (options.help) {
        std::cout << DevServerHelp();
        return 0;
    }
    if (options.printVersion) {
        std::cout << "kxdevserver " << kx::program::kVersion << "\n";
        return 0;
    }
    return Run(options);
}
