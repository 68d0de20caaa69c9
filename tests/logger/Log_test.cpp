#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "commonlib/logger/FileLogger.h"
#include "commonlib/logger/Log.h"
#include "commonlib/logger/LogCipher.h"
#include "commonlib/logger/LogPath.h"
#include "commonlib/logger/LogRecordReader.h"
#include "platform/CurrentProcess.h"
#include "platform/Paths.h"
#include "tests/support/FullMatch.h"
#include "tests/support/RunProcess.h"
#include "tests/support/TempDir.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> Utf16Le(std::u16string_view text) {
    std::vector<uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<uint8_t>(c));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
}

class FileLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetDriveRoots({{u'C', m_dir.path()}});
        ASSERT_TRUE(FileLogger::Instance().Open(u"C:\\run.kxelog"));
    }
    void TearDown() override {
        FileLogger::Instance().Close();
        FileLogger::Instance().SetOptions(std::make_unique<LogOptions>());
    }
    // Lines of only the message: no parts, no CR LF (log them at kBare, a level without a tag).
    static constexpr int kBare = 7;
    void BareLines() {
        auto options = std::make_unique<LogOptions>();
        options->parts = 0;
        options->newline = false;
        FileLogger::Instance().SetOptions(std::move(options));
    }
    std::string FilePath() const { return m_dir.path() + "/run.kxelog"; }
    std::vector<uint8_t> Bytes() const { return ReadFile(FilePath()); }

    TempDir m_dir;
};

TEST(LogCipher, MatchesAnIndependentlyComputedBlock) {
    // Expected bytes computed with a separate Python transcription of the 8-cycle cipher
    // (left/right little-endian words, sum += 0x9E3779B9, final sum 0xF1BBCDC8).
    uint8_t block[8] = {'A', 0, 'B', 0, 'C', 0, 'D', 0};
    const uint8_t expected[8] = {0xd2, 0xd1, 0x65, 0x81, 0xd2, 0x69, 0xb1, 0x87};
    const LogKeyWords key = MakeLogKey("0123456789abcdef");
    EncipherLogBlock(block, key);
    EXPECT_EQ(0, memcmp(block, expected, 8));
    DecipherLogBlock(block, key);
    EXPECT_EQ(0, memcmp(block, "A\0B\0C\0D\0", 8));
}

TEST_F(FileLogTest, RecordLayoutEnciphersWholeBlocksOnly) {
    BareLines();
    FileLogger::Instance().Log(kBare, u"abc");
    FileLogger::Instance().Log(kBare, u"abcd");
    FileLogger::Instance().Log(kBare, u"abcdefghijk");
    const std::vector<uint8_t> file = Bytes();
    ASSERT_EQ(size_t{4 + 6 + 4 + 8 + 4 + 22}, file.size());

    // 3 characters: length 6, all bytes plain.
    const uint8_t len6[4] = {6, 0, 0, 0};
    EXPECT_EQ(0, memcmp(file.data(), len6, 4));
    EXPECT_EQ(Utf16Le(u"abc"), std::vector<uint8_t>(file.begin() + 4, file.begin() + 10));

    // 4 characters: one enciphered block.
    const uint8_t len8[4] = {8, 0, 0, 0};
    EXPECT_EQ(0, memcmp(file.data() + 10, len8, 4));
    std::vector<uint8_t> block = Utf16Le(u"abcd");
    EncipherLogBlock(block.data(), BuildLogKey());
    EXPECT_EQ(block, std::vector<uint8_t>(file.begin() + 14, file.begin() + 22));

    // 11 characters: two enciphered blocks and 6 plain bytes.
    const uint8_t len22[4] = {22, 0, 0, 0};
    EXPECT_EQ(0, memcmp(file.data() + 22, len22, 4));
    std::vector<uint8_t> eleven = Utf16Le(u"abcdefghijk");
    std::vector<uint8_t> stored(file.begin() + 26, file.end());
    EXPECT_NE(std::vector<uint8_t>(eleven.begin(), eleven.begin() + 16),
              std::vector<uint8_t>(stored.begin(), stored.begin() + 16));
    EXPECT_EQ(std::vector<uint8_t>(eleven.begin() + 16, eleven.end()),
              std::vector<uint8_t>(stored.begin() + 16, stored.end()));
    DecipherLogRecord(stored.data(), stored.size(), BuildLogKey());
    EXPECT_EQ(eleven, stored);
}

