// The private staging folder and the check for folders other users may write, on real
// folders with real modes and owners (the owner rows need root to give a folder away).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "PlatformTestEnv.h"
#include "platform/File.h"
#include "platform/FolderTrust.h"

namespace {

namespace fs = std::filesystem;

// A user and a group that are not this process's; no one is in the group.
constexpr uid_t kOtherUser = 54321;
// The rows below spell these numbers out in "owned by user 54321" and "writable by group 54321",
// so the constants and those texts must change together.
constexpr gid_t kOtherGroup = 54321;

// The primary group of a user other than this process's (every Debian system has daemon, bin,
// and others); 0 when the user database names no other user.
gid_t SharedGroup() {
    gid_t group = 0;
    setpwent();
    while (const passwd* entry = getpwent()) {
        if (entry->pw_uid != geteuid()) {
            group = entry->pw_gid;
            break;
        }
    }
    endpwent();
    return group;
}

class FolderTrustTest : public PlatformTest {
protected:
    // Gives the host side of a path below C:, so "T" here is the same folder that the calls under
    // test reach as C:\T.
    std::string Host(const std::string& relative) const { return m_c + "/" + relative; }
    // The umask can take bits away from a newly created folder, so chmod sets the exact mode
    // afterwards, the sticky bit included. A failed assertion leaves only this function, not the
    // test that called it.
    static void MakeDir(const std::string& host, mode_t mode) {
        fs::create_directories(host);
        ASSERT_EQ(0, chmod(host.c_str(), mode));
    }
};

struct StatResult {
    bool exists = false;
    bool isLink = false;
    bool isDir = false;
    mode_t mode = 0;
    uid_t owner = 0;
};

// lstat does not follow a link at the end of the path, so a link left in place shows up as a link
// and not as the folder behind it. A path with nothing there gives the default result, with exists
// false.
StatResult LStat(const std::string& host) {
    struct stat st {};
    StatResult result;
    if (lstat(host.c_str(), &st) != 0) {
        return result;
    }
    result.exists = true;
    result.isLink = S_ISLNK(st.st_mode);
    result.isDir = S_ISDIR(st.st_mode);
    // Keeps the permission, sticky, setuid and setgid bits and drops the file type, so a folder's
    // 040700 becomes 0700.
    result.mode = st.st_mode & 07777;
    result.owner = st.st_uid;
    return result;
}

// Whatever a row plants, the end state must be the same: a real folder, mode 0700, owned by the
// effective user. Rows differ only in whether the planted content survives.
TEST_F(FolderTrustTest, WhatIsThereBecomesAFreshPrivateFolder) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        // Puts something at C:\Games\.kxstaging (host path given) and beside it.
        std::function<void(const std::string& staging, const std::string& games)> arrange;
        bool keptContent;  // the planted "partial" file is still there
    };
    // Content survives only in a folder that is already 0700 and this user's own. Mode 0750, which
    // merely lets the group read, costs the content just as 0777 does.
    const Case cases[] = {
        {"nothing there", false, [](const std::string&, const std::string&) {}, false},
        {"a private folder with a partial download", false,
         [](const std::string& staging, const std::string&) {
             MakeDir(staging, 0700);
             WriteBytes(staging + "/partial", "resume me");
         },
         true},
        {"a folder open to everyone", false,
         [](const std::string& staging, const std::string&) {
             MakeDir(staging, 0777);
             WriteBytes(staging + "/partial", "planted");
             // A nested tree makes sure that emptying the folder goes all the way down and does
             // not stop at the files directly inside it.
             fs::create_directories(staging + "/deeper/still");
             WriteBytes(staging + "/deeper/still/file", "planted");
         },
         false},
        {"a folder the group may read", false,
         [](const std::string& staging, const std::string&) {
             MakeDir(staging, 0750);
             WriteBytes(staging + "/partial", "planted");
         },
         false},
        {"a link to another folder", false,
         [](const std::string& staging, const std::string& games) {
             MakeDir(games + "/elsewhere", 0700);
             WriteBytes(games + "/elsewhere/partial", "not ours to touch");
             // The link leads to a private folder of this same user, so the link itself has to be
             // what rules it out. The file behind it must survive, which is checked at the end of
             // the loop.
             fs::create_directory_symlink(games + "/elsewhere", staging);
         },
         false},
        {"a link to nowhere", false,
         [](const std::string& staging, const std::string& games) {
             // A check that follows links would report nothing at this path, yet creating a folder
             // there would fail because the link's name is taken.
             fs::create_directory_symlink(games + "/missing", staging);
         },
         false},
        {"a file", false,
         [](const std::string& staging, const std::string&) { WriteBytes(staging, "file"); },
         false},
        {"a private folder of another user", true,
         [](const std::string& staging, const std::string&) {
             MakeDir(staging, 0700);
             WriteBytes(staging + "/partial", "planted");
             // The mode is the same 0700 as in the row that keeps its content, so the owner alone
             // makes the difference here.
             ASSERT_EQ(0, chown(staging.c_str(), kOtherUser, kOtherGroup));
         },
         false},
    };
    for (const Case& c : cases) {
        // Only root can give a folder to another user. Without root these rows are passed over and
        // the test does not report it.
        if (c.needsRoot && !root) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::string games = Host("Games");
        // Each row starts from an empty parent, so a link or folder planted by the row before
        // cannot influence it.
        fs::remove_all(games);
        fs::create_directories(games);
        const std::string staging = games + "/.kxstaging";
        c.arrange(staging, games);
        // The umask must not matter: one that keeps every bit would leave 0777 otherwise.
        const mode_t oldMask = umask(0);
        // Starting from 99 shows that the call also writes the error when it succeeds.
        uint32_t error = 99;
        const bool prepared = platform::PrepareStagingFolder(u"C:\\Games\\.kxstaging", error);
        // Restored before the assertion below, because a failed one leaves the test and would keep
        // the umask at 0 for the tests that follow in this process.
        umask(oldMask);
        ASSERT_TRUE(prepared) << error;
        EXPECT_EQ(platform::kErrorSuccess, error);
        const StatResult st = LStat(staging);
        EXPECT_TRUE(st.isDir);
        EXPECT_FALSE(st.isLink);
        EXPECT_EQ(0700u, st.mode);
        EXPECT_EQ(geteuid(), st.owner);
        EXPECT_EQ(c.keptContent, fs::exists(staging + "/partial"));
        if (c.keptContent) {
            EXPECT_EQ("resume me", ReadBytes(staging + "/partial"));
        } else {
            // Looks for anything at all, not just the "partial" file, so a leftover "deeper" tree
            // fails the row too.
            EXPECT_TRUE(fs::is_empty(staging));
        }
        // What a link pointed to is never touched.
        if (fs::exists(games + "/elsewhere")) {
            EXPECT_EQ("not ours to touch", ReadBytes(games + "/elsewhere/partial"));
        }
    }
}

