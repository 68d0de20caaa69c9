/*
 * Picks the folder for this run's log and builds the file name. ChooseLogFolder tries the folder
 * beside the program first and falls back to the state folder, carrying along the reason for the
 * refusal. The result can still hold an invalid folder when both fail, so callers have to check
 * it.
 */
#include "commonlib/logger/LogPath.h"

#include "commonlib/util/CommonUtils.h"
#include "platform/OwnFolders.h"
#include "platform/Paths.h"
#include "platform/Time.h"

namespace {

constexpr char kBesideProgram[] = "MiniLog";
constexpr char kInStateFolder[] = "log";

// MiniLog in the program's folder, made when missing; refusal says why it cannot be used.
LogFolder BesideProgram(std::u16string_view exeDir) {
    LogFolder log;
    std::string exeHost;
    if (exeDir.empty() || !platform::ToHostPath(exeDir, exeHost)) {
        log.refusal = "the program's folder is not known";
        return log;
    }
    log.hostPath = exeHost + "/" + kBesideProgram;
    int error = 0;
    platform::SafeFolder program = platform::SafeFolder::Open(exeHost, error);
    if (!program.valid()) {
        log.refusal = "the program's folder cannot be opened (errno " + std::to_string(error) + ")";
        return log;
    }
    bool made = false;
    log.folder = platform::OpenOwnFolderIn(program, kBesideProgram, made, log.refusal);
    // The parent is kept only when this run created the folder; an empty madeIn is what stops the
    // later clean-up from removing a folder that was already there.
    if (made) {
        log.madeIn = std::move(program);
        log.name = kBesideProgram;
    }
    return log;
}

// The log folder of the program's state folder.
LogFolder InStateFolder(std::string refusal) {
    LogFolder log;
    log.refusal = std::move(refusal);
    const std::string state = platform::StateFolderHostPath();
    log.hostPath = state + "/" + kInStateFolder;
    std::string unused;
    // Failures here go to a throwaway string, so that log.refusal keeps telling why the folder
    // beside the program was turned down.
    platform::SafeFolder parent = platform::OpenPrivateFolder(state, unused);
    bool made = false;
    log.folder = parent.valid() ? platform::OpenOwnFolderIn(parent, kInStateFolder, made, unused)
                                : platform::SafeFolder();
    if (made) {
        log.madeIn = std::move(parent);
        log.name = kInStateFolder;
    }
    return log;
}

}  // namespace

const std::u16string& GetRunStamp() {
    // The static is initialised once, even with several threads calling, so the file name stays
    // the same however late it is asked for again.
    static const std::u16string stamp = [] {
        platform::LocalTime t = platform::GetLocalTime();
        return FormatWide(u"%d%02d%02d_%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                          t.second);
    }();
    return stamp;
}

std::u16string GetLogFileName() {
    return u"mini_downloader" + GetRunStamp() + u".kxelog";
}

LogFolder ChooseLogFolder(std::u16string_view exeDir) {
    LogFolder beside = BesideProgram(exeDir);
    if (beside.folder.valid()) {
        return beside;
    }
    // hostPath is empty only when the program's folder is unknown; otherwise the path is put
    // before the reason.
    return InStateFolder(beside.hostPath.empty() ? beside.refusal
                                                 : beside.hostPath + ": " + beside.refusal);
}
