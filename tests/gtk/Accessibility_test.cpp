// An assistive technology drives the installer: the built mini_downloader on an Xvfb of its
// own with a private session bus, and an AT-SPI client (Debian's python3-gi with the Atspi
// typelib) that finds 立即安装 by name and role among the drawn controls and activates it, then
// pauses the download and resumes it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "ProgramIdentity.h"
#include "tests/gtk/BuiltInstaller.h"
#include "tests/gtk/XvfbDisplay.h"
#include "tests/support/RunProcess.h"
#include "tests/support/SlowPackage.h"
#include "tests/support/TempDir.h"

namespace {

// Debian's own, with its packages' modules (a python3 earlier on PATH may lack them).
constexpr char kPython[] = "/usr/bin/python3";
constexpr char kDbusDaemon[] = "/usr/bin/dbus-daemon";

// Why the accessibility bus cannot be had here; empty when it can.
std::string MissingPieces() {
    if (XvfbDisplay::FindXvfb().empty())
        return "Xvfb is not installed";
    if (!std::filesystem::exists("/usr/libexec/at-spi-bus-launcher"))
        return "at-spi2-core is not installed";
    const ProcessOutput probe =
        RunAndCapture({kPython, "-c", "import gi; gi.require_version('Atspi', '2.0')"}, {}, 20000);
    if (probe.exitCode != 0)
        return "python3-gi with the Atspi typelib is missing: " + probe.err;
    if (!std::filesystem::exists(kDbusDaemon))
        return "dbus-daemon is not installed";
    return {};
}

bool WaitForFile(const std::string& path, int limitMs) {
    for (int waited = 0; waited < limitMs && !std::filesystem::exists(path); waited += 20)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::filesystem::exists(path);
}

TEST(AccessibilityTest, AnAtSpiClientInstallsPausesAndResumes) {
    const std::string missing = MissingPieces();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    BuiltInstaller machine;
    std::string error;
    ASSERT_TRUE(machine.Prepare(error)) << error;
    // To be paused while it runs.
    ServeInEightSeconds(machine.host(), "/nvinstaller.exe", machine.package().size());

    XvfbDisplay display;
    ASSERT_TRUE(display.Start(XvfbDisplay::FindXvfb(), 1024, 768, error)) << error;
    TempDir run;
    const std::string busSocket = run.path() + "/bus";
    // The accessibility bus the session bus starts puts its socket in the runtime folder, else
    // in ~/.cache: a folder of this test's own, not one other tests on this machine share.
    BackgroundProcess bus(
        {kDbusDaemon, "--session", "--nofork", "--address=unix:path=" + busSocket},
        {"XDG_RUNTIME_DIR=" + run.path(), "DISPLAY=" + display.Name()});
    ASSERT_TRUE(WaitForFile(busSocket, 20000)) << "the session bus did not start";
    const std::vector<std::string> env =
        machine.Environment(display.Name(), {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + busSocket});

    BackgroundProcess installer(machine.Command(), env);
    ASSERT_TRUE(installer.started());
    auto press = [&](const char* name) {
        return RunAndCapture(
            {kPython, KX_ATSPI_CLIENT, kx::program::kDesktopId, name, "push button", "60"}, env,
            90000);
    };
    const ProcessOutput installed = press("立即安装");
    ASSERT_EQ(0, installed.exitCode) << installed.out << installed.err;
    // The tree the client saw: the window, the drawn controls with their roles and names.
    EXPECT_NE(std::string::npos, installed.out.find("check box '阅读并同意'")) << installed.out;
    EXPECT_NE(std::string::npos, installed.out.find("push button '关闭'")) << installed.out;

    // The pause button shows once the download runs; pressed, it is the resume button and the
    // line beside it says the download is paused.
    const ProcessOutput paused = press("暂停下载");
    ASSERT_EQ(0, paused.exitCode) << paused.out << paused.err;
    const ProcessOutput resumed = press("继续下载");
    ASSERT_EQ(0, resumed.exitCode) << resumed.out << resumed.err;
    EXPECT_NE(std::string::npos, resumed.out.find("label '已暂停'")) << resumed.out;

    // The install runs to its end, and the program closes by itself.
    EXPECT_EQ(0, installer.Wait(120000));
    EXPECT_TRUE(std::filesystem::exists(machine.InstallFolder() + "/NorvoLauncher.exe"));
    EXPECT_TRUE(WaitForFile(machine.InstallFolder() + "/launched.txt", 10000));
    bus.Signal(SIGTERM);
    bus.Wait(10000);
}

}  // namespace
