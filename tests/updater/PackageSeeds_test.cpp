// The seeds an update downloads from: the package kept after an install (private, replaced by
// the next, removed on demand), an older package beside the program, and the chunk map checked
// against the script.
#include "app/Updater/PackageSeeds.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commonlib/crypto/Sha256.h"
#include "commonlib/delta/ChunkMap.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/Paths.h"
#include "tests/delta/DeltaTestSupport.h"
#include "tests/support/FileBytes.h"
#include "tests/support/TempDir.h"

namespace {

// The 07777 mask drops the file type bits and leaves the permission bits, so the result compares
// directly with a value such as 0600. A failed stat is recorded as a test failure and yields 0
// from the zeroed struct, which none of the expected modes equals.
uint32_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

class PackageSeedsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drive C: is the temporary folder, so a file Write creates as first.exe is C:\first.exe
        // to the code under test.
        platform::SetDriveRoots({{u'C', m_dir.path()}});
        // The kept package goes below this folder, which keeps the test out of the user's real
        // cache. TearDown unsets the variable so that later tests in the process don't inherit a
        // path to a deleted folder.
        setenv("XDG_CACHE_HOME", (m_dir.path() + "/cache").c_str(), 1);
        std::filesystem::create_directories(m_dir.path() + "/stick");
        m_package.url = u"http://127.0.0.1:9/pkg/Setup.exe";
        m_package.size = 5000;
    }
    void TearDown() override { unsetenv("XDG_CACHE_HOME"); }

    // The stream is a temporary, closed at the end of its statement, so the bytes are written
    // before the mode changes. The mode is set explicitly because the umask would narrow one such
    // as 0666. Parent folders are not created here.
    void Write(const std::string& relative, const std::string& bytes, uint32_t mode = 0644) {
        const std::string path = m_dir.path() + "/" + relative;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode));
    }

    TempDir m_dir;
    PackageDescription m_package;
};

TEST_F(PackageSeedsTest, TheKeptPackageIsPrivateReplacedAndRemoved) {
    const std::string kept = m_dir.path() + "/cache/norvo-mini/kept-package";
    Write("first.exe", "first package");
    Write("second.exe", "second package, longer");
    ASSERT_TRUE(KeepPackage(u"C:\\first.exe"));
    EXPECT_EQ("first package", ReadFileBytes(kept));
    // The source was written with mode 0644, so 0600 shows that the kept copy does not take over
    // the source's mode.
    EXPECT_EQ(0600u, ModeOf(kept));
    EXPECT_EQ(0700u, ModeOf(m_dir.path() + "/cache/norvo-mini"));
    ASSERT_TRUE(KeepPackage(u"C:\\second.exe"));
    EXPECT_EQ("second package, longer", ReadFileBytes(kept));
    EXPECT_FALSE(std::filesystem::exists(kept + ".part"));
    EXPECT_EQ(u"C:\\cache\\norvo-mini\\kept-package", KeptPackagePath());
    // A missing source fails without harming the package already kept: the drop that follows still
    // finds one to remove.
    EXPECT_FALSE(KeepPackage(u"C:\\none.exe"));
    EXPECT_TRUE(DropKeptPackage());
    EXPECT_FALSE(std::filesystem::exists(kept));
    // With nothing left to remove, the result is false.
    EXPECT_FALSE(DropKeptPackage());
}

