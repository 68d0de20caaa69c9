// The built installer as a person's machine runs it, for the window tests that start the
// program itself: the folders of a fresh machine (drives C: and D:, home, the XDG folders, a
// runtime folder), the program copied into a folder of its own with a settings file that
// names a host on loopback, and that host, here in the test, serving the demo platform with
// its signed script and taking the statistics posts.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tools/testserver/TestHttpServer.h"

class BuiltInstaller {
public:
    // False with the reason when the demo platform cannot be packed or the host not started.
    bool Prepare(std::string& error);

    TestHttpServer& host() { return m_host; }
    const std::string& package() const { return m_package; }
    // The command line that starts the program (under the sanitizers' options of this run).
    std::vector<std::string> Command() const;
    // Its environment on the X display, with extra (KEY=value) after it.
    std::vector<std::string> Environment(const std::string& display,
                                         const std::vector<std::string>& extra = {}) const;
    // Where the demo platform goes: the default folder on drive D:.
    std::string InstallFolder() const;

private:
    TempDir m_dir;
    TestHttpServer m_host;
    std::string m_package;
};