TEST_F(FileLogTest, LogStatementWritesTheFullLineFormat) {
    const int line = __LINE__ + 1;
    LOG(LOG_WARN, u"下载 %s size:%I64d code:%d", u"文件", int64_t{1} << 33, -3);
    LogReadResult read = ReadLogRecords(Bytes(), BuildLogKey());
    ASSERT_TRUE(read.complete);
    ASSERT_EQ(1u, read.lines.size());
    const std::string text = WideToUtf8(read.lines[0]);
    const std::string format(
        "\\[WARN\\]\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\]\\[tick:\\d+\\]"
        "\\[pid:" +
        std::to_string(platform::GetCurrentProcessId()) +
        "\\]\\[tid:\\d+\\]"
        "\\[tests/logger/Log_test\\.cpp:" +
        std::to_string(line) +
        "\\]"
        "下载 文件 size:8589934592 code:-3\r\n");
    EXPECT_TRUE(FullMatch(text, format)) << text;
}

TEST_F(FileLogTest, LevelTagsAndUnknownLevel) {
    auto options = std::make_unique<LogOptions>();
    options->parts = 0;
    FileLogger::Instance().SetOptions(std::move(options));
    FileLogger::Instance().Info(u"i");
    FileLogger::Instance().Error(u"e");
    FileLogger::Instance().Log(LOG_WARN, u"w%d", 1);
    FileLogger::Instance().Log(42, u"none");
    LogReadResult read = ReadLogRecords(Bytes(), BuildLogKey());
    EXPECT_EQ(
        (std::vector<std::u16string>{u"[INFO]i\r\n", u"[ERRO]e\r\n", u"[WARN]w1\r\n", u"none\r\n"}),
        read.lines);
}

TEST_F(FileLogTest, CloseDropsLinesAndAFileIsNeverReopened) {
    BareLines();
    FileLogger::Instance().Log(kBare, u"first run");
    FileLogger::Instance().Close();
    LOG(LOG_INFO, u"after close");
    EXPECT_EQ(1u, ReadLogRecords(Bytes(), BuildLogKey()).lines.size());
    // The log is always a new file: what is at the name is left as it is.
    EXPECT_FALSE(FileLogger::Instance().Open(u"C:\\run.kxelog"));
    EXPECT_EQ((std::vector<std::u16string>{u"first run"}),
              ReadLogRecords(Bytes(), BuildLogKey()).lines);
}

TEST(FileLogger, OpenFailsOnAPathThatCannotBeCreated) {
    TempDir dir;
    platform::SetDriveRoots({{u'C', dir.path()}});
    EXPECT_FALSE(FileLogger::Instance().Open(u"C:\\missing\\folder\\x.kxelog"));
    EXPECT_FALSE(FileLogger::Instance().Open(u"Q:\\unmapped.kxelog"));
}

TEST(LogPath, RunStampAndFileName) {
    const std::string name = WideToUtf8(GetLogFileName());
    EXPECT_TRUE(FullMatch(name, "mini_downloader\\d{8}_\\d{6}\\.kxelog")) << name;
    EXPECT_EQ(GetLogFileName(), GetLogFileName());
    EXPECT_NE(std::string::npos, name.find(WideToUtf8(GetRunStamp())));
}

TEST_F(FileLogTest, KxelogReadsBackWhatLogWrote) {
    LOG(LOG_INFO, u"安装Elmora3 %s", "narrow");
    LOG(LOG_ERROR, u"second %d", 2);
    FileLogger::Instance().Close();
    ProcessOutput result = RunAndCapture({BuiltProgram("tools/kxelog"), FilePath()});
    EXPECT_EQ(0, result.exitCode) << result.err;
    const std::string lines(
        "\\[INFO\\][^\n]*\\]安装Elmora3 narrow\r\n\\[ERRO\\][^\n]*\\]second 2\r\n");
    EXPECT_TRUE(FullMatch(result.out, lines)) << result.out;

    ProcessOutput wrongKey =
        RunAndCapture({BuiltProgram("tools/kxelog"), "--key", "0123456789abcdef", FilePath()});
    EXPECT_EQ(0, wrongKey.exitCode);
    EXPECT_EQ(std::string::npos, wrongKey.out.find("Elmora3"));
}

TEST_F(FileLogTest, KxelogReportsATruncatedLastRecord) {
    BareLines();
    FileLogger::Instance().Log(kBare, u"whole");
    FileLogger::Instance().Log(kBare, u"cut short");
    FileLogger::Instance().Close();
    const size_t firstRecord = 4 + 10;
    std::filesystem::resize_file(FilePath(), firstRecord + 4 + 5);
    ProcessOutput result = RunAndCapture({BuiltProgram("tools/kxelog"), FilePath()});
    EXPECT_EQ(1, result.exitCode);
    EXPECT_EQ("whole", result.out);
    EXPECT_NE(std::string::npos, result.err.find("offset " + std::to_string(firstRecord)))
        << result.err;

    EXPECT_EQ(2, RunAndCapture({BuiltProgram("tools/kxelog"), m_dir.path() + "/none"}).exitCode);
    EXPECT_EQ(2, RunAndCapture({BuiltProgram("tools/kxelog")}).exitCode);
}

