#include "app/MainApp.h"

#include <algorithm>
#include <cassert>

#include "BuildSettings.h"
#include "ProgramIdentity.h"
#include "app/MainDlg/MainDlg.h"
#include "app/Updater/SpareDnsTable.h"
#include "commonlib/download/DownloadService.h"
#include "commonlib/download/SchedulerTicker.h"
#include "commonlib/http/HttpMgr.h"
#include "commonlib/logger/Log.h"
#include "commonlib/logger/LogPath.h"
#include "commonlib/nettool/NetToolThread.h"
#include "commonlib/telemetry/BigDataLog.h"
#include "commonlib/telemetry/DownloadLog.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "platform/Profile.h"

namespace {

constexpr char16_t kSection[] = u"Debug";
constexpr char16_t kDownloadSection[] = u"Download";
// Values are read into fixed buffers of these sizes (in UTF-16 units, with the terminator):
// longer values are cut, so a settings file written for the Windows build reads the same.
constexpr size_t kValueChars = 260;
constexpr size_t kUpdateUrlChars = 256;
// A spare lookup asks its servers in steps of at most 100 ms, so this only bounds a stuck
// worker; a stop that times out leaves the thread to end on its own.
constexpr uint32_t kNetToolStopMs = 5000;
constexpr int64_t kMaxRetryMs = 3600000;
// Far more than any settings file holds; a larger file is no settings file.
constexpr size_t kMaxSettingsBytes = 1 << 20;

// A cap or a period is a whole number (of bytes, of milliseconds): anything else (a unit, a
// sign, a fraction) is none rather than a guess at one.
int64_t WholeNumberOf(std::u16string_view text) {
    constexpr size_t kMaxDigits = 18;  // fits in 64 bits
    const bool whole =
        !text.empty() && text.size() <= kMaxDigits &&
        std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
    return whole ? WideToInt64(text) : 0;
}

}  // namespace

InstallerSettings ReadInstallerSettings(std::u16string_view iniPath) {
    std::string text;
    if (!ReadTrustedFile(iniPath, kMaxSettingsBytes, text)) {
        text.clear();  // every value its default
    }
    const auto value = [&](const char16_t* section, const char16_t* key,
                           std::u16string_view fallback, size_t chars) {
        return platform::GetProfileStringOfBytes(section, key, fallback, text, chars);
    };
    InstallerSettings settings;
    settings.logMode = WideToInt(value(kSection, u"Log", u"1", kValueChars));
    settings.bigServerUrl =
        value(kSection, u"BigServerUrl", kx::build::Urls::StatisticsUrlW, kValueChars);
    settings.updateUrl = value(kSection, u"UpdateURL", u"", kUpdateUrlChars);
    settings.maxBytesPerSecond =
        WholeNumberOf(value(kDownloadSection, u"MaxBytesPerSecond", u"0", kValueChars));
    settings.keepPackage = value(kDownloadSection, u"KeepPackage", u"1", kValueChars) != u"0";
    const int64_t retryMs = WholeNumberOf(value(kSection, u"RetryMs", u"0", kValueChars));
    settings.retryMs = retryMs <= kMaxRetryMs ? static_cast<uint32_t>(retryMs) : 0;
    return settings;
}

VersionTexts BuildVersionTexts(int32_t gameId) {
    VersionTexts texts{std::u16string(kx::program::kVersionW) + u"|mini_downloader",
                       u"mini_downloader"};
    if (gameId != 0) {
        std::u16string id = Utf8ToWide(std::to_string(gameId));
        texts.version += u"|GameId:" + id;
        texts.product += u"|id:" + id;
    }
    return texts;
}

MainApp::MainApp() : m_downloadLogUrl(kx::build::Urls::DownloadLogUrlW) {}

