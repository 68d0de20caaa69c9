// The script checks beyond the signature: expiry, the clock, the channel, the Sha256, the
// spelling of Version and the version never going down.
#include "app/Updater/ScriptCheck.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "BuildSettings.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/UtcTime.h"
#include "tests/support/DevelopmentScriptKey.h"
#include "tests/support/TempDir.h"

namespace {

// A fixed clock for the direct CheckScript calls, so the dates in the rows keep their meaning: an
// expiry at 2026-12-31T23:59:59Z is one second past.
const int64_t kNow = *ParseUtcTime("2027-01-01T00:00:00Z");

ScriptRules Rules(const char16_t* channel = u"release") {
    return ScriptRules{std::string(kx::build::Keys::ScriptPublicKey), channel};
}

// A script with the given extra lines (each ending in CR LF), signed as it is.
std::string Script(const std::string& lines, const std::string& version = "2.1.600") {
    // The extra lines come last and so belong to the [Install] section. Signing the text exactly
    // as given matters for rows that leave out a value, such as Expires, which must still be
    // absent when checked.
    return SignExactlyWithDevelopmentKey(
        "[Install]\r\nUrl=http://127.0.0.1:9/nvinstaller.exe\r\nSize=1\r\nMd5=" +
        std::string(32, '0') + "\r\nVersion=" + version + "\r\n" + lines);
}

// CheckScript is given no package bytes, so any well-formed digest will do here.
std::string Sha256Line() {
    return "Sha256=" + Sha256Hex("package") + "\r\n";
}

TEST(ScriptCheck, RefusesEachScriptWithItsCause) {
    const std::string good = Sha256Line() + "Expires=2027-01-31T00:00:00Z\r\nChannel=release\r\n";
    struct Row {
        const char* name;
        std::string script;
        // The highest version taken so far on the channel; empty when there is none. An equal
        // version is still accepted.
        const char* highestTaken;
        const char* cause;  // nullptr: taken
        // Set for the two causes a wrong clock could explain, an expiry in the past and an issue
        // time two days ahead. An issue time one hour before kNow passes.
        bool clockSuspect;
    } rows[] = {
        {"all there", Script(good), "", nullptr, false},
        {"issued a moment ago", Script(good + "Issued=2026-12-31T23:00:00Z\r\n"), "", nullptr,
         false},
        {"the same version again", Script(good), "2.1.600", nullptr, false},
        {"with a chunk map and a key no build reads yet",
         Script(good + "ChunkMap=nvinstaller.exe.chunkmap\r\nChunkMapSha256=" + Sha256Hex("head") +
                "\r\nSomeLaterKey=1\r\n"),
         "", nullptr, false},
        {"a newer version", Script(good, "2.1.601"), "2.1.600", nullptr, false},
        {"unsigned", "[Install]\r\nVersion=2.1.600\r\n" + good, "", "signature", false},
        {"expired", Script(Sha256Line() + "Expires=2026-12-31T23:59:59Z\r\nChannel=release\r\n"),
         "", "expired at 2026-12-31T23:59:59Z", true},
        {"issued days ahead of the clock", Script(good + "Issued=2027-01-03T00:00:00Z\r\n"), "",
         "issued at 2027-01-03T00:00:00Z", true},
        {"no Expires", Script(Sha256Line() + "Channel=release\r\n"), "", "no Expires", false},
        {"Expires in local time",
         Script(Sha256Line() + "Expires=2027-01-31 00:00\r\nChannel=release\r\n"), "",
         "is not a UTC time", false},
        {"another channel",
         Script(Sha256Line() + "Expires=2027-01-31T00:00:00Z\r\nChannel=test\r\n"), "",
         "for the channel \"test\"", false},
        {"no channel", Script(Sha256Line() + "Expires=2027-01-31T00:00:00Z\r\n"), "",
         "for the channel \"\"", false},
        {"no Sha256", Script("Expires=2027-01-31T00:00:00Z\r\nChannel=release\r\n"), "",
         "no Sha256", false},
        {"a short Sha256",
         Script("Sha256=abc\r\nExpires=2027-01-31T00:00:00Z\r\nChannel=release\r\n"), "",
         "not 64 hexadecimal digits", false},
        {"an older version replayed", Script(good, "2.1.599"), "2.1.600",
         "version 2.1.599 is lower than 2.1.600", false},
        {"older by a shorter group", Script(good, "2.1"), "2.1.1", "is lower than", false},
        {"a path in Version", Script(good, "2.1.600/../x"), "", "not digits and dots", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScriptCheckResult result =
            CheckScript(row.script, Rules(), kNow, Utf8ToWide(row.highestTaken));
        if (row.cause == nullptr) {
            EXPECT_EQ("", result.refusal);
        } else {
            // The cause need only occur somewhere in the refusal, so the wording around it may
            // change without breaking the row.
            EXPECT_NE(std::string::npos, result.refusal.find(row.cause)) << result.refusal;
        }
        EXPECT_EQ(row.clockSuspect, result.clockSuspect);
        // The advice to check the clock must appear in the text exactly when the flag is set, so
        // the two cannot drift apart.
        EXPECT_EQ(row.clockSuspect,
                  result.refusal.find("check the system clock") != std::string::npos);
    }
}

TEST(ScriptCheck, ABuildWithoutAKeyChecksOnlyTheVersionSpelling) {
    const ScriptRules keyless{"", u"release"};
    // With an empty key, an unsigned script without Expires, Channel or Sha256 is taken, and
    // 2.1.600 passes even though 9.9.9 was taken before.
    EXPECT_EQ("", CheckScript("[Install]\r\nVersion=2.1.600\r\n", keyless, kNow, u"9.9.9").refusal);
    // The spelling is still checked without a key, so a path cannot pass as a version.
    EXPECT_NE("", CheckScript("[Install]\r\nVersion=../x\r\n", keyless, kNow, u"").refusal);
}

TEST(ScriptCheck, TheTestScriptUrlTakesTheTestChannel) {
    // The test channel applies when the test script URL is the only one. Adding a second URL to it
    // gives release again.
    EXPECT_EQ(u"test", ScriptChannelFor({kx::build::Urls::TestScriptUrlW}));
    EXPECT_EQ(u"release", ScriptChannelFor({u"http://127.0.0.1:9/nvminiinstall.txt"}));
    EXPECT_EQ(u"release",
              ScriptChannelFor({kx::build::Urls::TestScriptUrlW, u"http://127.0.0.1:9/"}));
}

// The gate keeps the highest version it took per channel, in a file that outlives it.
TEST(ScriptCheck, TheGateNeverLetsTheVersionGoDown) {
    TempDir dir;
    // Neither folder above the record exists yet, so the gate has to create them before it can
    // save.
    const std::string record = dir.path() + "/state/norvo-mini/scripts.ini";
    const auto script = [](const char* version, const char* channel) {
        // The text has no Expires line although a keyed check refuses a script without one, so
        // this signing helper has to supply it. The exact-signing helper would not do here.
        return SignWithDevelopmentKey(
            "[Install]\r\nUrl=http://127.0.0.1:9/a\r\nSha256=" + Sha256Hex("p") +
            "\r\nVersion=" + version + "\r\nChannel=" + channel + "\r\n");
    };
    {
        // The block ends this gate's life, so the next gate can know about 2.2 only from the
        // record file.
        ScriptGate release(Rules(), record);
        EXPECT_EQ("", release.Check(script("2.1.600", "release")));
        EXPECT_EQ("", release.Check(script("2.1.600", "release")));
        EXPECT_EQ("", release.Check(script("2.2", "release")));
    }
    ScriptGate release(Rules(), record);
    // Groups are compared as numbers from the left: 2.1.600 is below 2.2 because 1 is below 2, and
    // the 600 no longer counts.
    EXPECT_NE("", release.Check(script("2.1.600", "release")));
    EXPECT_FALSE(release.clockSuspect());
    // A missing group counts as zero, so 2.2.0 equals the recorded 2.2 and is not a step down.
    EXPECT_EQ("", release.Check(script("2.2.0", "release")));
    // Another channel keeps its own record.
    ScriptGate test(Rules(u"test"), record);
    // 1.0 is far below the 2.2 of the release channel in the same file, yet it is taken because
    // only the test channel's record applies.
    EXPECT_EQ("", test.Check(script("1.0", "test")));
    EXPECT_NE("", test.Check(script("0.9", "test")));
}

// The record is the user's alone whatever the umask: another user who could write it could
// reset it and replay an old signed script. An own folder an older version left open is closed;
// a folder another user owns is not used at all.
TEST(ScriptCheck, TheRecordIsTheUsersAlone) {
    const auto script = [](const char* version) {
        return SignWithDevelopmentKey(
            "[Install]\r\nUrl=http://127.0.0.1:9/a\r\nSha256=" + Sha256Hex("p") +
            "\r\nVersion=" + version + "\r\nChannel=release\r\n");
    };
    // With a umask of 0 nothing narrows the modes of new files, so the 0700 and 0600 below must
    // come from the gate itself. The umask belongs to the whole process and is put back at the
    // end.
    const mode_t saved = umask(0);
    {
        TempDir dir;
        const std::string folder = dir.path() + "/state/norvo-mini";
        ScriptGate gate(Rules(), folder + "/scripts.ini");
        EXPECT_EQ("", gate.Check(script("2.2")));
        struct stat st {};
        ASSERT_EQ(0, stat(folder.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777);
        ASSERT_EQ(0, stat((folder + "/scripts.ini").c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        ASSERT_EQ(0, chmod(folder.c_str(), 0777));
        // The refusal shows that the 2.2 taken earlier still counts after the folder was opened
        // up, and the same call brings the folder back to 0700.
        EXPECT_NE("", gate.Check(script("2.1")));
        ASSERT_EQ(0, stat(folder.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777);
    }
    // Giving a folder to another user takes root, so this part is skipped for other users.
    if (geteuid() == 0) {
        TempDir dir;
        const std::string folder = dir.path() + "/norvo-mini";
        std::filesystem::create_directories(folder);
        ASSERT_EQ(0, chown(folder.c_str(), 54321, 54321));
        ScriptGate gate(Rules(), folder + "/scripts.ini");
        // A record that cannot be used does not block the update: the script is accepted and
        // nothing is stored.
        EXPECT_EQ("", gate.Check(script("2.2")));
        // Root could write into the folder regardless of its owner, so the missing file shows that
        // the gate declined to, not that the system stopped it.
        EXPECT_FALSE(std::filesystem::exists(folder + "/scripts.ini"));
    }
    umask(saved);
}

TEST(UtcTime, OneSpellingOnly) {
    // The epoch itself is a valid time whose value is 0, so callers must test whether a result is
    // present, not whether it is nonzero.
    EXPECT_EQ(0, ParseUtcTime("1970-01-01T00:00:00Z"));
    EXPECT_EQ(1798761600, ParseUtcTime("2027-01-01T00:00:00Z"));
    EXPECT_EQ("2027-01-01T00:00:00Z", FormatUtcTime(1798761600));
    // Each entry breaks one rule, among them a missing Z, an unpadded month, 31 April, hour 24, a
    // time before the epoch and an offset in place of Z. The last has the right length, but its
    // sign would slip past a lenient number parser.
    for (const char* bad :
         {"2027-01-01T00:00:00", "2027-01-01 00:00:00Z", "2027-1-01T00:00:00Z",
          "2027-04-31T00:00:00Z", "2027-13-01T00:00:00Z", "2027-01-01T24:00:00Z",
          "1969-12-31T23:59:59Z", "2027-01-01T00:00:00+01:00", "", "+027-01-01T00:00:00Z"}) {
        EXPECT_FALSE(ParseUtcTime(bad)) << bad;
    }
}

}  // namespace
