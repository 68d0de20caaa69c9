/*
 * Reads the channel code and the edition from two small text files in the install folder and
 * builds the start and outcome events from them. The file reads and the building of an event
 * happen on the calling thread; just the finished event is handed to the main thread, where it is
 * added to the log and flushed. A file that cannot be opened is logged and leaves its field at the
 * default, so the event is still sent.
 */
#include "app/MainDlg/InstallReports.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "app/MainDlg/InstallEvents.h"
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
    if (!platform::ToHostPath(path, host)) {
        return false;
    }
    std::ifstream in(host, std::ios::binary);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The binary stream keeps the carriage return of a CRLF line end, and it would otherwise
        // become part of the channel code or edition.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    // A UTF-8 byte order mark can stand just at the start of the file, so the first line alone is
    // checked.
    if (!lines.empty() && lines.front().starts_with("\xEF\xBB\xBF")) {
        lines.front().erase(0, 3);
    }
    return true;
}

// Flushes even when this event was refused, so events added earlier still go out.
void AddAndFlushOnMainThread(const ProtoValue& event, bool installEvent) {
    BigDataLog& log = BigDataLog::Instance();
    const bool added =
        installEvent ? log.AddInstallEvent(event) : log.AddEvent(event, InstallOutcomeFields);
    if (!added) {
        LOG(LOG_WARN, u"statistics event refused (no statistics URL)");
    }
    log.Flush();
}

}  // namespace

void ReadChannelCode(const std::u16string& installPath, std::u16string& out) {
    std::vector<std::string> lines;
    if (!ReadLines(installPath + u"\\tg.id", lines)) {
        LOG(LOG_WARN, u"打开tg.id文件失败");
        return;
    }
    // A file that opens but holds no line clears out, unlike one that cannot be opened.
    out = lines.empty() ? std::u16string() : Utf8ToWide(lines.front());
}

void ReadEditionText(const std::u16string& installPath, std::u16string& out) {
    std::vector<std::string> lines;
    if (!ReadLines(installPath + u"\\lmupdate.ini", lines)) {
        LOG(LOG_WARN, u"打开lmupdate.ini文件失败");
        return;
    }
    // The second line is "Version=<edition>".
    const std::u16string line = lines.size() > 1 ? Utf8ToWide(lines[1]) : std::u16string();
    // Cuts the 8 characters of "Version=" by position, without comparing the key: "Version=1.2"
    // gives "1.2". A missing second line, or one of 8 characters or fewer, gives an empty edition.
    out = line.size() > 8 ? line.substr(8) : std::u16string();
}

void SendInstallStartEvent(const InstallReportFacts& facts) {
    std::u16string edition;
    ReadEditionText(facts.installPath, edition);
    RunOnMainThread(&AddAndFlushOnMainThread,
                    BuildInstallStartParams(facts.channelCode, facts.gameId, edition), true);
}

void SendInstallOutcomeEvent(const InstallReportFacts& facts, bool success) {
    InstallOutcomeFacts outcome;
    outcome.success = success;
    outcome.tgIdExists = PathExists(facts.installPath + u"\\tg.id");
    ReadChannelCode(facts.installPath, outcome.packageId);
    outcome.gameId = facts.gameId;
    ReadEditionText(facts.installPath, outcome.editionText);
    // The unsigned difference stays right when the tick count wraps once: a start at 0xFFFFFF00
    // and an end at 0x100 give 512 ms.
    outcome.elapsedMs = platform::GetTickCount() - facts.startTick;
    outcome.mac = GetMacAddress();
    outcome.os = OsText();
    RunOnMainThread(&AddAndFlushOnMainThread, BuildInstallOutcomeEvent(outcome), false);
}