bool MainApp::Startup(CMainDlg* mainWindow) {
    assert(IsOnMainThread());
    m_mainWindow = mainWindow;
    InstallerSettings settings = ReadInstallerSettings(GetExeDir() + u"\\kxminiinstall.ini");
    if (mainWindow != nullptr && settings.retryMs != 0) {
        mainWindow->SetRetryMs(settings.retryMs);
    }
    m_logMode = settings.logMode;
    m_keepPackage = settings.keepPackage;
    m_updateUrl = settings.updateUrl;
    std::string logRefusal;
    if (m_logMode != 0) {
        logRefusal = OpenFileLog();
    }
    // The first line of the log names the run.
    LOG(LOG_INFO, u"mini_downloader started gameId:%d hidden:%d sideBySide:%d run:%d path:%s",
        m_options.gameId, m_options.hidden ? 1 : 0, m_options.sideBySide ? 1 : 0,
        m_options.runLauncher ? 1 : 0, m_options.installPath);
    if (!logRefusal.empty()) {
        LOG(LOG_WARN, u"the log folder beside the program is not used (%s): this log is %s",
            logRefusal, FileLogger::Instance().OpenFilePath());
    }
    BigDataLog::Instance().SetUrl(settings.bigServerUrl);

    // Idempotent, so a second start-up after a shut-down gets its dispatcher back.
    CreateDispatchWindow();
    StartServices();
    if (settings.maxBytesPerSecond > 0) {
        LOG(LOG_INFO, u"下载限速 MaxBytesPerSecond:%lld", settings.maxBytesPerSecond);
        SetDownloadSpeedCap(settings.maxBytesPerSecond);
    }

    VersionTexts texts =
        BuildVersionTexts(mainWindow != nullptr ? mainWindow->gameId() : m_options.gameId);
    InitDownloadLog(texts.product.c_str(), m_downloadLogUrl.c_str(), texts.version.c_str());

    const SpareDnsTable& table = SpareDnsTable::Instance();
    StartSpareLookup(this, CNetToolThread::Instance(), WideToAnsi(table.probeHost()),
                     WideToAnsi(table.nameServers()), &MainApp::OnSpareDNSResult);
    return true;
}

bool MainApp::Shutdown() {
    assert(IsOnMainThread());
    m_mainWindow = nullptr;
    BigDataLog::Instance().Teardown();
    DownloadLog::Instance().Teardown();
    StopServices();
    // The dispatcher must outlive every worker that may post to it.
    CNetToolThread::Instance().StopThread(kNetToolStopMs);
    DestroyDispatcher();
    return true;
}

void MainApp::OnSpareDNSResult(int32_t code, uintptr_t context, const std::string& host,
                               const std::string& ipList) {
    assert(IsOnMainThread());
    if (code != 0 || ipList.empty()) {
        LOG(LOG_WARN, u"dns_result_callback OnSpareDNSResult 失败 code:%d, domain:%s ,id:0x%x",
            code, host, context);
        return;
    }
    LOG(LOG_INFO,
        u"dns_result_callback OnSpareDNSResult 解析成功 code:%d, domain:%s, ip_list:%s, id:0x%x",
        code, host, ipList, context);
    SpareDnsTable& table = SpareDnsTable::Instance();
    if (table.ApplyProbeAnswer(AnsiToWide(ipList))) {
        LOG(LOG_INFO, u"解析ip列表为:%s", table.downloadIps());
    }
}

std::string MainApp::OpenFileLog() {
    LogFolder folder = ChooseLogFolder(GetExeDir());
    std::string refusal = folder.refusal;
    FileLogger::Instance().OpenIn(std::move(folder), GetLogFileName());
    return refusal;
}

void MainApp::StartServices() {
    if (m_servicesStarted) {
        return;
    }
    HttpInit();
    InitDownloadEngine();
    StartSchedulerTicker();
    m_servicesStarted = true;
}

void MainApp::StopServices() {
    if (!m_servicesStarted) {
        return;
    }
    HttpUnInit();
    UninitDownloadEngine();
    StopSchedulerTicker();
    m_servicesStarted = false;
}
