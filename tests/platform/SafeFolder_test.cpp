// Files in a folder that may be hostile: names resolved below a held folder without following
// a link on any component (by openat2 and by the walk the kernel may need instead), only
// regular files opened and never a wait on a pipe, modes whatever the umask, removal of the
// link and not of what it leads to, and the trust test for files beside the program.
#include "platform/SafeFolder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "PlatformTestEnv.h"
#include "platform/OpenBeneath_posix.h"
#include "platform/OthersMayWrite_posix.h"

namespace {

namespace fs = std::filesystem;
using platform::Exposure;
using platform::FileAccess;
using platform::FileCreation;
using platform::SafeFolder;
using platform::detail::OpenBeneath;
using platform::detail::Resolution;

constexpr uid_t kOtherUser = 54321;

// The umask for the life of the object.
class Umask {
public:
    explicit Umask(mode_t mask) : m_saved(umask(mask)) {}
    ~Umask() { umask(m_saved); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_saved;
};

uint32_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFF;
}

class SafeFolderTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        m_base = m_root + "/base";
        fs::create_directories(m_base + "/sub");
        WriteBytes(m_base + "/sub/file", "file");
        WriteBytes(m_root + "/victim", "victim");
        int error = 0;
        m_folder = SafeFolder::Open(m_base, error);
        ASSERT_TRUE(m_folder.valid()) << error;
    }

    std::string m_base;
    SafeFolder m_folder;
};

// Every component, the last one included, is refused as a link, whichever way the kernel
// resolves; what is below the folder without links opens.
TEST_F(SafeFolderTest, NoComponentIsFollowedAsALinkByEitherResolution) {
    fs::create_directory_symlink(m_base + "/sub", m_base + "/linked-folder");
    fs::create_symlink(m_root + "/victim", m_base + "/sub/linked-file");
    fs::create_directory_symlink(m_root, m_base + "/sub/up");
    struct Case {
        const char* relative;
        int error;  // 0: opens
    };
    const Case cases[] = {
        {"sub/file", 0},
        {"./sub//file", 0},
        {"sub/linked-file", ELOOP},
        {"linked-folder/file", ELOOP},
        {"sub/up/victim", ELOOP},
        {"sub/../sub/file", EINVAL},
        {"/etc/passwd", EINVAL},
        {"", EINVAL},
    };
    for (const Resolution resolution : {Resolution::Kernel, Resolution::Walk}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.relative) +
                         (resolution == Resolution::Kernel ? " (openat2)" : " (walk)"));
            const int fd = OpenBeneath(m_folder.descriptor(), c.relative, O_RDONLY | O_NONBLOCK, 0,
                                       resolution);
            const int error = fd < 0 ? errno : 0;
            if (fd >= 0) {
                close(fd);
            }
            EXPECT_EQ(c.error, error);
        }
    }
}

