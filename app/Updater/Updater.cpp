#include "app/Updater/Updater.h"

#include <algorithm>
#include <cassert>
#include <ctime>
#include <map>

#include "BuildSettings.h"
#include "app/Updater/AtHand.h"
#include "app/Updater/BlockHashSource.h"
#include "app/Updater/InstallSpace.h"
#include "app/Updater/SpareDnsTable.h"
#include "commonlib/download/DigestFollower.h"
#include "commonlib/download/DownloadService.h"
#include "commonlib/logger/ConsoleLogger.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/SizeTimeTexts.h"
#include "commonlib/util/SystemUtils.h"
#include "commonlib/util/UrlUtils.h"
#include "platform/FolderTrust.h"
#include "platform/Profile.h"

namespace {

// Numbers the window classes and the registry entries. It is raised before use, so the first
// number is 1 and 0 is free to mean "not registered", as Stop takes it.
int32_t g_windowCounter = 0;

// The download service carries a 32-bit context; a pointer does not fit in it here, so the
// updaters are numbered and looked up. A number no longer registered is simply ignored.
std::map<int32_t, Updater*>& Registry() {
    static std::map<int32_t, Updater*> registry;
    return registry;
}

}  // namespace

std::vector<std::u16string> UpdateScriptUrls(bool testBuild) {
    // The settings file beside the program; one another user could have changed is ignored.
    constexpr size_t kMaxSettingsBytes = 1 << 20;
    std::u16string configured;
    std::string settings;
    if (ReadTrustedFile(GetExeDir() + u"\\kxminiinstall.ini", kMaxSettingsBytes, settings)) {
        configured = platform::GetProfileStringOfBytes(u"Debug", u"UpdateURL", u"", settings, 256);
    }
    if (!configured.empty()) {
        return {configured};
    }
    if (testBuild) {
        return {kx::build::Urls::TestScriptUrlW};
    }
    const std::u16string host = kx::build::Urls::UpdateHostW;
    const std::u16string host2 = kx::build::Urls::UpdateHost2W;
    return {u"https://" + host + u"/nvminiinstall.txt", u"http://" + host + u"/nvminiinstall.txt",
            u"http://" + host2 + u"/nvminiinstall.txt"};
}

std::u16string InstallerStagingFolder(std::u16string_view installDir) {
    return std::u16string(installDir) + u"\\.kxstaging";
}

std::u16string DownloadedInstallerPath(std::u16string_view installDir) {
    return InstallerStagingFolder(installDir) + u"\\nvinstaller.exe";
}

Updater::Updater(std::u16string installDir, bool testBuild, IGameEventListener* listener,
                 const SpareDnsTable& addresses)
    : Updater(std::move(installDir), UpdateScriptUrls(testBuild), listener, addresses) {}

Updater::Updater(std::u16string installDir, std::vector<std::u16string> urls,
                 IGameEventListener* listener, const SpareDnsTable& addresses)
    : m_installDir(std::move(installDir)),
      m_listener(listener),
      m_addresses(addresses),
      m_urls(std::move(urls)),
      m_gate(m_urls),
      m_freeSpace([](std::u16string_view path) { return GetDiskFreeSpace(path); }),
      m_tag("{\n   \"game\" : \"KX_mini_downloader\",\n   \"type\" : 2\n}\n") {
    assert(IsOnMainThread());
    m_command.SetBodyCheck([this](const std::string& body) { return m_gate.Check(body); },
                           kMaxScriptBytes);
}

Updater::~Updater() {
    assert(IsOnMainThread());
    Stop();
}

