// kxget: the download engine alone on the command line.
//
//   kxget [--spare-ips "A;B"] [--cdn-host H] [--cdn-min-speed N] [--size N] [--md5 HEX]
//         [--sha256 HEX] [--block-hashes FILE|URL] [--seed FILE]... [--chunk-map FILE|URL]
//         [--limit-rate N[K|M]] [--ca-bundle FILE] [--quiet] URL TARGET
//
// Exit codes: 0 done, 2 bad arguments (a block-hash file that cannot be read or is not one
// included), 3 download failed or cancelled (a block-hash URL that cannot be fetched
// included), 4 MD5 or SHA-256 mismatch (the file is moved aside to TARGET.bad, so the same
// command downloads it afresh). Every failure says its cause in words beside its codes: the
// engine's result, the last source's failure, what the data file's folder explains (missing,
// not writable, too little space), the other process writing the same target. Ctrl-C (or
// SIGTERM) cancels: the resume state is saved and the same command continues.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "ProgramIdentity.h"
#include "commonlib/core/FileEx.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/download/DownloadErrorText.h"
#include "commonlib/download/DownloadService.h"
#include "commonlib/download/DownloadTask.h"
#include "commonlib/download/SchedulerTicker.h"
#include "commonlib/download/SpeedCap.h"
#include "commonlib/http/HttpSecurity.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/AsciiCase.h"
#include "platform/FileLock.h"
#include "platform/MessageLoop.h"
#include "platform/Paths.h"
#include "platform/Signals.h"
#include "tools/kxget/BlockHashSource.h"
#include "tools/kxget/ChunkMapOption.h"
#include "tools/kxget/DataFileCause.h"
#include "tools/kxget/LimitRateOption.h"
#include "tools/kxget/ProgressLine.h"
#include "tools/kxget/SizeProbe.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFailed = 3;
constexpr int kExitDigest = 4;

// The help text names the engine's lowest cap.
static_assert(CSpeedCap::kMinBytesPerSecond == 4 * 1024);
const char kUsage[] =
    "usage: kxget [options] URL TARGET\n"
    "Downloads URL into the file TARGET with the installer's download engine: blocks of\n"
    "1.25 MiB over several connections, resumable (run the same command again after an\n"
    "interruption; Ctrl-C saves the state and stops).\n"
    "\n"
    "  --spare-ips \"A;B\"    spare server addresses: up to two more sources connect there\n"
    "                       with the URL's host name and port\n"
    "  --cdn-host H         fallback host: joins when the sources stay below\n"
    "                       --cdn-min-speed for 20 s, or when all of them failed\n"
    "  --cdn-min-speed N    bytes per second (default 0)\n"
    "  --size N             the file's size in bytes (asked from the server when absent)\n"
    "  --md5 HEX            verify the finished file\n"
    "  --sha256 HEX         verify the finished file (with --md5: both must match)\n"
    "  --block-hashes FILE|URL\n"
    "                       block hashes of the file (kxpublish writes them): each\n"
    "                       1.25 MiB block is checked as it arrives, a bad one fetched\n"
    "                       again, a source that sends two bad ones dropped\n"
    "  --seed FILE          a file that may hold some of the file's bytes (an older\n"
    "                       version): what it holds is copied, only the rest fetched;\n"
    "                       repeatable, the first preferred; needs --chunk-map and\n"
    "                       --block-hashes (which check the copied bytes too)\n"
    "  --chunk-map FILE|URL the file's chunk map (kxpublish writes it); from a URL only\n"
    "                       its head is fetched first, then the entries the seeds need\n"
    "  --limit-rate N[K|M]  receive at most N bytes a second (K = 1024, M = 1024 * 1024),\n"
    "                       all sources together; 0: no cap (the default); caps below 4K\n"
    "                       are raised to 4K; sources at half the cap or more do not\n"
    "                       count as below --cdn-min-speed\n"
    "  --ca-bundle FILE     extra trusted CA certificates (PEM)\n"
    "  --quiet              no progress output\n"
    "  --version            the name and version\n"
    "\n"
    "Exit codes: 0 done, 2 bad arguments (a --block-hashes or --chunk-map file that\n"
    "cannot be read or does not parse, --seed without --chunk-map included), 3 download\n"
    "failed or cancelled (the cause in words, et and ec beside it; a --block-hashes or\n"
    "--chunk-map URL that cannot be fetched included), 4 MD5 or\n"
    "SHA-256 mismatch (the file is moved to TARGET.bad, replacing an older one, so the\n"
    "same command downloads it afresh). A second kxget on a TARGET another one is\n"
    "writing ends at once (exit 3) and names that process.\n";

