// Process entry of the installer.
#include <filesystem>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MainApp.h"
#include "commonlib/logger/Log.h"
#include "commonlib/logger/LogPath.h"
#include "commonlib/util/FileUtils.h"
#include "platform/MessageLoop.h"
#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/Signals.h"

namespace {

constexpr char16_t kMutexName[] = u"nvkx_install_20170309";

void OpenFileLog() {
    std::u16string folder = GetExeDir() + u"\\MiniLog";
    std::string host;
    if (platform::ToHostPath(folder, host)) {
        std::error_code ignored;
        std::filesystem::create_directories(host, ignored);
    }
    FileLogger::Instance().Open(GetLogFilePath(folder));
}

}  // namespace

int main(int argc, char** argv) {
    platform::BlockTerminationSignals();

    std::vector<std::u16string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(Utf8ToWide(argv[i]));
    }
    CommandLine commandLine(args);
    StartupOptions& options = MainApp::Instance().options();
    ApplyCommandLine(commandLine, options);

    platform::NamedMutex mutex;
    if (mutex.Create(kMutexName) == platform::NamedMutex::Result::AlreadyExists) {
        LOG(LOG_WARN, u"another installer is running; this one exits (hidden:%d)",
            options.hidden ? 1 : 0);
        return 0;
    }

    OpenFileLog();
    LOG(LOG_INFO, u"mini_downloader started gameId:%d hidden:%d sideBySide:%d run:%d path:%s",
        options.gameId, options.hidden ? 1 : 0, options.sideBySide ? 1 : 0,
        options.runLauncher ? 1 : 0, options.installPath);
    if (commandLine.error() != kParseOk) {
        LOG(LOG_WARN, u"command line: %s (error %d)", commandLine.message(), commandLine.error());
    }

    // The window arrives with the install flow; until then the loop runs until a termination
    // signal asks it to quit.
    platform::QuitLoopOnTerminationSignals();
    int code = platform::RunMessageLoop();
    LOG(LOG_INFO, u"message loop ended code:%d signal:%d", code, platform::LastTerminationSignal());
    FileLogger::Instance().Close();
    return code;
}
