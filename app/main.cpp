// Process entry of the installer.
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/MainApp.h"
#include "commonlib/logger/Log.h"
#include "platform/MessageLoop.h"
#include "platform/NamedMutex.h"
#include "platform/Signals.h"

namespace {

constexpr char16_t kMutexName[] = u"nvkx_install_20170309";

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

    // No main window yet: it is null until the window exists.
    MainApp::Instance().Startup(nullptr);
    if (commandLine.error() != kParseOk) {
        LOG(LOG_WARN, u"command line: %s (error %d)", commandLine.message(), commandLine.error());
    }

    // The window arrives with the install flow; until then the loop runs until a termination
    // signal asks it to quit.
    platform::QuitLoopOnTerminationSignals();
    int code = platform::RunMessageLoop();
    LOG(LOG_INFO, u"message loop ended code:%d signal:%d", code, platform::LastTerminationSignal());
    MainApp::Instance().Shutdown();
    FileLogger::Instance().Close();
    return code;
}
