// The single-instance lock lives where no other user can reach it: the user's own runtime
// folder, else a private folder in the user's cache folder; never /tmp, never through a link.
#include "platform/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "PlatformTestEnv.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kName[] = u"nvkx_install_20170309";

// The folder the lock goes in when XDG_RUNTIME_DIR cannot hold it.
std::string FallbackFolder(const std::string& cache) {
    const std::string runUser = "/run/user/" + std::to_string(geteuid());
    struct stat st {};
    if (stat(runUser.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & 022) == 0) {
        return runUser;
    }
    return cache + "/norvo-mini";
}

class NamedMutexTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        m_cache = m_root + "/cache";
        setenv("XDG_CACHE_HOME", m_cache.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CACHE_HOME");
        unsetenv("XDG_RUNTIME_DIR");
        PlatformTest::TearDown();
    }

    std::string m_cache;
};

TEST_F(NamedMutexTest, TheLockIsInAFolderOnlyTheUserMayWrite) {
    const mode_t saved = umask(0);
    struct Case {
        const char* name;
        std::function<void(const std::string& runtime)> arrange;  // empty runtime: unset
        bool inRuntime;
    };
    const Case cases[] = {
        {"own runtime folder",
         [](const std::string& r) {
             fs::create_directory(r);
             chmod(r.c_str(), 0700);
         },
         true},
        {"runtime folder open to others",
         [](const std::string& r) {
             fs::create_directory(r);
             chmod(r.c_str(), 01777);
         },
         false},
        {"no runtime folder", [](const std::string&) { unsetenv("XDG_RUNTIME_DIR"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string runtime = m_root + "/run";
        fs::remove_all(runtime);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        c.arrange(runtime);
        const std::string folder = c.inRuntime ? runtime : FallbackFolder(m_cache);
        const std::string lockFile = folder + "/nvkx_install_20170309.lock";
        // A lock of the same name held in /tmp, where it used to go, stops nothing.
        const char* shared = "/tmp/nvkx_install_20170309.lock";
        int other = open(shared, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        const bool madeShared = other >= 0;
        if (!madeShared) {
            other = open(shared, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }
        if (other >= 0) {
            flock(other, LOCK_EX | LOCK_NB);
        }
        {
            platform::NamedMutex first;
            platform::NamedMutex second;
            EXPECT_EQ(platform::NamedMutex::Result::Created, first.Create(kName));
            EXPECT_EQ(platform::NamedMutex::Result::AlreadyExists, second.Create(kName));
        }
        if (other >= 0) {
            close(other);
        }
        if (madeShared) {
            unlink(shared);
        }
        EXPECT_EQ(lockFile, platform::NamedMutex::LockFilePath(kName));
        struct stat st {};
        ASSERT_EQ(0, lstat(lockFile.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        if (!c.inRuntime && folder == m_cache + "/norvo-mini") {
            ASSERT_EQ(0, stat(folder.c_str(), &st));
            EXPECT_EQ(0700u, st.st_mode & 07777);
        }
    }
    umask(saved);
}

TEST_F(NamedMutexTest, ALinkAtTheLockFileIsNotFollowed) {
    const std::string runtime = m_root + "/run";
    fs::create_directory(runtime);
    WriteBytes(m_root + "/victim", "victim");
    fs::create_symlink(m_root + "/victim", runtime + "/nvkx_install_20170309.lock");
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    platform::NamedMutex mutex;
    EXPECT_EQ(platform::NamedMutex::Result::Failed, mutex.Create(kName));
    EXPECT_EQ("victim", ReadBytes(m_root + "/victim"));
}

}  // namespace
