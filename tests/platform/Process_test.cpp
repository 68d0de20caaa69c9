// Windows command-line rules, and real child processes: argv as the child sees it, exit
// codes, no inherited descriptors, the search by folder and termination by name.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "PlatformTestEnv.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/Process.h"
#include "platform/WindowsCommandLine.h"

using platform::SplitWindowsCommandLine;

namespace {

using Argv = std::vector<std::u16string>;

TEST(WindowsCommandLineTest, SplitTable) {
    struct Case {
        std::u16string line;
        Argv argv;
    };
    const Case cases[] = {
        // Microsoft's documented examples (after a program name).
        {u"p \"abc\" d e", {u"p", u"abc", u"d", u"e"}},
        {u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
        {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
        {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
        // The installer and launcher lines of the hand-off.
        {u"C:\\Norvo网络\\nvinstaller.exe /S \"/unpack=C:\\Norvo网络\\Norvo Korvane\" /launch=off",
         {u"C:\\Norvo网络\\nvinstaller.exe", u"/S", u"/unpack=C:\\Norvo网络\\Norvo Korvane",
          u"/launch=off"}},
        {u"\"C:\\Program Files\\NorvoLauncher.exe\" -i \"23\" -d",
         {u"C:\\Program Files\\NorvoLauncher.exe", u"-i", u"23", u"-d"}},
        // The program: up to the closing quote, no escapes; then a new argument may start.
        {u"\"a b\"c d", {u"a b", u"c", u"d"}},
        {u"\"a\\\"b c", {u"a\\", u"b", u"c"}},
        {u"a\\\"b c", {u"a\\\"b", u"c"}},
        {u"\"unterminated prog", {u"unterminated prog"}},
        // Doubled quotes: inside quotes "" gives a quote and ends the quoted part.
        {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
        {u"p \"a\"\"b c\"", {u"p", u"a\"b", u"c"}},
        {u"p \"\"\"a\"\"\"", {u"p", u"\"a\""}},
        {u"p \"\"", {u"p", u""}},
        {u"p \"\" \"\"", {u"p", u"", u""}},
        {u"p a\"\"b", {u"p", u"ab"}},
        // Blanks and trailing backslashes.
        {u"p\ta\t\tb  ", {u"p", u"a", u"b"}},
        {u"p \"C:\\dir\\\\\"", {u"p", u"C:\\dir\\"}},
        {u"p C:\\dir\\", {u"p", u"C:\\dir\\"}},
        {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
        {u"", {}},
        {u"   ", {}},
        {u" p", {u"", u"p"}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(SplitWindowsCommandLine(cases[i].line), cases[i].argv) << "row " << i;
    }
}

TEST(WindowsCommandLineTest, JoinThenSplitGivesTheSameArgv) {
    const Argv vectors[] = {
        {u"C:\\Program Files\\a.exe", u"", u"a b", u"a\"b", u"a\\\"b", u"trail\\", u"trail \\\\",
         u"\"", u"\\", u"中文 参数", u"\t"},
        {u"prog"},
        {u"", u"x"},
    };
    for (const auto& argv : vectors) {
        EXPECT_EQ(SplitWindowsCommandLine(platform::JoinWindowsCommandLine(argv)), argv);
    }
}

class ProcessTest : public PlatformTest {
protected:
    // Copies the child program into the C: drive and returns its Windows path.
    std::u16string InstallChild(const std::string& folder, const std::string& name) {
        std::filesystem::create_directories(m_c + "/" + folder);
        std::string host = m_c + "/" + folder + "/" + name;
        std::filesystem::copy_file(KX_PLATFORM_CHILD, host);
        std::filesystem::permissions(host, std::filesystem::perms(0755));
        std::u16string windows;
        EXPECT_TRUE(platform::ToWindowsPath(host, windows));
        return windows;
    }

    // Runs the child with commandLine, waits and returns what it recorded.
    std::vector<std::string> RunAndCollect(std::u16string_view application,
                                           std::u16string_view commandLine,
                                           std::string* fds = nullptr, int* exitCode = nullptr) {
        return StartAndCollect(
            [&](ProcessInfo* info) { return RunProgram(application, commandLine, info); }, fds,
            exitCode);
    }

    // Starts the child through start, waits and returns what it recorded.
    std::vector<std::string> StartAndCollect(const std::function<uint32_t(ProcessInfo*)>& start,
                                             std::string* fds = nullptr, int* exitCode = nullptr) {
        std::string out = m_root + "/child.out";
        std::filesystem::remove(out);
        setenv("KX_CHILD_OUT", out.c_str(), 1);
        ProcessInfo info;
        uint32_t rc = start(&info);
        unsetenv("KX_CHILD_OUT");
        EXPECT_EQ(rc, 0u);
        if (rc != 0) {
            return {};
        }
        EXPECT_NE(info.processId, 0u);
        EXPECT_EQ(info.threadId, info.processId);
        int code = -1;
        EXPECT_TRUE(WaitForProgram(info.processId, 10000, &code));
        if (exitCode) {
            *exitCode = code;
        }
        std::string bytes = ReadBytes(out);
        std::vector<std::string> argv;
        size_t pos = 0;
        size_t fdsAt = bytes.rfind("fds:");
        while (pos < fdsAt) {
            size_t end = bytes.find('\0', pos);
            argv.push_back(bytes.substr(pos, end - pos));
            pos = end + 1;
        }
        if (fds && fdsAt != std::string::npos) {
            *fds = bytes.substr(fdsAt + 4);
        }
        return argv;
    }
};

TEST_F(ProcessTest, QuotedArgumentsReachTheChild) {
    std::u16string exe = InstallChild("程序 目录", "child.exe");
    std::u16string line = u"\"" + exe +
                          u"\" plain \"with space\" embedded\\\"quote \"in \"\"doubled "
                          u"trail\\\\ \"end\\\\\" \"\" 中文 \"/unpack=C:\\Norvo网络\\Korvane\" "
                          u"C:\\target\\x.ini Q:\\unmapped";
    // ("in ""doubled": inside quotes "" is a literal quote that also ends the quoted part.)
    std::vector<std::string> argv = RunAndCollect(u"", line);
    EXPECT_EQ(argv, (std::vector<std::string>{"plain", "with space", "embedded\"quote",
                                              "in \"doubled", "trail\\\\", "end\\", "", "中文",
                                              "/unpack=" + m_c + "/Norvo网络/Korvane",
                                              m_c + "/target/x.ini", "Q:\\unmapped"}));
}

TEST_F(ProcessTest, ApplicationAndCommandLineGivenSeparately) {
    std::u16string exe = InstallChild("bin", "child.exe");
    // CreateProcess(app, cmd): the program is app; argv[0] is whatever cmd starts with.
    EXPECT_EQ(RunAndCollect(exe, u"whatever.exe -i \"23\" -d"),
              (std::vector<std::string>{"-i", "23", "-d"}));
    EXPECT_EQ(RunAndCollect(exe, u""), (std::vector<std::string>{}));
}

TEST_F(ProcessTest, ExitCodeAndNoInheritedDescriptors) {
    std::u16string exe = InstallChild("bin", "child.exe");
    int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 0);
    setenv("KX_CHILD_EXIT", "7", 1);
    std::string fds = "unset";
    int code = -1;
    RunAndCollect(u"", u"\"" + exe + u"\"", &fds, &code);
    unsetenv("KX_CHILD_EXIT");
    close(leaked);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(fds, "");
}

TEST_F(ProcessTest, StartFailures) {
    EXPECT_EQ(RunProgram(u"", u"C:\\no\\such\\program.exe"), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(RunProgram(u"", u"Q:\\unmapped\\program.exe"), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(RunProgram(u"", u""), static_cast<uint32_t>(ENOENT));
    EXPECT_NE(RunProgram(u"", u"kx-no-such-program-in-path"), 0u);
    std::filesystem::create_directories(m_c + "/notexec");
    WriteBytes(m_c + "/notexec/a.exe", "not a program");
    EXPECT_EQ(RunProgram(u"C:\\notexec\\a.exe", u""), static_cast<uint32_t>(EACCES));
}

TEST_F(ProcessTest, RunWithoutInfoIsReaped) {
    std::u16string exe = InstallChild("bin", "child.exe");
    ASSERT_EQ(RunProgram(u"", u"\"" + exe + u"\""), 0u);
    // The reaper collects the child; no zombie named child.exe stays behind.
    bool zombie = true;
    for (int i = 0; i < 100 && zombie; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string out = Capture("ps -o stat=,comm= --ppid " + std::to_string(getpid()));
        zombie = out.find("child.exe") != std::string::npos;
    }
    EXPECT_FALSE(zombie);
}

TEST_F(ProcessTest, FindInFolderAndKillByName) {
    // A name of its own, so parallel test processes never kill each other's children.
    std::string name = "KxLauncher" + std::to_string(getpid()) + ".exe";
    std::u16string exe = InstallChild("Norvo网络/Norvo Korvane", name);
    setenv("KX_CHILD_SLEEP", "30", 1);
    ProcessInfo info;
    ASSERT_EQ(RunProgram(u"", u"\"" + exe + u"\" --auto", &info), 0u);
    unsetenv("KX_CHILD_SLEEP");

    struct Case {
        std::u16string folder;
        bool found;
    };
    const Case cases[] = {
        {u"C:\\Norvo网络\\Norvo Korvane", true},
        {u"c:\\norvo网络\\NORVO KORVANE\\", true},
        {u"C:/Norvo网络//Norvo Korvane/", true},
        {u"C:\\Norvo网络", true},
        {u"C:\\Norvo网络\\Norvo Korv", false},  // a prefix of the folder name is not the folder
        {u"D:\\", false},
        {u"C:\\Other", false},
    };
    bool seen = false;
    for (int i = 0; i < 200 && !seen; ++i) {  // the exec may not have happened yet
        seen = FindProcessInFolder(cases[0].folder) == info.processId;
        if (!seen) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(seen);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(FindProcessInFolder(cases[i].folder), cases[i].found ? info.processId : 0u)
            << "row " << i;
    }

    std::u16string upper = Utf8ToWide(name);
    for (auto& c : upper) {
        c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
    }
    EXPECT_EQ(KillProcessesByName(u"KxNothingLikeThis.exe"), 0);
    EXPECT_EQ(KillProcessesByName(upper), 1);
    int code = 0;
    EXPECT_TRUE(WaitForProgram(info.processId, 5000, &code));
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_EQ(FindProcessInFolder(u"C:\\Norvo网络\\Norvo Korvane"), 0u);
    EXPECT_EQ(KillProcessesByName(upper), 0);
}

TEST_F(ProcessTest, WaitAndTerminateOfAnotherProcess) {
    // A process that is not our child (the shell's child): seen through /proc.
    std::u16string exe = InstallChild("bin", "sleeper.exe");
    std::string host;
    ASSERT_TRUE(platform::ToHostPath(exe, host));
    std::string out =
        Capture("KX_CHILD_SLEEP=30 " + ShellQuote(host) + " >/dev/null 2>&1 & echo $!");
    uint32_t pid = static_cast<uint32_t>(std::stoul(out));
    EXPECT_TRUE(platform::IsProcessRunning(pid));
    EXPECT_FALSE(WaitForProgram(pid, 50));
    EXPECT_TRUE(TerminateProgram(pid));
    EXPECT_TRUE(WaitForProgram(pid, 5000));
    EXPECT_FALSE(platform::IsProcessRunning(pid));
    EXPECT_FALSE(WaitForProgram(0, 10));
    EXPECT_FALSE(TerminateProgram(0));
}

// What runs is the open file: the path is replaced by another program after the open, and
// the descriptor may itself be number 3, where the child finds its program.
TEST_F(ProcessTest, StartFromAnOpenFileRunsWhatWasOpened) {
    struct Case {
        const char* name;
        bool script;
        bool atThree;
    };
    const Case cases[] = {
        {"program", false, false},
        {"program open as descriptor 3", false, true},
        {"#! script", true, false},
        {"#! script open as descriptor 3", true, true},
    };
    const std::string impostorMark = m_root + "/impostor-ran";
    const std::string impostor = "#!/bin/sh\ntouch " + ShellQuote(impostorMark) + "\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(impostorMark);
        std::filesystem::remove_all(m_c + "/run");
        std::u16string exe = InstallChild("run", "setup.exe");
        std::string host;
        ASSERT_TRUE(platform::ToHostPath(exe, host));
        if (c.script) {
            // The script hands its arguments to the child program, which records them.
            const std::string child = m_root + "/child-program";
            std::filesystem::copy_file(host, child,
                                       std::filesystem::copy_options::overwrite_existing);
            WriteBytes(host, "#!/bin/sh\nexec " + ShellQuote(child) + " \"$@\"\n");
        }
        uint32_t error = 0;
        int fd = platform::OpenOwnRegularFile(exe, error);
        ASSERT_GE(fd, 0) << error;
        int saved = -1;
        if (c.atThree && fd != 3) {
            saved = fcntl(3, F_DUPFD_CLOEXEC, 10);  // -1 when 3 was free
            ASSERT_EQ(3, dup2(fd, 3));
            close(fd);
            fd = 3;
        }
        // The path now names another program; the open file is unchanged.
        WriteBytes(host + ".new", impostor);
        std::filesystem::permissions(host + ".new", std::filesystem::perms(0755));
        std::filesystem::rename(host + ".new", host);

        std::string fds;
        const std::vector<std::string> argv = StartAndCollect(
            [&](ProcessInfo* info) {
                return RunProgramFromFile(fd, u"\"" + exe + u"\" /S \"/unpack=C:\\a b\"", info);
            },
            &fds);
        EXPECT_EQ(argv, (std::vector<std::string>{"/S", "/unpack=" + m_c + "/a b"}));
        // The program's descriptor, and nothing else.
        EXPECT_EQ("3,", fds);
        EXPECT_FALSE(std::filesystem::exists(impostorMark));
        EXPECT_NE(-1, fcntl(fd, F_GETFD));  // still the caller's to close
        close(fd);
        if (saved >= 0) {
            dup2(saved, 3);
            close(saved);
        }
    }
}

TEST_F(ProcessTest, StartFromAFileThatCannotRun) {
    std::filesystem::create_directories(m_c + "/run");
    WriteBytes(m_c + "/run/data.exe", "not a program");
    std::filesystem::permissions(m_c + "/run/data.exe", std::filesystem::perms(0755));
    uint32_t error = 0;
    const int fd = platform::OpenOwnRegularFile(u"C:\\run\\data.exe", error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_EQ(static_cast<uint32_t>(ENOEXEC), RunProgramFromFile(fd, u"data.exe"));
    close(fd);
}

TEST_F(ProcessTest, DebugPrivilegeIsANoOp) {
    EXPECT_TRUE(EnableDebugPrivilege());
}

}  // namespace