// The folder's parent is not created on the way. A missing parent and a drive that is not mapped
// give the same error, path not found.
TEST_F(FolderTrustTest, AStagingFolderNeedsItsParent) {
    uint32_t error = 0;
    EXPECT_FALSE(platform::PrepareStagingFolder(u"C:\\Missing\\.kxstaging", error));
    EXPECT_EQ(platform::kErrorPathNotFound, error);
    EXPECT_FALSE(platform::PrepareStagingFolder(u"Q:\\Unmapped\\.kxstaging", error));
    EXPECT_EQ(platform::kErrorPathNotFound, error);
}

TEST_F(FolderTrustTest, FoldersOtherUsersMayWrite) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const std::string& base)> arrange;  // base is C:\T
        const char16_t* folder;
        bool open;
        const char* reasonNames;  // a piece of the reason when open
    };
    const Case cases[] = {
        {"a private folder", false, [](const std::string& base) { MakeDir(base + "/own", 0755); },
         u"C:\\T\\own", false, ""},
        {"open to everyone", false, [](const std::string& base) { MakeDir(base + "/open", 0777); },
         u"C:\\T\\open", true, "/T/open: writable by others"},
        {"open to everyone with the sticky bit", false,
         [](const std::string& base) { MakeDir(base + "/tmp", 01777); }, u"C:\\T\\tmp", true,
         "/T/tmp: writable by others (sticky"},
        {"inside a folder open to everyone", false,
         [](const std::string& base) {
             MakeDir(base + "/open", 0777);
             MakeDir(base + "/open/own", 0755);
         },
         u"C:\\T\\open\\own", true, "/T/open: writable by others"},
        {"missing, below a folder open to everyone", false,
         [](const std::string& base) { MakeDir(base + "/open", 0777); }, u"C:\\T\\open\\not\\yet",
         true, "/T/open: writable by others"},
        {"missing, right below a sticky shared folder", false,
         [](const std::string& base) { MakeDir(base + "/tmp", 01777); }, u"C:\\T\\tmp\\not\\yet",
         true, "/T/tmp: writable by others (sticky"},
        {"missing, below a private folder", false,
         [](const std::string& base) { MakeDir(base + "/own", 0755); }, u"C:\\T\\own\\not\\yet",
         false, ""},
        {"own folder right inside a sticky shared one", false,
         [](const std::string& base) {
             MakeDir(base + "/tmp", 01777);
             MakeDir(base + "/tmp/own", 0700);
         },
         u"C:\\T\\tmp\\own", true, "/T/tmp: writable by others (sticky"},
        {"own folder two levels inside a sticky shared one", false,
         [](const std::string& base) {
             MakeDir(base + "/tmp", 01777);
             MakeDir(base + "/tmp/own/Norvo", 0755);
         },
         u"C:\\T\\tmp\\own\\Norvo", false, ""},
        {"missing, in an own folder inside a sticky shared one", false,
         [](const std::string& base) {
             MakeDir(base + "/tmp", 01777);
             MakeDir(base + "/tmp/own", 0700);
         },
         u"C:\\T\\tmp\\own\\Norvo", false, ""},
        {"a link to a folder inside an open one", false,
         [](const std::string& base) {
             MakeDir(base + "/open", 0777);
             MakeDir(base + "/open/target", 0755);
             fs::create_directory_symlink(base + "/open/target", base + "/link");
         },
         u"C:\\T\\link", true, "/T/open: writable by others"},
        {"writable by the own group", false,
         [](const std::string& base) {
             MakeDir(base + "/group", 0775);
             ASSERT_EQ(0, chown((base + "/group").c_str(), geteuid(), getegid()));
         },
         u"C:\\T\\group", false, ""},
        {"writable by a group nobody else is in", true,
         [](const std::string& base) {
             MakeDir(base + "/group", 0775);
             ASSERT_EQ(0, chown((base + "/group").c_str(), geteuid(), kOtherGroup));
         },
         u"C:\\T\\group", false, ""},
        {"writable by a group another user is in", true,
         [](const std::string& base) {
             MakeDir(base + "/group", 0775);
             ASSERT_EQ(0, chown((base + "/group").c_str(), geteuid(), SharedGroup()));
         },
         u"C:\\T\\group", true, "which has other members"},
        {"sticky, writable by a group another user is in", true,
         [](const std::string& base) {
             MakeDir(base + "/group", 01775);
             ASSERT_EQ(0, chown((base + "/group").c_str(), geteuid(), SharedGroup()));
         },
         u"C:\\T\\group", true, "which has other members (sticky"},
        {"owned by another user", true,
         [](const std::string& base) {
             MakeDir(base + "/theirs", 0755);
             ASSERT_EQ(0, chown((base + "/theirs").c_str(), kOtherUser, kOtherGroup));
         },
         u"C:\\T\\theirs", true, "owned by user 54321"},
        {"on no drive", false, [](const std::string&) {}, u"Q:\\Somewhere", true, "on no drive"},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::string base = Host("T");
        fs::remove_all(base);
        MakeDir(base, 0755);
        c.arrange(base);
        std::string reason;
        EXPECT_EQ(c.open, platform::IsWritableByOthers(c.folder, &reason)) << reason;
        if (c.open) {
            EXPECT_NE(std::string::npos, reason.find(c.reasonNames)) << reason;
        }
    }
}

}  // namespace
