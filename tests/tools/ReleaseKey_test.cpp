// A release build cannot be made with the development script key or with none: each row is a
// [Keys] ScriptPublicKey and what the check of a release build says; the last shows the
// configure step of a release build refusing the repository's own settings.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"

namespace {

const std::string kSource = std::string(KX_DEMO_DIR) + "/..";

// The repository's settings with ScriptPublicKey replaced, as dir/name.
std::string SettingsWithKey(const TempDir& dir, const std::string& name, const std::string& key) {
    std::ifstream in(kSource + "/config/build-settings.ini");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t at = text.find("ScriptPublicKey = ");
    const size_t end = text.find('\n', at);
    text.replace(at, end - at, "ScriptPublicKey = " + key);
    const std::string path = dir.path() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

TEST(ReleaseKey, OnlyAKeyOfItsOwnMakesARelease) {
    TempDir dir;
    const struct {
        const char* name;
        std::string settings;
        int exitCode;
        const char* words;
    } rows[] = {
        {"the development key", kSource + "/config/build-settings.ini", 1,
         "is the development key"},
        {"no key", SettingsWithKey(dir, "empty.ini", ""), 1, "is empty"},
        {"a key of its own",
         SettingsWithKey(dir, "own.ini", "Nf9xGm1m2bV3PZKeUQh3k2m8w7i6YFh0vXnS3qN4Yw8="), 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ProcessOutput run =
            RunAndCapture({"/usr/bin/python3", kSource + "/cmake/check_script_key.py", row.settings,
                           kSource + "/demo/development-script-private-key.pem"},
                          {}, 30000);
        EXPECT_EQ(row.exitCode, run.exitCode) << run.err;
        EXPECT_NE(std::string::npos, run.err.find(row.words)) << run.err;
        if (row.exitCode != 0) {
            EXPECT_NE(std::string::npos, run.err.find("kxpublish keygen")) << run.err;
        }
    }

    const ProcessOutput configure =
        RunAndCapture({"/usr/bin/cmake", "-S", kSource, "-B", dir.path() + "/build", "-G", "Ninja",
                       "-DCMAKE_BUILD_TYPE=MinSizeRel", "-DKX_TESTS=OFF"},
                      {}, 120000);
    // CMake wraps the message's lines: single words are looked for.
    EXPECT_NE(0, configure.exitCode);
    EXPECT_NE(std::string::npos, configure.err.find("ScriptPublicKey")) << configure.err;
    EXPECT_NE(std::string::npos, configure.err.find("keygen")) << configure.err;
}

}  // namespace