uint32_t Updater::CreateMessageWindow() {
    assert(IsOnMainThread());
    m_className = FormatWide(u"_UPDATE_MODULE_HELPER_WINDOW_NORVO%d", ++g_windowCounter);
    if (!platform::RegisterWindowClass(m_className, WindowProc)) {
        const uint32_t error = platform::GetLastMessageLoopError();
        ConsoleLogger::Instance().LogWithSource(LOG_ERROR, __LINE__, u"Updater", u"[UM]regclass %d",
                                                error);
        LOG(LOG_ERROR, u"[UM]rcls %d:%d", 1, error);
        return error;
    }
    m_window = platform::CreateMessageWindow(m_className, this);
    if (!m_window) {
        const uint32_t error = platform::GetLastMessageLoopError();
        platform::UnregisterWindowClass(m_className);
        ConsoleLogger::Instance().LogWithSource(LOG_ERROR, __LINE__, u"Updater",
                                                u"[UM]unregclass %d", error);
        LOG(LOG_ERROR, u"[UM]urcls %d:%d", 1, error);
        return error;
    }
    m_context = g_windowCounter;
    Registry()[m_context] = this;
    return 0;
}

// Serves both requests: the template arguments choose the member that receives the body and the
// message that announces it. userData is the window, not the Updater, so a reply for a window
// without an attached Updater is dropped instead of reaching a dead object.
template <std::string Updater::*Body, platform::UINT Message>
void Updater::OnCommandReply(void* userData, const std::string& body, int32_t kind, int32_t code) {
    auto* self =
        static_cast<Updater*>(platform::GetWindowUserData(static_cast<platform::HWND>(userData)));
    if (!self) {
        return;
    }
    self->*Body = body;
    // Going through uint32_t keeps a negative kind from being sign-extended into a wider WPARAM:
    // -1 travels as 0xFFFFFFFF, and the int32_t cast in WindowProc turns it back into -1.
    self->Post(Message, static_cast<platform::WPARAM>(static_cast<uint32_t>(kind)),
               static_cast<platform::LPARAM>(code));
}

void Updater::RequestScript() {
    assert(IsOnMainThread());
    std::u16string backups;
    if (m_urls.size() >= 2) {
        for (size_t i = 0; i < m_urls.size(); ++i) {
            backups += (i ? u";" : u"") + m_urls[i];
        }
    }
    m_command.Get(m_urls.front(), OnCommandReply<&Updater::m_body, kScriptReply>, m_window, false,
                  backups, m_addresses.apiIps());
}

void Updater::Post(platform::UINT message, platform::WPARAM wParam, platform::LPARAM lParam) {
    if (!platform::PostMessage(m_window, message, wParam, lParam)) {
        LOG(LOG_ERROR, u"[UM] post message failed:%u", platform::GetLastMessageLoopError());
    }
}

Updater* Updater::FromContext(int32_t context) {
    auto it = Registry().find(context);
    return it == Registry().end() ? nullptr : it->second;
}

void Updater::OnDownloadProgressCallback(int32_t context, int64_t total, int64_t completed,
                                         uint32_t speed) {
    Updater* self = FromContext(context);
    if (!self || !platform::GetWindowUserData(self->m_window)) {
        return;
    }
    // Three values do not fit into a message's two parameters, so they wait in m_progress and the
    // message only says that they are there. A newer callback overwrites values not yet reported.
    ProtoValue& process = self->m_progress[u"process"];
    process[u"total"] = total;
    process[u"complete"] = completed;
    process[u"speed"] = static_cast<int64_t>(speed);
    self->Post(kProgress, 0, 0);
}

void Updater::OnDownloadDoneCallback(int32_t context, int32_t et, int32_t ec) {
    if (Updater* self = FromContext(context)) {
        self->Post(kDownloadDone, static_cast<platform::WPARAM>(static_cast<uint32_t>(et)),
                   static_cast<platform::LPARAM>(ec));
    }
}