TEST_F(PackageSeedsTest, SeedsAreTheKeptPackageAndAnOlderOneBesideTheProgram) {
    struct Row {
        const char* name;
        bool kept;
        const char* besideName;  // nullptr: none
        size_t besideSize;
        uint32_t besideMode;
        // The order counts, as vectors are compared element by element: the kept package comes
        // before the one beside the program.
        std::vector<std::u16string> seeds;
    } rows[] = {
        {"none", false, nullptr, 0, 0644, {}},
        {"the kept one", true, nullptr, 0, 0644, {u"C:\\cache\\norvo-mini\\kept-package"}},
        {"an older one beside",
         false,
         "nvinstaller.exe",
         4000,
         0644,
         {u"C:\\stick\\nvinstaller.exe"}},
        {"one by the URL's name", false, "Setup.exe", 4000, 0644, {u"C:\\stick\\Setup.exe"}},
        {"both",
         true,
         "nvinstaller.exe",
         4000,
         0644,
         {u"C:\\cache\\norvo-mini\\kept-package", u"C:\\stick\\nvinstaller.exe"}},
        // One of the package's size is the package or nothing: AtHand copies it.
        {"one of the package's size", false, "nvinstaller.exe", 5000, 0644, {}},
        {"one others may write", false, "nvinstaller.exe", 4000, 0666, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts with no kept package and an empty stick folder. The result is ignored
        // because there may be nothing to drop.
        DropKeptPackage();
        std::filesystem::remove_all(m_dir.path() + "/stick");
        std::filesystem::create_directories(m_dir.path() + "/stick");
        if (row.kept) {
            Write("old.exe", "an old package");
            ASSERT_TRUE(KeepPackage(u"C:\\old.exe"));
        }
        if (row.besideName) {
            Write(std::string("stick/") + row.besideName, std::string(row.besideSize, 'x'),
                  row.besideMode);
        }
        // The package is 5000 bytes at a URL ending in Setup.exe. A neighbour of 4000 bytes is
        // therefore a seed under that name or as nvinstaller.exe, while one of 5000 bytes is not.
        EXPECT_EQ(row.seeds, FindPackageSeeds(u"C:\\stick", m_package));
    }
}

TEST_F(PackageSeedsTest, TheChunkMapMustBeTheOneTheScriptNames) {
    const std::string bytes = deltatest::RandomBytes(300000, 3);
    ChunkList list;
    ASSERT_TRUE(ChunkListOfBytes(bytes, list));
    const std::string map = EncodeChunkMap(list);
    std::string error;
    const size_t head = ReadChunkMapHeader(map, error)->headBytes;
    m_package.size = static_cast<int64_t>(bytes.size());
    m_package.chunkMap = u"Setup.exe.chunkmap";
    // The script's hash covers only the first head bytes of the map, not the entries after them.
    m_package.chunkMapSha256 = Utf8ToWide(Sha256Hex(map.substr(0, head)));
    // The map's name is resolved against the package's URL: Setup.exe gives way to
    // Setup.exe.chunkmap in the same folder.
    EXPECT_EQ(u"http://127.0.0.1:9/pkg/Setup.exe.chunkmap", ChunkMapUrl(m_package));
    PackageDescription other = m_package;
    // Copied after the hash was set, so only the size differs: 300001 against the 300000 bytes the
    // map describes.
    other.size += 1;
    std::string damaged = map;
    // Flipping one bit at the very end keeps the map's length, so the length alone cannot give the
    // change away.
    damaged[damaged.size() - 1] ^= 1;
    struct Row {
        const char* name;
        std::string body;
        const PackageDescription* package;
        const char* refusal;  // "" when taken
    } rows[] = {
        {"the map", map, &m_package, ""},
        {"bytes after the map", map + "x", &m_package, "refused"},
        {"a map of another size", map, &other, "refused"},
        {"an entry changed", damaged, &m_package, "refused"},
        {"not a map", "hello", &m_package, "refused"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<ChunkList> accepted;
        const std::string refusal = CheckChunkMapFile(row.body, *row.package, accepted);
        // Only whether there is a refusal is compared. The word "refused" in the rows is a marker,
        // not expected text.
        EXPECT_EQ(std::string(row.refusal).empty(), refusal.empty()) << refusal;
        EXPECT_EQ(refusal.empty(), accepted.has_value()) << "the map kept is the one accepted";
    }
    PackageDescription none = m_package;
    // Without a hash to check the map against there is no URL to fetch, even though the chunkMap
    // name is still set.
    none.chunkMapSha256.clear();
    EXPECT_TRUE(ChunkMapUrl(none).empty());
}

}  // namespace