// What the command line asked for. The defaults stand for "not given": size -1 has the server
// asked, limitRate 0 sets no cap, and an empty string leaves its option out. target starts as
// typed; main replaces it with the absolute host path before Run.
struct Options {
    std::u16string spareIps;
    std::u16string cdnHost;
    int64_t cdnMinSpeed = 0;
    int64_t size = -1;
    std::string md5;
    std::string sha256;
    std::string caBundle;
    std::string blockHashes;
    std::vector<std::string> seeds;
    std::string chunkMap;
    int64_t limitRate = 0;
    bool quiet = false;
    std::u16string url;
    std::string target;
};

// What the callbacks leave for Run, which reads it once the message loop has ended. If finished is
// still false then, the loop was ended without a result, and Run treats that as a cancel. finished
// with et and ec both 0 means success.
struct State {
    std::unique_ptr<ProgressLine> progress;
    bool finished = false;
    int32_t et = 0;
    int32_t ec = 0;
    int64_t size = 0;
    int exitCode = kExitFailed;
    std::string probeFailure;  // why the size could not be learned, in words
    std::string lastDropped;   // the last source dropped, and why
};

// The callbacks given to the engine are plain functions without a context argument, so what they
// share with Run lives in globals.
State g_state;
Options g_options;
// The target in its Windows form, for the engine and CFileEx. g_options.target names the same file
// as a host path, for the standard library and the messages.
std::u16string g_target;
// Empty unless --block-hashes was given and its text parsed.
std::optional<BlockHashes> g_blockHashes;
// Null unless a chunk map was loaded, which takes at least one seed as well.
std::shared_ptr<const ChunkMapSource> g_chunkMap;
std::vector<std::u16string> g_seeds;

// Accepts a decimal number of 0 or more and leaves value alone on failure. The *text test refuses
// an empty string, for which strtoll leaves end on the terminator and *end alone would pass; *end
// refuses trailing text, as in "12x".
bool ParseNumber(const char* text, int64_t& value) {
    char* end = nullptr;
    long long parsed = std::strtoll(text, &end, 10);
    if (!*text || *end || parsed < 0) {
        return false;
    }
    value = parsed;
    return true;
}

// False stands for a command line that main answers with the usage text. Options and the two
// positional arguments may be mixed in any order. A repeated option keeps its last value, except
// --seed, which collects them.
bool ParseOptions(int argc, char** argv, Options& options) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the next argument as the value whatever it looks like, so "--seed -x" names the
        // file -x. When the option is the last argument this returns false, its branch is not
        // taken, and the chain runs on to the leading-dash test, which refuses the line.
        auto next = [&](const char*& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        const char* value = nullptr;
        if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--spare-ips" && next(value)) {
            options.spareIps = Utf8ToWide(value);
        } else if (arg == "--cdn-host" && next(value)) {
            options.cdnHost = Utf8ToWide(value);
        } else if (arg == "--cdn-min-speed" && next(value)) {
            if (!ParseNumber(value, options.cdnMinSpeed)) {
                return false;
            }
        } else if (arg == "--size" && next(value)) {
            // An explicit 0 is refused, since Run takes a size that is not above 0 as not given
            // and would ask the server.
            if (!ParseNumber(value, options.size) || options.size == 0) {
                return false;
            }
        } else if (arg == "--md5" && next(value)) {
            // Lowered before the check, so capital digits are accepted; VerifyMd5 later compares
            // the text as it stands here.
            options.md5 = AsciiLower(value);
            if (options.md5.size() != 32 ||
                options.md5.find_first_not_of("0123456789abcdef") != std::string::npos) {
                return false;
            }
        } else if (arg == "--sha256" && next(value)) {
            if (!IsSha256Hex(value)) {
                return false;
            }
            options.sha256 = AsciiLower(value);
        } else if (arg == "--block-hashes" && next(value)) {
            options.blockHashes = value;
        } else if (arg == "--seed" && next(value)) {
            options.seeds.push_back(value);
        } else if (arg == "--chunk-map" && next(value)) {
            options.chunkMap = value;
        } else if (arg == "--limit-rate" && next(value)) {
            const std::optional<int64_t> rate = ParseLimitRate(value);
            if (!rate) {
                return false;
            }
            options.limitRate = *rate;
        } else if (arg == "--ca-bundle" && next(value)) {
            options.caBundle = value;
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    // Seeds without a map are refused, while a map without seeds is accepted and then passed over
    // by UseChunkMapOption.
    if (positional.size() != 2 || (!options.seeds.empty() && options.chunkMap.empty())) {
        return false;
    }
    options.url = Utf8ToWide(positional[0]);
    options.target = positional[1];
    return options.url.rfind(u"http://", 0) == 0 || options.url.rfind(u"https://", 0) == 0;
}