platform::LRESULT Updater::WindowProc(platform::HWND hwnd, platform::UINT message,
                                      platform::WPARAM wParam, platform::LPARAM lParam) {
    auto* self = static_cast<Updater*>(platform::GetWindowUserData(hwnd));
    if (!self) {
        return platform::DefWindowProc(hwnd, message, wParam, lParam);
    }
    switch (message) {
        case kScriptReply:
            self->OnScriptReply(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
            return 0;
        case kProgress:
            self->OnProgressMessage();
            return 0;
        case kBlockHashesReply:
            self->OnBlockHashesReply(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
            return 0;
        case kCopyProgress:
            if (self->m_busy && self->m_listener) {
                // The message carries the copied bytes in wParam and the total in lParam, while
                // the listener takes the total first. A copy reports no speed, hence the 0.
                self->m_listener->OnDownloadProgress(static_cast<int64_t>(lParam),
                                                     static_cast<int64_t>(wParam), 0, 0);
            }
            return 0;
        case kCopyDone:
            self->OnCopyDone(wParam != 0);
            return 0;
        case kDownloadDone:
            self->OnDownloadDone(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
            return 0;
        default:
            return platform::DefWindowProc(hwnd, message, wParam, lParam);
    }
}

void Updater::OnScriptReply(int32_t kind, int32_t code) {
    m_command.Stop();
    // After a failed request the script beside the program gets its turn. TakeScriptAtHand leaves
    // m_body and m_gate.taken() as an accepted reply would, so the steps below need not know which
    // source was used.
    if (kind != 0 && TakeScriptAtHand()) {
        kind = 0;
        code = 0;
    }
    if (kind == 0) {
        // The body passed the script checks as it came; only those bytes are read from here on.
        const std::u16string path = PackageFilePath(m_installDir, std::time(nullptr));
        // A failed write puts its own kind and code into these variables, so the listener is told
        // of the file error below and no download begins.
        if (WritePackageRecord(path, m_body, kind, code)) {
            m_package = m_gate.taken();
            // This may already start the download, but its progress and end arrive as posted
            // messages, so OnUpdateInfo below is called before them.
            RequestBlockHashes();
        }
        // Needed after a failed write too: a file left under this name would make CreateNew refuse
        // another reply within the same second.
        DeleteFileRetry(path, 0);
    }
    if (m_listener) {
        m_listener->OnUpdateInfo(kind, code, m_package.version, m_package.md5);
    }
}

bool Updater::TakeScriptAtHand() {
    const std::u16string path = GetExeDir() + u"\\" + kScriptAtHand;
    std::string body;
    if (!ReadScriptAtHand(path, body)) {
        return false;
    }
    // The local script faces the same gate as a fetched one, including the version record. m_body
    // is replaced only after acceptance, which keeps it in step with m_gate.taken().
    const std::string refusal = m_gate.Check(body);
    if (!refusal.empty()) {
        LOG(LOG_ERROR, u"%s beside the program: %s", kScriptAtHand, refusal);
        return false;
    }
    LOG(LOG_INFO, u"no update host answered: the script beside the program is taken (%s)", path);
    m_body = std::move(body);
    return true;
}

void Updater::RequestBlockHashes() {
    // Hashes of an earlier package must not be applied to this one when the new ones cannot be
    // had.
    m_blockHashes.reset();
    const std::u16string url = BlockHashUrl(m_package);
    if (url.empty()) {
        Download(u".tmp");
        return;
    }
    // The check holds its own copy, so the reply is judged by the package it was requested for
    // even if m_package changes meanwhile.
    const PackageDescription package = m_package;
    m_hashesCommand.SetBodyCheck(
        [package](const std::string& body) { return CheckBlockHashFile(body, package); },
        static_cast<int32_t>(kMaxBlockHashFileBytes));
    // False is taken to mean that no kBlockHashesReply will follow, so the download starts here;
    // otherwise OnBlockHashesReply starts it.
    if (!m_hashesCommand.Get(url, OnCommandReply<&Updater::m_hashesBody, kBlockHashesReply>,
                             m_window, false, u"", m_addresses.downloadIps())) {
        LOG(LOG_ERROR, u"block hashes not asked for: %s", url);
        Download(u".tmp");
    }
}

void Updater::OnBlockHashesReply(int32_t kind, int32_t code) {
    m_hashesCommand.Stop();
    if (kind == 0) {
        // The body passed CheckBlockHashFile as it came.
        std::string error;
        // CheckBlockHashFile gives only a verdict and drops what it parsed, so the text is parsed
        // again here. A failed request skips this and leaves m_blockHashes empty from the reset in
        // RequestBlockHashes.
        m_blockHashes = ParseBlockHashes(m_hashesBody, error);
    }
    if (m_blockHashes) {
        LOG(LOG_INFO, u"block hashes: %d blocks checked as they arrive",
            static_cast<int32_t>(m_blockHashes->blocks.size()));
    } else {
        LOG(LOG_ERROR,
            u"block hashes not had (kind:%d code:%d): the whole file is checked at the end", kind,
            code);
    }
    m_hashesBody.clear();
    Download(u".tmp");
}

bool Updater::Download(const std::u16string& extension) {
    assert(IsOnMainThread());
    if (!CreateDirByKx(m_installDir)) {
        return false;
    }
    m_finalPath = DownloadedInstallerPath(m_installDir);
    const size_t dot = m_finalPath.rfind(u'.');
    m_tempPath = FormatWide(u"%s_%s%s", m_finalPath.substr(0, dot), m_package.version, extension);
    m_busy = true;
    const std::u16string staging = InstallerStagingFolder(m_installDir);
    uint32_t error = 0;
    if (!platform::PrepareStagingFolder(staging, error)) {
        LOG(LOG_ERROR, u"staging folder %s cannot be made private: error %u", staging, error);
        Post(kDownloadDone, 3, kTaskFileError);
        return false;
    }
    if (!HasRoomForPackage()) {
        Post(kDownloadDone, 3, kTaskDiskFull);
        return false;
    }
    const std::u16string atHand = FindPackageAtHand(GetExeDir(), m_package);
    if (!atHand.empty()) {
        // Copied into the staging folder and checked there; the download runs only when the
        // copy is not the package.
        m_copy = std::make_unique<PackageCopy>(
            atHand, m_finalPath, m_package, m_blockHashes,
            [this](int64_t total, int64_t copied) {
                Post(kCopyProgress, static_cast<platform::WPARAM>(copied),
                     static_cast<platform::LPARAM>(total));
            },
            [this](bool matched) { Post(kCopyDone, matched ? 1 : 0, 0); });
        return true;
    }
    StartEngineDownload();
    return true;
}

bool Updater::HasRoomForPackage() {
    m_requiredSpace = install_space::RequiredFreeSpaceIn(m_installDir, m_package.size);
    const uint64_t free = m_freeSpace(m_installDir);
    if (!install_space::IsShortOfSpace(free, m_requiredSpace)) {
        return true;
    }
    LOG(LOG_ERROR, u"install folder %s: %s free, %s needed for a package of %s", m_installDir,
        FormatSize(free, false), FormatSize(m_requiredSpace, false),
        FormatSize(static_cast<uint64_t>(std::max<int64_t>(m_package.size, 0)), false));
    return false;
}

void Updater::StartEngineDownload() {
    m_engineRuns = true;
    DownloadRequest request;
    request.url = m_package.url;
    request.spareIps = SplitSpareAddresses(m_addresses.downloadIps());
    request.cdnHost = m_package.thirdCdnHost;
    request.cdnMinSpeed = m_package.thirdCdnMinSpeed;
    request.targetPath = m_finalPath;
    request.size = m_package.size;
    request.hash = m_package.md5;
    request.blockHashes = m_blockHashes;
    if (!m_follower) {
        m_follower = std::make_shared<CDigestFollower>();
    }
    request.follower = m_follower;
    request.statsJson = m_tag;
    request.userContext = m_context;
    request.progress = OnDownloadProgressCallback;
    request.completion = OnDownloadDoneCallback;
    AddDownloadFile(request);
}

bool Updater::Pause() {
    assert(IsOnMainThread());
    if (!m_engineRuns) {
        return false;
    }
    // The engine keeps the task's data and meta files for a resume and calls nothing back.
    CancelDownloadFile(m_package.url.c_str(), m_finalPath.c_str());
    m_engineRuns = false;
    m_paused = true;
    m_progress = ProtoValue();
    LOG(LOG_INFO, u"download paused: %s", m_finalPath);
    return true;
}

bool Updater::Resume() {
    assert(IsOnMainThread());
    if (!m_paused) {
        return false;
    }
    m_paused = false;
    LOG(LOG_INFO, u"download resumed from its meta file: %s", m_finalPath);
    StartEngineDownload();
    return true;
}

void Updater::OnProgressMessage() {
    if (m_busy && m_engineRuns && m_progress.has(u"process")) {
        const ProtoValue& process = m_progress.get(u"process");
        m_listener->OnDownloadProgress(process.get(u"total").integer(),
                                       process.get(u"complete").integer(),
                                       static_cast<uint32_t>(process.get(u"speed").integer()), 0);
    }
    m_progress = ProtoValue();
}

std::u16string Updater::signInPageHost() const {
    // The script request's host takes precedence; the package's host is given only when the last
    // engine download ended with kTaskSignInPage.
    if (!m_command.signInPageHost().empty()) {
        return m_command.signInPageHost();
    }
    return m_downloadSignInPage ? GetUrlHost(m_package.url) : std::u16string();
}

void Updater::OnDownloadDone(int32_t et, int32_t ec) {
    if (!m_busy) {
        return;
    }
    if (m_paused) {
        // Posted by the task before the pause stopped it. A failure is not the outcome: the
        // resume adds the download again. A success is: nothing is left to download.
        if (et != 0 || ec != 0) {
            LOG(LOG_INFO, u"paused: the end (%d:%d) the download had before is left to the resume",
                et, ec);
            return;
        }
        m_paused = false;
    }
    m_engineRuns = false;
    m_downloadSignInPage = ec == kTaskSignInPage;
    CancelDownloadFile(m_package.url.c_str(), m_finalPath.c_str());
    FinishDownload(et, ec);
}

void Updater::OnCopyDone(bool matched) {
    m_copy.reset();
    if (!m_busy) {
        return;
    }
    if (matched) {
        FinishDownload(0, 0);
    } else {
        // A copy that does not match is not a failure for the listener: the engine takes over with
        // the paths Download has set, and m_busy stays true.
        StartEngineDownload();
    }
}

void Updater::FinishDownload(int32_t et, int32_t ec) {
    m_busy = false;
    std::u16string message;
    if (et != 0) {
        // Only a temporary file without content is removed; one that holds data stays where it is.
        if (GetFileSize(m_tempPath) <= 0) {
            DeleteFileRetry(m_tempPath, 0);
        }
        const size_t dot = m_tempPath.rfind(u'.');
        // This one failure is tried again under another temporary name, without telling the
        // listener. The second attempt's extension is ".tmptmp", which does not match here, so
        // there is at most one retry.
        if (et == 1 && ec == 5 && dot != std::u16string::npos &&
            m_tempPath.substr(dot) == u".tmp") {
            Download(u".tmptmp");
            return;
        }
        message = u"安装失败";
    } else {
        EnableDebugPrivilege();
        // Running processes of this name are ended before the listener hears that the download is
        // complete.
        KillProcessesByName(u"nvinstaller.exe");
    }
    if (m_listener) {
        m_listener->OnDownloadFinished(et, ec, message);
    }
}

void Updater::Stop() {
    assert(IsOnMainThread());
    // First: the copy's thread posts to the window below.
    m_copy.reset();
    m_command.Stop();
    m_hashesCommand.Stop();
    if (!m_finalPath.empty() && !m_paused) {
        CancelDownloadFile(m_package.url.c_str(), m_finalPath.c_str());
    }
    m_body.clear();
    m_busy = false;
    m_engineRuns = false;
    m_paused = false;
    if (m_context) {
        Registry().erase(m_context);
        m_context = 0;
    }
    if (m_window) {
        platform::DestroyWindow(m_window);
        m_window = nullptr;
        platform::UnregisterWindowClass(m_className);
    }
}
