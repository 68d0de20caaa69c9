// Every program of the project names itself and the one version of the build.
#include <gtest/gtest.h>

#include "ProgramIdentity.h"
#include "tests/support/RunProcess.h"

namespace {

TEST(VersionsTest, EveryProgramAnswersVersionWithItsNameAndTheBuildsVersion) {
    const struct {
        const char* name;
        const char* path;
    } programs[] = {
        {"mini_downloader", "app/mini_downloader"},
        {"kxget", "tools/kxget/kxget"},
        {"kxelog", "tools/kxelog"},
        {"kxdevserver", "tools/kxdevserver/kxdevserver"},
        {"kxpublish", "tools/kxpublish/kxpublish"},
    };
    // An empty version would let the comparison below pass for a program that prints its name, a
    // space and nothing else.
    ASSERT_STRNE("", kx::program::kVersion);
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        const ProcessOutput run = RunAndCapture({BuiltProgram(program.path), "--version"});
        EXPECT_EQ(0, run.exitCode) << run.err;
        // The whole captured output is compared, so a second line or a missing line feed fails as
        // well as a wrong version.
        EXPECT_EQ(std::string(program.name) + " " + kx::program::kVersion + "\n", run.out);
    }
}

}  // namespace