void OnProgress(int32_t, int64_t total, int64_t completed, uint32_t speed) {
    g_state.progress->Update(total, completed, speed);
}

// A dropped source is not printed at once, because the download may go on with the others;
// DescribeFailure brings it up when none is left. Other notices go out right away.
void OnNotice(int32_t, int32_t notice, const std::u16string& text) {
    const std::string words = WideToUtf8(text);
    if (notice == kNoticeSourceDropped) {
        g_state.lastDropped = words;  // told with the failure, if it comes to that
        return;
    }
    g_state.progress->Finish();
    std::fprintf(stderr, "kxget: %s\n", words.c_str());
}

// The result is stored before the quit message is posted, since Run looks at it as soon as its
// message loop returns.
void OnCompleted(int32_t, int32_t et, int32_t ec) {
    g_state.finished = true;
    g_state.et = et;
    g_state.ec = ec;
    platform::PostQuitMessage(0);
}

// Hands the request to the engine and returns; the outcome comes later through OnCompleted. Run
// calls it directly when --size was given, otherwise the probe's callback does once the size is
// known.
void StartDownload(int64_t size) {
    g_state.size = size;
    // This only prints the warning; the hashes still go into the request below.
    if (g_blockHashes && g_blockHashes->fileSize != size) {
        std::fprintf(stderr,
                     "kxget: the block hashes are of a file of %lld bytes, not %lld: not used\n",
                     static_cast<long long>(g_blockHashes->fileSize), static_cast<long long>(size));
    }
    DownloadRequest request;
    request.url = g_options.url;
    request.spareIps = SplitSpareAddresses(g_options.spareIps);
    request.cdnHost = g_options.cdnHost;
    request.cdnMinSpeed = g_options.cdnMinSpeed;
    request.targetPath = g_target;
    request.size = size;
    // The engine gets the MD5 only. The SHA-256 is checked by Run after the download has ended.
    request.hash = Utf8ToWide(g_options.md5);
    request.blockHashes = g_blockHashes;
    request.seeds = g_seeds;
    request.chunkMap = g_chunkMap;
    request.progress = OnProgress;
    request.completion = OnCompleted;
    AddDownloadFile(request);
}

// Reads the finished file back from disk. One that cannot be opened also gives false, so Run
// reports it as a mismatch.
bool VerifyMd5() {
    CFileEx file;
    if (!file.Open(g_target, CFileEx::modeRead | CFileEx::shareDenyNone)) {
        return false;
    }
    MD5 digest(file);
    return digest.hex_digest() == g_options.md5;
}

// Opens the host path where VerifyMd5 opens the Windows form of the same file. Here too, a file
// that does not open counts as a mismatch.
bool VerifySha256() {
    std::ifstream file(g_options.target, std::ios::binary);
    return file && Sha256HexOfStream(file) == g_options.sha256;
}

// The --block-hashes option's hashes into g_blockHashes; the exit code when they cannot be
// had, else kExitDone.
int LoadBlockHashesOption() {
    if (g_options.blockHashes.empty()) {
        return kExitDone;
    }
    BlockHashSourceResult loaded = LoadBlockHashes(g_options.blockHashes);
    if (!loaded.hashes) {
        std::fprintf(stderr, "kxget: --block-hashes %s: %s\n", g_options.blockHashes.c_str(),
                     loaded.error.c_str());
        // A URL that could not be fetched is a failed download (3). A local file that cannot be
        // read, or a text from either place that does not parse, is a bad argument (2).
        return loaded.unreadable && loaded.fromUrl ? kExitFailed : kExitUsage;
    }
    g_blockHashes = std::move(loaded.hashes);
    return kExitDone;
}

// The --chunk-map option's map into g_chunkMap; the exit code when it cannot be had, else
// kExitDone.
int UseChunkMapOption() {
    if (g_options.chunkMap.empty() || g_options.seeds.empty()) {
        return kExitDone;  // without seeds a map has nothing to do
    }
    ChunkMapOptionResult loaded = LoadChunkMapOption(g_options.chunkMap);
    if (!loaded.source) {
        std::fprintf(stderr, "kxget: --chunk-map %s: %s\n", g_options.chunkMap.c_str(),
                     loaded.error.c_str());
        // The same split as for the block hashes: 3 for a failed fetch, 2 for the rest.
        return loaded.unreadable && loaded.fromUrl ? kExitFailed : kExitUsage;
    }
    // Run loads the block hashes before it calls this, so g_blockHashes is settled by now. Their
    // absence is only warned about, and the download goes on.
    if (!g_blockHashes) {
        std::fprintf(stderr, "kxget: --seed needs --block-hashes: the seeds are not used\n");
    }
    g_chunkMap = std::move(loaded.source);
    return kExitDone;
}

