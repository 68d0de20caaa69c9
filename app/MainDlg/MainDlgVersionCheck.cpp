// The start decision for an installed launcher: show the window for an outdated one, else ask
// the update host for the current version and run the launcher when it is up to date.
#include <memory>

#include "app/MainDlg/MainDlg.h"
#include "app/Updater/ScriptCheck.h"
#include "app/Updater/UpdateScript.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/Profile.h"
#include "platform/WindowsCommandLine.h"

namespace {

// Launchers before this version are replaced without asking the update host.
constexpr char16_t kMinimumLauncherVersion[] = u"2.1.584";
constexpr size_t kVersionChars = 260;

}  // namespace

// Gives an empty string when the ini file has no version entry, so the text can be unusable as a
// version.
std::u16string CMainDlg::InstalledVersion() const {
    return platform::GetProfileString(u"Setting", u"Version", u"",
                                      m_installPath + u"\\lmupdate.ini", kVersionChars);
}

void CMainDlg::StartDecisionForInstalledLauncher() {
    const VersionNumber installed = ParseVersion(InstalledVersion());
    // An installed 2.1.583 shows the window at once, while 2.1.584 is not less and goes on to the
    // version check. An unreadable version also goes to the check.
    if (installed.IsValid() && VersionLess(installed, ParseVersion(kMinimumLauncherVersion))) {
        m_window.ShowWindow(true);
        return;
    }
    StartVersionCheck();
}

// Asks the first script URL for the current version. m_scriptUrls must not be empty, since front()
// is used unchecked. The request ends in OnVersionReply or, when the timer fires first, in
// OnVersionTimeout.
void CMainDlg::StartVersionCheck() {
    StartTimer(kVersionTimer, m_settings.versionCheckMs);
    m_versionRequest = std::make_unique<CHttpCommand>();
    // The body check is stored in the request and runs after this function has returned, so the
    // lambda shares ownership of the gate.
    auto gate = std::make_shared<ScriptGate>(m_scriptUrls);
    m_versionRequest->SetBodyCheck([gate](const std::string& body) { return gate->Check(body); },
                                   kMaxScriptBytes);
    if (!m_versionRequest->Get(m_scriptUrls.front(), &CMainDlg::OnVersionCallback, this, true, u"",
                               u"")) {
        // No reply will come for a request that never started, so the timer and the request are
        // undone here and the window is shown.
        LOG(LOG_ERROR, u"version request not started: %s", m_scriptUrls.front());
        StopTimer(kVersionTimer);
        m_versionRequest.reset();
        m_window.ShowWindow(true);
    }
}

// Static trampoline: userData is the dialog that StartVersionCheck passed as this.
void CMainDlg::OnVersionCallback(void* userData, const std::string& body, int32_t kind,
                                 int32_t code) {
    static_cast<CMainDlg*>(userData)->OnVersionReply(body, kind, code);
}

void CMainDlg::OnVersionReply(const std::string& body, int32_t kind, int32_t code) {
    // The timer is stopped first, so the timeout does not follow a reply that has already arrived.
    StopTimer(kVersionTimer);
    m_versionRequest.reset();
    if (kind != 0 || code != 0) {
        LOG(LOG_WARN, u"version request failed kind:%d code:%d", kind, code);
        m_window.ShowWindow(true);
        return;
    }
    const std::u16string remote = FindScriptVersion(body);
    // With 2.1.600 installed, a remote 2.1.601 shows the window and a remote 2.1.600 runs the
    // launcher. A script without a version also runs the launcher.
    if (!remote.empty()) {
        const VersionNumber installed = ParseVersion(InstalledVersion());
        if (VersionLess(installed, ParseVersion(remote))) {
            m_window.ShowWindow(true);
            return;
        }
    }
    RunInstalledLauncherOrShow();
}

// Leaves the dialog as a failed request does: timer stopped, request dropped, window shown.
void CMainDlg::OnVersionTimeout() {
    StopTimer(kVersionTimer);
    LOG(LOG_ERROR, u"get version overtime");
    m_versionRequest.reset();
    m_window.ShowWindow(true);
}

void CMainDlg::RunInstalledLauncherOrShow() {
    const std::u16string commandLine =
        platform::JoinWindowsCommandLine({m_launcherExe, u"-i", Int64ToWide(m_gameId), u"-d"});
    const uint32_t error = RunOwnProgram(m_launcherExe, commandLine);
    if (error == 0) {
        LOG(LOG_INFO, u"installed launcher is current; started %s", commandLine);
        m_exitCode = kExitDone;
        Close(1);
        return;
    }
    LOG(LOG_ERROR, u"cannot start %s error:%u", m_launcherExe, error);
    m_window.ShowWindow(true);
}
