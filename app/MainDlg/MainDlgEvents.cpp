// The install statistics: the facts of the install folder and the start and outcome events.
#include <fstream>
#include <iterator>

#include "app/MainDlg/InstallEvents.h"
#include "app/MainDlg/MainDlg.h"
#include "commonlib/logger/Log.h"
#include "commonlib/telemetry/BigDataLog.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/Paths.h"
#include "platform/Time.h"

namespace {

// The lines of a text file in the install folder; false when it cannot be opened.
bool ReadLines(const std::u16string& path, std::vector<std::string>& lines) {
    std::string host;
    // Inside the program paths are in Windows form, but the stream needs the host's form; a path
    // without one counts as unopenable.
    if (!platform::ToHostPath(path, host)) {
        return false;
    }
    std::ifstream in(host, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Binary mode keeps the CR of a CRLF ending and getline drops only the LF, so a channel
        // code would otherwise end in a stray CR.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    // A UTF-8 byte order mark can only precede the first line, where it would become part of the
    // channel code.
    if (!lines.empty() && lines.front().starts_with("\xEF\xBB\xBF")) {
        lines.front().erase(0, 3);
    }
    return true;
}

}  // namespace

// A file that cannot be opened leaves out untouched, while an empty one clears it.
void CMainDlg::ReadChannelCode(std::u16string& out) const {
    std::vector<std::string> lines;
    if (!ReadLines(m_installPath + u"\\tg.id", lines)) {
        LOG(LOG_WARN, u"打开tg.id文件失败");
        return;
    }
    out = lines.empty() ? std::u16string() : Utf8ToWide(lines.front());
}

void CMainDlg::ReadEditionText(std::u16string& out) const {
    std::vector<std::string> lines;
    if (!ReadLines(m_installPath + u"\\lmupdate.ini", lines)) {
        LOG(LOG_WARN, u"打开lmupdate.ini文件失败");
        return;
    }
    // The second line is "Version=<edition>".
    const std::u16string line = lines.size() > 1 ? Utf8ToWide(lines[1]) : std::u16string();
    // The prefix "Version=" is 8 characters, cut by length alone: "Version=1.2" gives "1.2", and a
    // line of 8 or fewer gives an empty text.
    out = line.size() > 8 ? line.substr(8) : std::u16string();
}

void CMainDlg::SendInstallStartEvent() const {
    std::u16string edition;
    ReadEditionText(edition);
    // The event is built on the calling thread; only adding and flushing move to the main thread.
    RunOnMainThread(&CMainDlg::AddAndFlushOnMainThread,
                    BuildInstallStartParams(m_settings.channelCode, m_gameId, edition), true);
}

void CMainDlg::SendInstallOutcomeEvent(bool success) const {
    InstallOutcomeFacts facts;
    facts.success = success;
    // Kept apart from the package id, which is empty both for a missing tg.id and for an empty
    // one.
    facts.tgIdExists = PathExists(m_installPath + u"\\tg.id");
    ReadChannelCode(facts.packageId);
    facts.gameId = m_gameId;
    ReadEditionText(facts.editionText);
    // Counts from the latest StartUpdate; a retry by the timer does not restart it.
    facts.elapsedMs = platform::GetTickCount() - m_startTick;
    facts.mac = GetMacAddress();
    facts.os = OsText();
    RunOnMainThread(&CMainDlg::AddAndFlushOnMainThread, BuildInstallOutcomeEvent(facts), false);
}

void CMainDlg::AddAndFlushOnMainThread(const ProtoValue& event, bool installEvent) {
    BigDataLog& log = BigDataLog::Instance();
    const bool added =
        installEvent ? log.AddInstallEvent(event) : log.AddEvent(event, InstallOutcomeFields);
    if (!added) {
        LOG(LOG_WARN, u"statistics event refused (no statistics URL)");
    }
    log.Flush();
}