// Why the download failed, in words (the codes follow them on the line).
std::string DescribeFailure() {
    // The lock looked up is on the data file, the target's name plus .nvdt, not on the target
    // itself.
    if (g_state.ec == kTaskDataFileBusy) {
        const platform::FileLockHolder holder = platform::FindFileLockHolder(g_target + u".nvdt");
        // A pid of 0 leaves the text at "another process". Otherwise the pid is added, and the
        // name if there is one, as in "another process (pid 4211, kxget)".
        const std::string who = holder.pid == 0
                                    ? "another process"
                                    : "another process (pid " + std::to_string(holder.pid) +
                                          (holder.name.empty() ? "" : ", " + holder.name) + ")";
        return g_options.target + " is being downloaded by " + who +
               ": wait for it to end, or stop it first";
    }
    // Run calls this only when et or ec is nonzero, so with ec 0 the error is in et, which is read
    // as a system error number.
    if (g_state.ec == 0) {
        return "the finished file could not be moved onto " + g_options.target + ": " +
               WideToUtf8(DescribeSystemError(static_cast<uint32_t>(g_state.et)));
    }
    std::string words = WideToUtf8(DescribeTaskResult(g_state.ec));
    if (words.empty()) {
        words = "the download engine gave up";
    }
    // The folder is examined only for errors of the data file, and only once StartDownload has
    // stored a size, which the free-space test needs.
    const bool dataFileFailed = g_state.ec == kTaskFileError || g_state.ec == kTaskDiskFull;
    const std::string folder = dataFileFailed && g_state.size > 0
                                   ? DescribeDataFileCause(g_options.target, g_state.size)
                                   : "";
    if (!folder.empty()) {
        words += ": " + folder;
    }
    // Each drop overwrites the one before, so after three lost sources the text names the third.
    if (g_state.ec == kTaskNoSource && !g_state.lastDropped.empty()) {
        words += "; the last one: " + g_state.lastDropped;
    }
    return words;
}

// A file that is not the one asked for must not stay at the target, where the next run would
// take it as done: it goes to TARGET.bad, replacing an older one.
std::string MoveAside() {
    // The error_code overload reports a failed move instead of throwing, so Run's mismatch line is
    // completed either way: with the new name, or with the advice to delete the file by hand.
    const std::string bad = g_options.target + ".bad";
    std::error_code error;
    std::filesystem::rename(g_options.target, bad, error);
    return error ? "it stays at " + g_options.target + " (it cannot be moved: " + error.message() +
                       "); delete it before running the same command again"
                 : "moved to " + bad + "; run the same command to download it afresh";
}

