// Profile strings: files we write read back by us and by Python's UTF-16 decoder, Chinese
// sections and keys, CR LF / LF / CR files, UTF-8 files, missing files and keys, atomic
// replacement.
#include <dirent.h>

#include <algorithm>
#include <thread>

#include "PlatformTestEnv.h"
#include "platform/IniDocument.h"
#include "platform/Profile.h"

using platform::GetProfileString;
using platform::WriteProfileString;

namespace {

// Each test names one file in two ways: WinPath gives the path passed to the profile functions,
// HostPath the same file under the host folder of C:. Raw bytes can therefore be planted or
// inspected without going through the code under test. The two agree only while KX_DRIVES maps C:
// to m_c, which SetUp arranges.
class ProfileTest : public PlatformTest {
protected:
    std::u16string WinPath(const std::string& name) { return u"C:\\" + Utf8ToWide(name); }
    std::string HostPath(const std::string& name) { return m_c + "/" + name; }

    // Builds the expected bytes by hand, low byte first after the mark, so the check does not lean
    // on the encoder being tested. For example 中 (U+4E2D) becomes 2D 4E. The loop works on code
    // units, so a surrogate pair simply comes out as two units.
    static std::string Utf16Le(std::u16string_view text) {
        std::string bytes = "\xFF\xFE";
        for (char16_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return bytes;
    }

    // Python decodes the file as UTF-16 (the mark decides the byte order), parses it with
    // configparser and prints section|key|value lines.
    std::string PythonDump(const std::string& hostPath) {
        // The parser is set to change as little as possible: optionxform = str keeps the case of
        // keys, interpolation=None leaves % alone, and strict=False accepts duplicates. CR LF
        // pairs are counted in the decoded text before parsing, because the parser would hide the
        // line ends. A missing mark fails the assert and so shows up as a nonzero exit status.
        const char* script =
            "import sys, configparser\n"
            "raw = open(sys.argv[1], 'rb').read()\n"
            "assert raw[:2] == b'\\xff\\xfe', raw[:2]\n"
            "text = raw.decode('utf-16')\n"
            "c = configparser.ConfigParser(interpolation=None, strict=False)\n"
            "c.optionxform = str\n"
            "c.read_string(text)\n"
            "for s in c.sections():\n"
            "    for k, v in c.items(s):\n"
            "        sys.stdout.buffer.write(('%s|%s|%s\\n' % (s, k, v)).encode('utf-8'))\n"
            "sys.stdout.buffer.write(b'crlf=%d\\n' % text.count('\\r\\n'))\n";
        int status = 0;
        std::string out =
            Capture("python3 -c " + ShellQuote(script) + " " + ShellQuote(hostPath), &status);
        EXPECT_EQ(status, 0) << out;
        return out;
    }

    // Directory iteration has no fixed order, so the names are sorted to make them comparable with
    // a literal list. Subfolders would be listed too.
    std::vector<std::string> FilesIn(const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The second write must land under the existing section header instead of adding another one. The
// count of 5 in the dump proves it: two headers plus three keys, with no blank line between the
// sections.
TEST_F(ProfileTest, NewFileIsUtf16WithMarkAndReadsBack) {
    std::u16string path = WinPath("NorvoLaucher.ini");
    ASSERT_TRUE(WriteProfileString(u"Norvo-Launcher", u"InstallPath",
                                   u"D:\\Norvo网络\\NorvoKorvane\\NorvoLauncher.exe", path));
    ASSERT_TRUE(WriteProfileString(u"Norvo-Launcher", u"SouiInstallPath", u"D:\\x.exe", path));
    ASSERT_TRUE(WriteProfileString(u"游戏设置", u"名字", u"安装Elmora3", path));
    std::string bytes = ReadBytes(HostPath("NorvoLaucher.ini"));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");

    EXPECT_EQ(GetProfileString(u"Norvo-Launcher", u"InstallPath", u"", path),
              u"D:\\Norvo网络\\NorvoKorvane\\NorvoLauncher.exe");
    // Section and key are both spelled in another case here, so lookup has to ignore case while
    // the file keeps the spelling it was written with.
    EXPECT_EQ(GetProfileString(u"NORVO-launcher", u"installpath", u"", path),
              u"D:\\Norvo网络\\NorvoKorvane\\NorvoLauncher.exe");
    EXPECT_EQ(GetProfileString(u"游戏设置", u"名字", u"", path), u"安装Elmora3");

    EXPECT_EQ(PythonDump(HostPath("NorvoLaucher.ini")),
              "Norvo-Launcher|InstallPath|D:\\Norvo网络\\NorvoKorvane\\NorvoLauncher.exe\n"
              "Norvo-Launcher|SouiInstallPath|D:\\x.exe\n"
              "游戏设置|名字|安装Elmora3\n"
              "crlf=5\n");
}

TEST_F(ProfileTest, FileCreatedWithOnlyTheMarkGetsKeys) {
    // The launcher ini is first created holding only FF FE, then written.
    WriteBytes(HostPath("a.ini"), "\xFF\xFE");
    ASSERT_TRUE(WriteProfileString(u"Config", u"FromGameClientID", u"23", WinPath("a.ini")));
    // Comparing the whole file shows that the existing mark is reused: a second FF FE after the
    // first, or a switch to UTF-8, would break the equality.
    EXPECT_EQ(ReadBytes(HostPath("a.ini")), Utf16Le(u"[Config]\r\nFromGameClientID=23\r\n"));
}

TEST_F(ProfileTest, ReadsFileWrittenByPython) {
    std::string host = HostPath("py.ini");
    // Python's utf-16 codec puts a mark in front and uses the machine's byte order. The doubled
    // backslashes let the \r\n escapes reach Python intact, and the spaces around the Md5 value
    // are there to test trimming before the quotes are removed.
    std::string script =
        "import sys\n"
        "open(sys.argv[1], 'wb').write('[Install]\\r\\nUrl=http://下载.invalid/包.exe\\r\\n"
        "Size=123\\r\\nMd5 = \"ABCDEF\" \\r\\n\\r\\n[中文节]\\r\\n键=值\\r\\n'.encode('utf-16'))\n";
    int status = 0;
    Capture("python3 -c " + ShellQuote(script) + " " + ShellQuote(host), &status);
    ASSERT_EQ(status, 0);
    std::u16string path = WinPath("py.ini");
    EXPECT_EQ(GetProfileString(u"Install", u"Url", u"", path), u"http://下载.invalid/包.exe");
    EXPECT_EQ(GetProfileString(u"Install", u"Size", u"", path), u"123");
    EXPECT_EQ(GetProfileString(u"install", u"MD5", u"", path), u"ABCDEF");  // quotes stripped
    EXPECT_EQ(GetProfileString(u"中文节", u"键", u"", path), u"值");
    // Written again by us: still UTF-16, untouched lines unchanged, Python still reads it.
    ASSERT_TRUE(WriteProfileString(u"Install", u"Size", u"456", path));
    ASSERT_TRUE(WriteProfileString(u"中文节", u"新键", u"新值", path));
    // The file began with 7 line ends, counting the blank line between the sections. Replacing
    // Size adds none and the new key adds one, hence 8. Md5 still shows its quotes because
    // configparser does not strip them, which proves that the line was left as it was.
    EXPECT_EQ(PythonDump(host),
              "Install|Url|http://下载.invalid/包.exe\n"
              "Install|Size|456\n"
              "Install|Md5|\"ABCDEF\"\n"
              "中文节|键|值\n"
              "中文节|新键|新值\n"
              "crlf=8\n");
}

TEST_F(ProfileTest, LineEndsCrLfLfAndCr) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The mixed row also ends without a line end, so the last key must be found at the end of the
    // file. The two rows with a mark check that it does not become part of the first section
    // header.
    const Case cases[] = {
        {"crlf", "[Install]\r\nUrl=a\r\nSize=1\r\n"},
        {"lf", "[Install]\nUrl=a\nSize=1\n"},
        {"cr", "[Install]\rUrl=a\rSize=1\r"},
        {"mixed", "[Install]\r\nUrl=a\nSize=1"},
        {"utf16-crlf", Utf16Le(u"[Install]\r\nUrl=a\r\nSize=1\r\n")},
        {"utf8-bom", "\xEF\xBB\xBF[Install]\r\nUrl=a\r\nSize=1\r\n"},
    };
    for (const auto& c : cases) {
        std::string name = std::string(c.name) + ".ini";
        WriteBytes(HostPath(name), c.bytes);
        EXPECT_EQ(GetProfileString(u"Install", u"Url", u"-", WinPath(name)), u"a") << c.name;
        EXPECT_EQ(GetProfileString(u"Install", u"Size", u"-", WinPath(name)), u"1") << c.name;
        // Md5 is in none of the files, so getting "-" back shows that a missing key yields the
        // default and not an empty string.
        EXPECT_EQ(GetProfileString(u"Install", u"Md5", u"-", WinPath(name)), u"-") << c.name;
    }
}

TEST_F(ProfileTest, WritesKeepTheFilesEncodingAndLineEnds) {
    WriteBytes(HostPath("u8.ini"), "; comment\n[Debug]\nLog=1\n\n[Other]\nx=y\n");
    ASSERT_TRUE(
        WriteProfileString(u"Debug", u"UpdateURL", u"http://更新.invalid", WinPath("u8.ini")));
    ASSERT_TRUE(WriteProfileString(u"debug", u"LOG", u"2", WinPath("u8.ini")));
    // Writing LOG replaces the value in place and keeps the file's own spelling, Log. The new key
    // goes after the last key of its section and before the blank line, so the gap ahead of
    // [Other] survives. No mark is added and the line ends stay LF.
    EXPECT_EQ(ReadBytes(HostPath("u8.ini")),
              "; comment\n[Debug]\nLog=2\nUpdateURL=http://更新.invalid\n\n[Other]\nx=y\n");
}

TEST_F(ProfileTest, MissingFileSectionOrKeyGivesTheDefault) {
    struct Case {
        std::u16string section, key, def, path, expected;
    };
    WriteBytes(HostPath("k.ini"), "[S]\nK=v\nEmpty=\nNoEquals\n");
    // A key that exists but has no value, with or without an equals sign, gives an empty string;
    // the default is only for a file, section or key that cannot be found. The last row shows that
    // blanks around the requested section and key are ignored.
    const Case cases[] = {
        {u"S", u"K", u"d", WinPath("missing.ini"), u"d"},
        {u"S", u"K", u"d", u"Q:\\unmapped.ini", u"d"},
        {u"T", u"K", u"d", WinPath("k.ini"), u"d"},
        {u"S", u"X", u"d", WinPath("k.ini"), u"d"},
        {u"S", u"X", u"d  \t", WinPath("k.ini"), u"d"},  // trailing blanks of the default go
        {u"S", u"K", u"d", WinPath("k.ini"), u"v"},
        {u"S", u"Empty", u"d", WinPath("k.ini"), u""},
        {u"S", u"NoEquals", u"d", WinPath("k.ini"), u""},
        {u" S ", u" K ", u"d", WinPath("k.ini"), u"v"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(GetProfileString(c.section, c.key, c.def, c.path), c.expected) << "row " << i;
    }
}

TEST_F(ProfileTest, ValueRulesTable) {
    struct Case {
        std::string line;
        std::u16string expected;
    };
    // Only a matching pair of quotes around the whole value is removed, so a lone or mismatched
    // quote stays part of it. The first equals sign ends the key, which is why K=a=b yields a=b.
    const Case cases[] = {
        {"K=plain", u"plain"},
        {"K =  spaced  ", u"spaced"},
        {"K=\"quoted\"", u"quoted"},
        {"K='single'", u"single"},
        {"K=\"half", u"\"half"},
        {"K=\"mixed'", u"\"mixed'"},
        {"K=\"\"", u""},
        {"K=a=b", u"a=b"},
        {"  K=indented", u"indented"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        WriteBytes(HostPath("v.ini"), "[S]\n" + cases[i].line + "\n");
        EXPECT_EQ(GetProfileString(u"S", u"K", u"-", WinPath("v.ini")), cases[i].expected)
            << "row " << i;
    }
}

TEST_F(ProfileTest, BufferSizeCutsLikeTheWindowsCall) {
    WriteBytes(HostPath("b.ini"), "[S]\nK=0123456789\n");
    // The size counts the terminating null as the Windows call does, so 5 leaves room for four
    // characters. The default is cut by the same rule: size 4 turns defaultvalue into def.
    EXPECT_EQ(GetProfileString(u"S", u"K", u"", WinPath("b.ini"), 5), u"0123");
    EXPECT_EQ(GetProfileString(u"S", u"K", u"", WinPath("b.ini"), 2048), u"0123456789");
    EXPECT_EQ(GetProfileString(u"S", u"X", u"defaultvalue", WinPath("b.ini"), 4), u"def");
}

// [s] matches the name S as well, but lookup stops at the first matching section and does not
// merge the two. OnlyLater therefore counts as missing although it is in the file.
TEST_F(ProfileTest, FirstSectionAndFirstKeyWin) {
    WriteBytes(HostPath("d.ini"), "[S]\nK=1\nk=2\n[s]\nK=3\nOnlyLater=4\n");
    EXPECT_EQ(GetProfileString(u"S", u"K", u"", WinPath("d.ini")), u"1");
    EXPECT_EQ(GetProfileString(u"S", u"OnlyLater", u"-", WinPath("d.ini")), u"-");
}

TEST_F(ProfileTest, SectionsAndDeletion) {
    std::u16string path = WinPath("s.ini");
    ASSERT_TRUE(WriteProfileString(u"A", u"x", u"1", path));
    ASSERT_TRUE(WriteProfileString(u"B", u"y", u"2", path));
    // Returning to A after B exists must extend the first section. The checks below rely on that:
    // the names stay A, B and section A lists x before z.
    ASSERT_TRUE(WriteProfileString(u"A", u"z", u"3", path));
    EXPECT_EQ(platform::GetProfileSectionNames(path), (std::vector<std::u16string>{u"A", u"B"}));
    auto entries = platform::GetProfileSection(u"a", path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0], (std::pair<std::u16string, std::u16string>{u"x", u"1"}));
    EXPECT_EQ(entries[1], (std::pair<std::u16string, std::u16string>{u"z", u"3"}));
    EXPECT_TRUE(platform::DeleteProfileKey(u"A", u"x", path));
    EXPECT_EQ(GetProfileString(u"A", u"x", u"gone", path), u"gone");
    EXPECT_TRUE(platform::DeleteProfileSection(u"A", path));
    EXPECT_EQ(GetProfileString(u"A", u"z", u"gone", path), u"gone");
    EXPECT_EQ(GetProfileString(u"B", u"y", u"", path), u"2");
    // Deleting from a file that does not exist counts as success, since the key is already absent,
    // and must not create the file as a side effect.
    EXPECT_TRUE(platform::DeleteProfileKey(u"A", u"x", WinPath("never.ini")));
    EXPECT_FALSE(std::filesystem::exists(HostPath("never.ini")));
    EXPECT_TRUE(platform::GetProfileSection(u"A", WinPath("never.ini")).empty());
}

TEST_F(ProfileTest, WritesAreAtomicAndLeaveNoTemporaryFiles) {
    std::u16string path = WinPath("atomic.ini");
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(WriteProfileString(u"S", u"K" + Utf8ToWide(std::to_string(i)), u"v", path));
    }
    // The fixture creates nothing inside C:, so this exact listing would reveal any helper file
    // left behind by the 20 rewrites.
    EXPECT_EQ(FilesIn(m_c), (std::vector<std::string>{"atomic.ini"}));
    // The file keeps its permission bits across a rewrite.
    std::filesystem::permissions(HostPath("atomic.ini"), std::filesystem::perms(0600));
    ASSERT_TRUE(WriteProfileString(u"S", u"K", u"new", path));
    EXPECT_EQ(std::filesystem::status(HostPath("atomic.ini")).permissions(),
              std::filesystem::perms(0600));
    // A folder that does not exist: the write fails and creates nothing.
    int error = 0;
    EXPECT_FALSE(WriteProfileString(u"S", u"K", u"v", u"C:\\nofolder\\x.ini", &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(m_c + "/nofolder"));
    EXPECT_FALSE(WriteProfileString(u"S", u"K", u"v", u"Q:\\x.ini"));
}

// Every write has to read the file, change it and store it again, so a writer working from a stale
// copy would drop keys stored by the others. The results inside the threads are not checked; a
// lost write shows up as a section with fewer than 25 keys. t is captured by value because the
// loop goes on changing it.
TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
    std::u16string path = WinPath("threads.ini");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                WriteProfileString(u"T" + Utf8ToWide(std::to_string(t)),
                                   u"K" + Utf8ToWide(std::to_string(i)), u"v", path);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(platform::GetProfileSection(u"T" + Utf8ToWide(std::to_string(t)), path).size(),
                  25u);
    }
}

TEST_F(ProfileTest, LineEndsInsideValuesCannotBreakTheFile) {
    std::u16string path = WinPath("nl.ini");
    ASSERT_TRUE(WriteProfileString(u"S", u"K", u"line1\r\n[Evil]\r\nX=1", path));
    // Each CR and each LF becomes one space, so a pair leaves two. The text stays on the line of
    // K, and [Evil] never starts a line where it would be read as a section.
    EXPECT_EQ(GetProfileString(u"S", u"K", u"", path), u"line1  [Evil]  X=1");
    EXPECT_EQ(GetProfileString(u"Evil", u"X", u"-", path), u"-");
}

}  // namespace