// The folder beside the program holds the log only when nobody else could change it; else the
// log goes to the private folder of the state folder. Either way the file is a new one, a
// link at its name is passed over, and the clean-up takes only what the logger made, through
// the folder it holds, whatever the name leads to by then.
TEST(LogFolder, BesideTheProgramOnlyWhenNobodyElseCanChangeIt) {
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const std::string& program, const std::string& victim)> arrange;
        const char* refusal;  // a piece of it; "" when MiniLog is used
    };
    const Case cases[] = {
        {"missing: made for the run", false, [](const std::string&, const std::string&) {}, ""},
        {"a link to the victim's folder", false,
         [](const std::string& program, const std::string& victim) {
             std::filesystem::create_directory_symlink(victim, program + "/MiniLog");
         },
         "symbolic link"},
        {"open to others", false,
         [](const std::string& program, const std::string&) {
             std::filesystem::create_directory(program + "/MiniLog");
             chmod((program + "/MiniLog").c_str(), 0777);
         },
         "writable by others"},
        {"another user's", true,
         [](const std::string& program, const std::string&) {
             std::filesystem::create_directory(program + "/MiniLog");
             ASSERT_EQ(0, chown((program + "/MiniLog").c_str(), 54321, 54321));
         },
         "owned by user 54321"},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && !root) {
            continue;
        }
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string program = dir.path() + "/program";
        const std::string victim = dir.path() + "/victim";
        std::filesystem::create_directories(program);
        std::filesystem::create_directories(victim);
        std::ofstream(victim + "/keep") << "victim";
        c.arrange(program, victim);
        setenv("XDG_STATE_HOME", (dir.path() + "/state").c_str(), 1);
        platform::SetDriveRoots({{u'C', dir.path()}});

        LogFolder folder = ChooseLogFolder(u"C:\\program");
        EXPECT_NE(std::string::npos, folder.refusal.find(c.refusal)) << folder.refusal;
        const bool beside = std::string(c.refusal).empty();
        const std::string where =
            beside ? program + "/MiniLog" : dir.path() + "/state/norvo-mini/log";
        EXPECT_EQ(where, folder.hostPath);
        ASSERT_TRUE(FileLogger::Instance().OpenIn(std::move(folder), u"run.kxelog"));
        EXPECT_EQ(where + "/run.kxelog", FileLogger::Instance().OpenFilePath());
        struct stat st {};
        ASSERT_EQ(0, stat(where.c_str(), &st));
        EXPECT_EQ(0700u, st.st_mode & 07777);
        ASSERT_EQ(0, stat((where + "/run.kxelog").c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        // By the clean-up the folder's name leads to the victim's folder.
        std::filesystem::rename(where, dir.path() + "/moved");
        std::filesystem::create_directory_symlink(victim, where);
        FileLogger::Instance().RemoveOwnFiles();
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/moved/run.kxelog"));
        EXPECT_EQ("victim", ReadFileText(victim + "/keep"));
        EXPECT_TRUE(std::filesystem::is_symlink(where));
    }
    unsetenv("XDG_STATE_HOME");
}

// A link planted at this run's log name, or anything else there, is passed over for the next
// free name; nothing is written through it.
TEST(LogFolder, ALinkAtTheLogsNameIsPassedOver) {
    TempDir dir;
    const std::string log = dir.path() + "/MiniLog";
    std::filesystem::create_directories(log);
    chmod(log.c_str(), 0700);
    std::ofstream(dir.path() + "/victim") << "victim";
    std::filesystem::create_symlink(dir.path() + "/victim", log + "/run.kxelog");
    std::ofstream(log + "/run_2.kxelog") << "earlier";
    platform::SetDriveRoots({{u'C', dir.path()}});
    ASSERT_TRUE(FileLogger::Instance().OpenIn(ChooseLogFolder(u"C:"), u"run.kxelog"));
    LOG(LOG_INFO, u"this run");
    EXPECT_EQ(log + "/run_3.kxelog", FileLogger::Instance().OpenFilePath());
    FileLogger::Instance().Close();
    EXPECT_EQ("victim", ReadFileText(dir.path() + "/victim"));
    EXPECT_EQ("earlier", ReadFileText(log + "/run_2.kxelog"));
    EXPECT_FALSE(ReadFile(log + "/run_3.kxelog").empty());
}

}  // namespace