// Takes one download from set-up to exit code. Set-up is nested: the dispatcher comes up first and
// goes down last, with the engine and its ticker inside it. The early return below undoes only the
// dispatcher, because nothing else has been started by then. Digests are checked after the engine
// is down.
int Run() {
    CreateDispatchWindow();
    // Counterpart of BlockTerminationSignals in main: a signal is to end RunMessageLoop, after
    // which Run finds finished unset and cancels in an orderly way.
    platform::QuitLoopOnTerminationSignals();
    // Has to come before the option loads below, which may already fetch over https.
    if (!g_options.caBundle.empty()) {
        SetHttpCaBundle(g_options.caBundle);
    }
    // The map is loaded only if the block hashes went well, and refused ends up with the exit code
    // of whichever load failed.
    if (int refused = LoadBlockHashesOption();
        refused != kExitDone || (refused = UseChunkMapOption()) != kExitDone) {
        DestroyDispatcher();
        return refused;
    }
    InitDownloadEngine();
    // The cap and the notice callback are set before a request is added, so the download starts
    // with them in place.
    SetDownloadSpeedCap(g_options.limitRate);
    SetDownloadNoticeCallback(OnNotice);
    StartSchedulerTicker();
    // Declared outside the else branch because the probe must outlive it: its callback is run
    // later, from the message loop.
    std::unique_ptr<CSizeProbe> probe;
    if (g_options.size > 0) {
        StartDownload(g_options.size);
    } else {
        probe = std::make_unique<CSizeProbe>(g_options.url, [](const SizeProbeResult& result) {
            // A size of 0 counts as not learned, just like -1, so the download starts only with a
            // positive size.
            if (result.size <= 0) {
                g_state.probeFailure =
                    !result.refused.empty()
                        ? result.refused
                        : WideToUtf8(DescribeDownloadError(result.kind, result.code));
                // Fills the same fields as OnCompleted; probeFailure is what lets Run tell a
                // failed probe from a failed download.
                g_state.finished = true;
                g_state.et = result.kind;
                g_state.ec = result.code;
                platform::PostQuitMessage(0);
                return;
            }
            StartDownload(result.size);
        });
        probe->Begin();
    }
    // Blocks until OnCompleted or a failed probe posts the quit message, or a termination signal
    // ends the loop. A successful probe does not end it: the callback starts the download, and the
    // same loop carries on.
    platform::RunMessageLoop();
    g_state.progress->Finish();
    int code = kExitDone;
    // No result was recorded, so this is a cancel. It has to be made while the engine is still up,
    // ahead of UninitDownloadEngine below.
    if (!g_state.finished) {
        CancelDownloadFile(g_options.url.c_str(), g_target.c_str());
        std::fprintf(stderr, "kxget: cancelled; run the same command to resume\n");
        code = kExitFailed;
    } else if (!g_state.probeFailure.empty()) {
        // Tested ahead of et and ec because a failed probe sets those too, and DescribeFailure
        // would explain them as a download's codes.
        std::fprintf(stderr, "kxget: cannot learn the size (et %d ec %d): %s; nothing saved\n",
                     g_state.et, g_state.ec, g_state.probeFailure.c_str());
        code = kExitFailed;
    } else if (g_state.et != 0 || g_state.ec != 0) {
        std::fprintf(stderr, "kxget: download failed: et %d ec %d: %s\n", g_state.et, g_state.ec,
                     DescribeFailure().c_str());
        code = kExitFailed;
    }
    // The probe was added to the HTTP manager and works on the engine's scheduler and workshop, so
    // it is destroyed while the engine still exists.
    probe.reset();
    StopSchedulerTicker();
    UninitDownloadEngine();
    DestroyDispatcher();
    const char* mismatch = nullptr;
    // Only a download that reported success is checked. The MD5 comes first, and the SHA-256 is
    // computed only if the MD5 was not given or matched, so at most one mismatch is named.
    if (code == kExitDone && !g_options.md5.empty() && !VerifyMd5()) {
        mismatch = "MD5";
    } else if (code == kExitDone && !g_options.sha256.empty() && !VerifySha256()) {
        mismatch = "SHA-256";
    }
    if (mismatch) {
        // MoveAside runs as an argument of this call, so the file is moved while the message is
        // being built.
        std::fprintf(stderr, "kxget: %s mismatch: %s is not the file asked for; %s\n", mismatch,
                     g_options.target.c_str(), MoveAside().c_str());
        code = kExitDigest;
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes first so that a signal during start-up is held until Run has set up its handling.
    platform::BlockTerminationSignals();
    // A pass of its own ahead of ParseOptions, so --help and --version work on a line that is
    // otherwise incomplete or wrong. They are recognised in any position, even where an option's
    // value would stand.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return kExitDone;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kxget %s\n", kx::program::kVersion);
            return kExitDone;
        }
    }
    if (!ParseOptions(argc, argv, g_options)) {
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    std::error_code error;
    // lexically_normal works on the text alone: /data/x/../f.bin becomes /data/f.bin without
    // following links, and the file need not exist yet.
    const std::string host = std::filesystem::absolute(g_options.target, error).lexically_normal();
    // Also fills g_target. A path that cannot be converted ends here with exit 2, before anything
    // is fetched.
    if (error || !platform::ToWindowsPath(host, g_target)) {
        std::fprintf(stderr, "kxget: the target %s has no Windows form (KX_DRIVES)\n",
                     g_options.target.c_str());
        return kExitUsage;
    }
    g_options.target = host;
    for (const std::string& seed : g_options.seeds) {
        // Seeds are converted like the target; whether the file exists is not looked at here.
        const std::string seedHost = std::filesystem::absolute(seed, error).lexically_normal();
        std::u16string path;
        if (error || !platform::ToWindowsPath(seedHost, path)) {
            std::fprintf(stderr, "kxget: the seed %s has no Windows form (KX_DRIVES)\n",
                         seed.c_str());
            return kExitUsage;
        }
        // Kept in command-line order, which is the order of preference.
        g_seeds.push_back(path);
    }
    // Must exist before Run, since OnProgress, OnNotice and Run use it without a null test.
    g_state.progress = std::make_unique<ProgressLine>(g_options.quiet);
    return Run();
}