// A misbehaving thing at the name, and what an open for reading or writing makes of it: never
// a wait, never the thing a link leads to, never another user's file to write.
TEST_F(SafeFolderTest, OnlyARegularFileOpensAndNeverThroughALinkOrAPipe) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const std::string& path)> arrange;
        FileAccess access;
        FileCreation creation;
        int error;  // 0: opens
    };
    const Case cases[] = {
        {"own file, read", false, [](const std::string& p) { WriteBytes(p, "x"); },
         FileAccess::Read, FileCreation::OpenExisting, 0},
        {"link to the victim's file, written", false,
         [&](const std::string& p) { fs::create_symlink(m_root + "/victim", p); },
         FileAccess::Write, FileCreation::CreateAlways, ELOOP},
        {"dangling link, created", false,
         [&](const std::string& p) { fs::create_symlink(m_root + "/made-through-link", p); },
         FileAccess::Write, FileCreation::OpenAlways, ELOOP},
        {"pipe, read", false, [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0666)); },
         FileAccess::Read, FileCreation::OpenExisting, EACCES},
        {"pipe, written", false,
         [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0666)); }, FileAccess::Write,
         FileCreation::OpenAlways, EACCES},
        {"folder", false, [](const std::string& p) { fs::create_directory(p); }, FileAccess::Read,
         FileCreation::OpenExisting, EISDIR},
        {"another user's file, read", true,
         [](const std::string& p) {
             WriteBytes(p, "theirs");
             ASSERT_EQ(0, chown(p.c_str(), kOtherUser, kOtherUser));
         },
         FileAccess::Read, FileCreation::OpenExisting, 0},
        {"another user's file, written", true,
         [](const std::string& p) {
             WriteBytes(p, "theirs");
             ASSERT_EQ(0, chmod(p.c_str(), 0666));
             ASSERT_EQ(0, chown(p.c_str(), kOtherUser, kOtherUser));
         },
         FileAccess::ReadWrite, FileCreation::CreateAlways, EACCES},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::string path = m_base + "/target";
        fs::remove_all(path);
        c.arrange(path);
        const bool regular = fs::is_regular_file(fs::symlink_status(path));
        const std::string before = regular ? ReadBytes(path) : "";
        const auto started = std::chrono::steady_clock::now();
        int error = 0;
        const int fd = m_folder.OpenFile("target", c.access, c.creation, Exposure::Shared, error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(c.error, fd < 0 ? error : 0);
        if (fd >= 0) {
            close(fd);
        }
        // What the name holds or leads to is untouched: nothing truncated, nothing made.
        if (regular) {
            EXPECT_EQ(before, ReadBytes(path));
        }
        EXPECT_EQ("victim", ReadBytes(m_root + "/victim"));
        EXPECT_FALSE(fs::exists(m_root + "/made-through-link"));
    }
}

TEST_F(SafeFolderTest, WhatItMakesHasTheExposuresModeWhateverTheUmask) {
    const Umask none(0);
    int error = 0;
    for (const Exposure exposure : {Exposure::Private, Exposure::Shared}) {
        const bool shared = exposure == Exposure::Shared;
        SCOPED_TRACE(shared ? "shared" : "private");
        const std::string name = shared ? "shared" : "private";
        bool made = false;
        const SafeFolder folder = m_folder.MakeFolder(name + "/a/b", exposure, error, &made);
        ASSERT_TRUE(folder.valid()) << error;
        EXPECT_TRUE(made);
        for (const std::string& made : {name, name + "/a", name + "/a/b"}) {
            EXPECT_EQ(shared ? 0755u : 0700u, ModeOf(m_base + "/" + made)) << made;
        }
        const int fd =
            folder.OpenFile("f", FileAccess::Write, FileCreation::CreateNew, exposure, error);
        ASSERT_GE(fd, 0) << error;
        close(fd);
        EXPECT_EQ(shared ? 0644u : 0600u, ModeOf(m_base + "/" + name + "/a/b/f"));
    }
    const SafeFolder anchor = SafeFolder::Make(m_root + "/new/anchor", Exposure::Private, error);
    ASSERT_TRUE(anchor.valid()) << error;
    EXPECT_EQ(0700u, ModeOf(m_root + "/new"));
    EXPECT_EQ(0700u, ModeOf(m_root + "/new/anchor"));
    // An existing file keeps its mode: the open is not the place to change it.
    ASSERT_EQ(0, chmod((m_base + "/sub/file").c_str(), 0640));
    const int fd = m_folder.OpenFile("sub/file", FileAccess::Write, FileCreation::CreateAlways,
                                     Exposure::Private, error);
    ASSERT_GE(fd, 0) << error;
    close(fd);
    EXPECT_EQ(0640u, ModeOf(m_base + "/sub/file"));
    EXPECT_EQ("", ReadBytes(m_base + "/sub/file"));
}

