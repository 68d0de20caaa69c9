/*
 * Lays out a throwaway machine under one temporary folder and supplies what a test needs to run
 * the installer on it. Prepare fills the folder and starts the host; the other methods only build
 * strings from the same folder path. Prepare therefore has to succeed before the command can run.
 */
#include "tests/gtk/BuiltInstaller.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/support/DevelopmentScriptKey.h"
#include "tests/support/RunProcess.h"
#include "tools/kxdevserver/DemoPackager.h"
#include "tools/kxpublish/UpdateScriptText.h"

bool BuiltInstaller::Prepare(std::string& error) {
    const std::string root = m_dir.path();
    for (const char* sub : {"c", "d", "run", "home/.config", "home/.local/share", "Installer"})
        std::filesystem::create_directories(root + "/" + sub);
    if (!PackDemoInstaller(KX_DEMO_DIR, "2.1.600", m_package, error))
        return false;
    // Comes before the script and the settings file, since both embed the host's base URL.
    if (!m_host.Start()) {
        error = "the host did not start";
        return false;
    }
    m_host.AddFile("/nvinstaller.exe", m_package);
    // The script describes the same bytes and version, 2.1.600, that were packed and are served
    // above.
    m_host.SetResponse(
        "/nvminiinstall.txt", 200,
        SignWithDevelopmentKey(BuildUpdateScript(DescribePackage(
            m_host.BaseUrl() + "/nvinstaller.exe", m_package, "2.1.600", std::time(nullptr)))));
    m_host.SetResponse("/stats", 200, "{\"code\":0}\n", "application/json");
    std::filesystem::copy_file(BuiltProgram("app/mini_downloader"),
                               root + "/Installer/mini_downloader");
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the program starts.
    std::ofstream(root + "/Installer/kxminiinstall.ini")
        << "[Debug]\r\nLog=1\r\nBigServerUrl=" << m_host.BaseUrl()
        << "/stats\r\nUpdateURL=" << m_host.BaseUrl() << "/nvminiinstall.txt\r\n";
    return true;
}

std::vector<std::string> BuiltInstaller::Command() const {
    // GTK keeps start-up strings that only a full unwind traces to it
    // (scripts/sanitizers/lsan.supp): the fast unwinder stops inside GLib.
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    // Appended last to keep inherited options: "a=1" becomes "a=1:fast_unwind_on_malloc=0".
    return {"/usr/bin/env",
            std::string("ASAN_OPTIONS=") + (asanOptions ? asanOptions : "") +
                ":fast_unwind_on_malloc=0",
            m_dir.path() + "/Installer/mini_downloader"};
}

std::vector<std::string> BuiltInstaller::Environment(const std::string& display,
                                                     const std::vector<std::string>& extra) const {
    const std::string root = m_dir.path();
    std::vector<std::string> env = {
        "DISPLAY=" + display,
        "KX_DRIVES=C=" + root + "/c;D=" + root + "/d",
        "HOME=" + root + "/home",
        "XDG_CONFIG_HOME=" + root + "/home/.config",
        "XDG_DATA_HOME=" + root + "/home/.local/share",
        "XDG_DOCUMENTS_DIR=" + root + "/home/Documents",
        "XDG_RUNTIME_DIR=" + root + "/run",
    };
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::string BuiltInstaller::InstallFolder() const {
    // Drive D: is the d folder in KX_DRIVES, so this path must follow that mapping.
    return m_dir.path() + "/d/Norvo网络/NorvoKorvane";
}
