// Process entry of the installer.
#include <cstdio>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/ExitCode.h"
#include "app/InfoRequest.h"
#include "app/MainApp.h"
#include "app/MainDlg/MainDlg.h"
#include "app/SecondInstanceNotice.h"
#include "app/StatisticsDrain.h"
#include "app/WindowBackendChoice.h"
#include "commonlib/logger/Log.h"
#include "platform/CurrentProcess.h"
#include "platform/MessageLoop.h"
#include "platform/NamedMutex.h"
#include "platform/Signals.h"

namespace {

// Every instance has to use this same name to find the others. A build with a different name could
// run beside this one.
constexpr char16_t kMutexName[] = u"nvkx_install_20170309";
// How long the last statistics may take at exit before they are given up.
constexpr int64_t kStatisticsDrainMs = 5000;

}  // namespace

int main(int argc, char** argv) {
    platform::BlockTerminationSignals();
    platform::KeepOthersFromWriting();

    std::vector<std::u16string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(Utf8ToWide(argv[i]));
    }
    if (const InfoRequest info = FindInfoRequest(args); info != InfoRequest::None) {
        std::fputs(InfoText(info).c_str(), stdout);
        return kExitDone;
    }
    CommandLine commandLine(args);
    // A person at a terminal sees a mistyped option; the log has it too, once it is open.
    if (commandLine.error() != kParseOk) {
        std::fprintf(stderr, "mini_downloader: %s (see mini_downloader --help)\n",
                     WideToUtf8(commandLine.message()).c_str());
    }
    StartupOptions& options = MainApp::Instance().options();
    ApplyCommandLine(commandLine, options);
    WindowBackendChoice windows = ChooseWindowBackend(options);

    platform::NamedMutex mutex;
    if (mutex.Create(kMutexName) == platform::NamedMutex::Result::AlreadyExists) {
        ShowSecondInstanceNotice(*windows.backend, windows.interactive, options.hidden);
        return kExitAnotherInstance;
    }

    int code = kExitNotFinished;
    {
        CMainDlg mainDlg(*windows.backend);
        MainApp::Instance().Startup(&mainDlg);
        if (commandLine.error() != kParseOk) {
            LOG(LOG_WARN, u"command line: %s (error %d)", commandLine.message(),
                commandLine.error());
        }
        platform::QuitLoopOnTerminationSignals();
        std::string error;
        if (mainDlg.Create(error)) {
            code = platform::RunMessageLoop();
        } else {
            LOG(LOG_ERROR, u"main window: %s", error);
        }
        // A termination signal ends the loop with 0, which must not read as a finished install.
        if (platform::LastTerminationSignal() != 0) {
            code = kExitNotFinished;
        }
        LOG(LOG_INFO, u"message loop ended code:%d signal:%d", code,
            platform::LastTerminationSignal());
        DrainStatistics(kStatisticsDrainMs);
    }
    MainApp::Instance().Shutdown();
    FileLogger::Instance().Close();
    return code;
}