// Removal takes the name itself: a link goes, what it leads to stays.
TEST_F(SafeFolderTest, RemovalTakesTheLinkNotWhatItLeadsTo) {
    fs::create_symlink(m_root + "/victim", m_base + "/sub/link");
    fs::create_directory_symlink(m_root, m_base + "/folder-link");
    int error = 0;
    EXPECT_TRUE(m_folder.Remove("sub/link", error)) << error;
    EXPECT_FALSE(m_folder.Remove("folder-link/victim", error));
    EXPECT_EQ(ELOOP, error);
    EXPECT_FALSE(m_folder.RemoveFolder("folder-link", error));
    EXPECT_EQ("victim", ReadBytes(m_root + "/victim"));
    EXPECT_FALSE(fs::is_symlink(m_base + "/sub/link"));
    EXPECT_FALSE(m_folder.RemoveFolder("sub", error));
    EXPECT_EQ(ENOTEMPTY, error);
    EXPECT_FALSE(m_folder.SetMode("folder-link", 0777, error));
    EXPECT_NE(0777u, ModeOf(m_root));
}

// What lies beside the program is trusted only when nobody else can have changed it.
TEST_F(SafeFolderTest, OnlyAFileNoOneElseCanHaveChangedIsTrusted) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const std::string& path)> arrange;
        const char* refusal;  // a piece of it; "" when trusted
    };
    const Case cases[] = {
        {"own, read by all", false, [](const std::string& p) { WriteBytes(p, "x"); }, ""},
        {"writable by others", false,
         [](const std::string& p) {
             WriteBytes(p, "x");
             ASSERT_EQ(0, chmod(p.c_str(), 0646));
         },
         "writable by others"},
        {"a link to an own file", false,
         [&](const std::string& p) { fs::create_symlink(m_root + "/victim", p); }, "symbolic link"},
        {"a pipe", false, [](const std::string& p) { ASSERT_EQ(0, mkfifo(p.c_str(), 0644)); },
         "not a regular file"},
        {"another user's", true,
         [](const std::string& p) {
             WriteBytes(p, "x");
             ASSERT_EQ(0, chown(p.c_str(), kOtherUser, kOtherUser));
         },
         "owned by user 54321"},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const std::string path = m_base + "/settings.ini";
        fs::remove_all(path);
        c.arrange(path);
        std::string refusal;
        int error = 0;
        const int fd = m_folder.OpenTrusted("settings.ini", error, refusal);
        EXPECT_EQ(std::string(c.refusal).empty(), fd >= 0) << refusal;
        EXPECT_NE(std::string::npos, refusal.find(c.refusal)) << refusal;
        if (fd >= 0) {
            close(fd);
        }
    }
}

// Whether some user has gid as the primary group.
bool SomeonesPrimaryGroup(gid_t gid) {
    bool found = false;
    setpwent();
    while (const passwd* entry = getpwent()) {
        found = found || entry->pw_gid == gid;
    }
    endpwent();
    return found;
}

// A group with another member may write what its members can write; one nobody else belongs
// to may not.
TEST(GroupMembersTest, AGroupIsTheUsersAloneOnlyWithoutOtherMembers) {
    uid_t otherUid = 0;
    gid_t shared = 0;
    bool found = false;
    setpwent();
    while (const passwd* entry = getpwent()) {
        if (entry->pw_uid != geteuid()) {
            otherUid = entry->pw_uid;
            shared = entry->pw_gid;
            found = true;
            break;
        }
    }
    endpwent();
    if (!found) {
        GTEST_SKIP() << "no other user in the user database to share a group with";
    }
    EXPECT_FALSE(platform::detail::OnlyMemberOfGroup(shared, geteuid()))
        << "group " << shared << " is the primary group of user " << otherUid;
    gid_t unused = 60000;
    while (getgrgid(unused) != nullptr || SomeonesPrimaryGroup(unused)) {
        ++unused;
    }
    EXPECT_TRUE(platform::detail::OnlyMemberOfGroup(unused, geteuid()));
}

}  // namespace
