// An assistive technology drives the installer: the built mini_downloader on an Xvfb of its
// own with a private session bus, and an AT-SPI client (Debian's python3-gi with the Atspi
// typelib) that finds 立即安装 by name and role among the drawn controls and activates it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ProgramIdentity.h"
#include "tests/gtk/XvfbDisplay.h"
#include "tests/support/DevelopmentScriptKey.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"
#include "tools/kxdevserver/DemoPackager.h"
#include "tools/kxpublish/UpdateScriptText.h"
#include "tools/testserver/TestHttpServer.h"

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

TEST(AccessibilityTest, AnAtSpiClientFindsTheInstallButtonAndTheInstallRuns) {
    const std::string missing = MissingPieces();
    if (!missing.empty())
        GTEST_SKIP() << missing;
    TempDir dir;
    const std::string root = dir.path();
    for (const char* sub : {"c", "d", "run", "home/.config", "home/.local/share", "Installer"})
        std::filesystem::create_directories(root + "/" + sub);

    // The update host, here in the test: the demo platform and its script.
    std::string package;
    std::string error;
    ASSERT_TRUE(PackDemoInstaller(KX_DEMO_DIR, "2.1.600", package, error)) << error;
    TestHttpServer host;
    ASSERT_TRUE(host.Start());
    host.AddFile("/nvinstaller.exe", package);
    host.SetResponse(
        "/nvminiinstall.txt", 200,
        SignWithDevelopmentKey(BuildUpdateScript(DescribePackage(
            host.BaseUrl() + "/nvinstaller.exe", package, "2.1.600", std::time(nullptr)))));
    host.SetResponse("/stats", 200, "{\"code\":0}\n", "application/json");
    const std::string exe = root + "/Installer/mini_downloader";
    std::filesystem::copy_file(BuiltProgram("app/mini_downloader"), exe);
    std::ofstream(root + "/Installer/kxminiinstall.ini")
        << "[Debug]\r\nLog=1\r\nBigServerUrl=" << host.BaseUrl()
        << "/stats\r\nUpdateURL=" << host.BaseUrl() << "/nvminiinstall.txt\r\n";

    XvfbDisplay display;
    ASSERT_TRUE(display.Start(XvfbDisplay::FindXvfb(), 1024, 768, error)) << error;
    const std::string busSocket = root + "/run/bus";
    BackgroundProcess bus(
        {kDbusDaemon, "--session", "--nofork", "--address=unix:path=" + busSocket});
    ASSERT_TRUE(WaitForFile(busSocket, 20000)) << "the session bus did not start";
    const std::vector<std::string> env = {
        "DISPLAY=" + display.Name(),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + busSocket,
        "KX_DRIVES=C=" + root + "/c;D=" + root + "/d",
        "HOME=" + root + "/home",
        "XDG_CONFIG_HOME=" + root + "/home/.config",
        "XDG_DATA_HOME=" + root + "/home/.local/share",
        "XDG_DOCUMENTS_DIR=" + root + "/home/Documents",
        "XDG_RUNTIME_DIR=" + root + "/run",
    };

    // GTK's accessibility bridge keeps start-up strings that only a full unwind traces to it
    // (scripts/sanitizers/lsan.supp): the fast unwinder stops inside GLib.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    BackgroundProcess installer({"/usr/bin/env",
                                 std::string("ASAN_OPTIONS=") + (asanOptions ? asanOptions : "") +
                                     ":fast_unwind_on_malloc=0",
                                 exe},
                                env);
    ASSERT_TRUE(installer.started());
    const ProcessOutput pressed = RunAndCapture(
        {kPython, KX_ATSPI_CLIENT, kx::program::kDesktopId, "立即安装", "push button", "60"}, env,
        90000);
    ASSERT_EQ(0, pressed.exitCode) << pressed.out << pressed.err;
    // The tree the client saw: the window, the drawn controls with their roles and names.
    EXPECT_NE(std::string::npos, pressed.out.find("check box '阅读并同意'")) << pressed.out;
    EXPECT_NE(std::string::npos, pressed.out.find("push button '关闭'")) << pressed.out;

    // The install runs to its end, and the program closes by itself.
    EXPECT_EQ(0, installer.Wait(120000));
    const std::string folder = root + "/d/Norvo网络/NorvoKorvane";
    EXPECT_TRUE(std::filesystem::exists(folder + "/NorvoLauncher.exe"));
    EXPECT_TRUE(WaitForFile(folder + "/launched.txt", 10000));
    bus.Signal(SIGTERM);
    bus.Wait(10000);
    host.Stop();
}

}  // namespace
