// The registry store and the Run value as an XDG autostart entry, with GetRunValue
// edge cases as a table.
#include <glib.h>

#include "PlatformTestEnv.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/Autostart.h"
#include "platform/Registry.h"

using platform::RegistryRoot;

namespace {

// Stores string values per registry root in ini files under the XDG config directory, and a Run
// value as a desktop entry in its autostart directory, then reads both back. The registry tests
// write through RegistrySetString and check lookup, listing and deletion. The autostart tests
// start from SetRunValue or a hand-written entry and read it at two levels: GetAutostartValue
// gives the whole command, GetRunValue the program path cut out of it. GLib serves as a second,
// independent reader of the entry, so a mistake shared by the writer and its own parser still
// shows.
class RegistryTest : public PlatformTest {};

TEST_F(RegistryTest, StoreLivesUnderXdgConfigHome) {
    EXPECT_EQ(platform::RegistryStoreHostPath(RegistryRoot::CurrentUser),
              m_root + "/config/norvo-registry/HKEY_CURRENT_USER.ini");
    EXPECT_EQ(platform::RegistryStoreHostPath(RegistryRoot::LocalMachine),
              m_root + "/config/norvo-registry/HKEY_LOCAL_MACHINE.ini");
}

// Key paths and value names are matched without regard to case, and a trailing backslash on the
// key is ignored. The two roots hold the same key and name with different values, so a mix-up
// between them would show.
TEST_F(RegistryTest, SetAndGetAcrossRootsAndCase) {
    std::u16string value;
    EXPECT_FALSE(platform::RegistryGetString(RegistryRoot::CurrentUser, u"Software\\NorvoLauncher",
                                             u"InstPath", value));
    // The failed read just before must not have created the key as a side effect.
    EXPECT_FALSE(
        platform::RegistryKeyExists(RegistryRoot::CurrentUser, u"Software\\NorvoLauncher"));
    ASSERT_TRUE(platform::RegistrySetString(RegistryRoot::CurrentUser, u"Software\\NorvoLauncher",
                                            u"InstPath", u"D:\\Norvo网络\\NorvoKorvane"));
    ASSERT_TRUE(platform::RegistrySetString(RegistryRoot::LocalMachine, u"SOFTWARE\\NorvoLauncher",
                                            u"InstPath", u"E:\\Other"));
    ASSERT_TRUE(platform::RegistryGetString(RegistryRoot::CurrentUser, u"software\\norvolauncher\\",
                                            u"INSTPATH", value));
    EXPECT_EQ(value, u"D:\\Norvo网络\\NorvoKorvane");
    ASSERT_TRUE(platform::RegistryGetString(RegistryRoot::LocalMachine, u"Software\\NorvoLauncher",
                                            u"InstPath", value));
    EXPECT_EQ(value, u"E:\\Other");
    // Writing Software\NorvoLauncher makes its parent Software exist as well. "Softwar" is only a
    // string prefix of that path, so the lookup has to compare whole path components.
    EXPECT_TRUE(platform::RegistryKeyExists(RegistryRoot::CurrentUser, u"Software"));
    EXPECT_TRUE(platform::RegistryKeyExists(RegistryRoot::CurrentUser, u"SOFTWARE\\NorvoLauncher"));
    EXPECT_FALSE(platform::RegistryKeyExists(RegistryRoot::CurrentUser, u"Softwar"));
    // Overwrite keeps one value.
    ASSERT_TRUE(platform::RegistrySetString(RegistryRoot::CurrentUser, u"Software\\NorvoLauncher",
                                            u"instpath", u"F:\\New"));
    // The overwrite spelled the name instpath, but the list still has one entry in its first
    // spelling, InstPath. A second entry or a changed spelling fails here.
    EXPECT_EQ(platform::RegistryValueNames(RegistryRoot::CurrentUser, u"Software\\NorvoLauncher"),
              (std::vector<std::u16string>{u"InstPath"}));
    ASSERT_TRUE(platform::RegistryGetString(RegistryRoot::CurrentUser, u"Software\\NorvoLauncher",
                                            u"InstPath", value));
    EXPECT_EQ(value, u"F:\\New");
}

TEST_F(RegistryTest, AwkwardNamesAndValuesRoundTrip) {
    struct Case {
        std::u16string name, value;
    };
    // Names and values that an ini file would misread if written raw: separators, section
    // brackets, comment marks, line breaks and outer blanks. The empty name and "@" must stay two
    // different values. "%41" must come back as it is and not be decoded to "A".
    const Case cases[] = {
        {u"", u"default value"},
        {u"@", u"at sign"},
        {u"a=b", u"x=y"},
        {u"percent%", u"100%"},
        {u"%41", u"%41"},
        {u"lines", u"one\r\ntwo\nthree"},
        {u" padded ", u"  padded value  "},
        {u"quotes", u"\"quoted\""},
        {u"single", u"'x'"},
        {u"[bracket", u"[v]"},
        {u";semi", u";v"},
        {u"tab\t", u"\tx\t"},
        {u"中文名", u"中文值"},
        {u"empty", u""},
    };
    // All rows go into one key before any is read, so two names that were escaped to the same
    // stored name would overwrite each other and fail in the second loop.
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(platform::RegistrySetString(RegistryRoot::CurrentUser, u"Software\\T",
                                                cases[i].name, cases[i].value))
            << "row " << i;
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::u16string value;
        ASSERT_TRUE(platform::RegistryGetString(RegistryRoot::CurrentUser, u"Software\\T",
                                                cases[i].name, value))
            << "row " << i;
        EXPECT_EQ(value, cases[i].value) << "row " << i;
    }
    // The count also covers the row with an empty value: it is a stored value, not a missing one.
    EXPECT_EQ(platform::RegistryValueNames(RegistryRoot::CurrentUser, u"Software\\T").size(),
              std::size(cases));
}

TEST_F(RegistryTest, DeleteValueAndKey) {
    ASSERT_TRUE(platform::RegistrySetString(RegistryRoot::CurrentUser, u"A\\B", u"v", u"1"));
    ASSERT_TRUE(platform::RegistrySetString(RegistryRoot::CurrentUser, u"A\\B\\C", u"v", u"2"));
    ASSERT_TRUE(platform::RegistrySetString(RegistryRoot::CurrentUser, u"A\\BC", u"v", u"3"));
    // The first delete reports true and the repeat false, because the result says whether there
    // was a value to remove.
    EXPECT_TRUE(platform::RegistryDeleteValue(RegistryRoot::CurrentUser, u"A\\B", u"v"));
    EXPECT_FALSE(platform::RegistryDeleteValue(RegistryRoot::CurrentUser, u"A\\B", u"v"));
    // A\B has lost its only value but still has the subkey C, and deleting it must succeed and
    // take C along. The lower-case path shows that deletion ignores case too.
    EXPECT_TRUE(platform::RegistryDeleteKey(RegistryRoot::CurrentUser, u"a\\b"));
    EXPECT_FALSE(platform::RegistryKeyExists(RegistryRoot::CurrentUser, u"A\\B\\C"));
    std::u16string value;
    // A\BC starts with the same characters as A\B but is its sibling, so a delete by plain string
    // prefix would wrongly remove it.
    EXPECT_TRUE(platform::RegistryGetString(RegistryRoot::CurrentUser, u"A\\BC", u"v", value));
    EXPECT_EQ(value, u"3");
}

class AutostartTest : public PlatformTest {
protected:
    // Parses the entry with GLib: the key file reader for the desktop-entry syntax and the
    // shell-style argument splitter that desktop launchers use for Exec.
    std::vector<std::string> GlibExecArgv(const std::string& path, std::string* name = nullptr) {
        std::vector<std::string> argv;
        GKeyFile* file = g_key_file_new();
        GError* error = nullptr;
        // The checks here are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error))
            << (error ? error->message : "");
        gchar* type = g_key_file_get_string(file, "Desktop Entry", "Type", nullptr);
        EXPECT_STREQ(type, "Application");
        g_free(type);
        if (name) {
            // A missing Name gives null, which is turned into an empty string before it reaches
            // the std::string.
            gchar* n = g_key_file_get_string(file, "Desktop Entry", "Name", nullptr);
            *name = n ? n : "";
            g_free(n);
        }
        // Two layers of escaping are undone in turn: this call resolves the key file escapes, and
        // g_shell_parse_argv then resolves the quoting.
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
        EXPECT_NE(exec, nullptr);
        gint argc = 0;
        gchar** parsed = nullptr;
        // With no Exec, or one that cannot be split, argv stays empty and the caller's comparison
        // fails.
        if (exec && g_shell_parse_argv(exec, &argc, &parsed, &error)) {
            for (gint i = 0; i < argc; ++i) {
                argv.push_back(parsed[i]);
            }
            // The arguments were copied into std::string above, so GLib's array can go now. It is
            // filled only when the split succeeds.
            g_strfreev(parsed);
        }
        g_free(exec);
        if (error) {
            g_error_free(error);
        }
        g_key_file_free(file);
        return argv;
    }
};

TEST_F(AutostartTest, RunValueBecomesAValidDesktopEntry) {
    const std::u16string value = u"\"C:\\Program Files\\Norvo网络\\NorvoLauncher.exe\" --auto";
    ASSERT_TRUE(SetRunValue(value, u"Norvo-Launcher"));
    std::string path = m_root + "/config/autostart/Norvo-Launcher.desktop";
    ASSERT_TRUE(std::filesystem::exists(path));
    std::string text = ReadBytes(path);
    // rfind with position 0 can match only at the very start, so the group header must be the
    // first thing in the file.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u) << text;
    EXPECT_NE(
        text.find("\nExec=\"" + m_c + "/Program Files/Norvo网络/NorvoLauncher.exe\" --auto\n"),
        std::string::npos)
        << text;
    std::string name;
    EXPECT_EQ(
        GlibExecArgv(path, &name),
        (std::vector<std::string>{m_c + "/Program Files/Norvo网络/NorvoLauncher.exe", "--auto"}));
    EXPECT_EQ(name, "Norvo-Launcher");

    std::u16string raw;
    ASSERT_TRUE(platform::GetAutostartValue(u"Norvo-Launcher", raw));
    // The full command comes back in its Windows form, character for character, including the
    // quotes.
    EXPECT_EQ(raw, value);
    // A quoted path followed by an argument gives the path without quotes.
    EXPECT_EQ(GetRunValue(u"Norvo-Launcher"), u"C:\\Program Files\\Norvo网络\\NorvoLauncher.exe");
}

TEST_F(AutostartTest, ExecQuotingOfAwkwardArguments) {
    // The first argument holds the characters that need a backslash inside Exec quotes. The
    // percent sign would start a field code, and the empty argument must not vanish.
    std::vector<std::string> argv = {m_c + "/dir with space/a$b`c\"d\\e.exe",
                                     "100%",
                                     "plain",
                                     "semi;colon",
                                     "",
                                     "tab\there",
                                     "new\nline",
                                     " lead"};
    std::string exec = platform::DesktopExecFromArgv(argv);
    std::vector<std::string> back;
    ASSERT_TRUE(platform::ArgvFromDesktopExec(exec, back));
    EXPECT_EQ(back, argv);
    // GLib reads the same argv (its shell splitter does not know field codes: "%%" stays).
    std::string path = m_root + "/x.desktop";
    // exec goes into the file as it is, so it must already carry the key file escapes. A raw line
    // break from "new\nline" would end the Exec line early.
    WriteBytes(path, "[Desktop Entry]\nType=Application\nName=x\nExec=" + exec + "\n");
    std::vector<std::string> glib = GlibExecArgv(path);
    ASSERT_EQ(glib.size(), argv.size());
    EXPECT_EQ(glib[0], argv[0]);
    EXPECT_EQ(glib[1], "100%%");
    for (size_t i = 2; i < argv.size(); ++i) {
        EXPECT_EQ(glib[i], argv[i]) << i;
    }
    // Exact form for the common case.
    EXPECT_EQ(platform::DesktopExecFromArgv({"/a b/c.exe", "--auto"}), "\"/a b/c.exe\" --auto");
    // One backslash becomes four: quoting the argument doubles it to two, and the key file escape
    // doubles those again.
    EXPECT_EQ(platform::DesktopExecFromArgv({"/a\\b"}), "\"/a\\\\\\\\b\"");
}

TEST_F(AutostartTest, GetRunValueTable) {
    struct Case {
        std::u16string value;
        std::u16string expected;
    };
    // 3 + 260 + 4 = 267 UTF-16 units, which is 534 bytes.
    const std::u16string longPath = u"C:\\" + std::u16string(260, u'x') + u".exe";
    const Case cases[] = {
        {u"\"C:\\Norvo\\NorvoLauncher.exe\" --auto", u"C:\\Norvo\\NorvoLauncher.exe"},
        {u"C:\\Norvo\\NorvoLauncher.exe --auto", u"C:\\Norvo\\NorvoLauncher.exe"},
        {u"C:\\Norvo\\NorvoLauncher.exe", u"C:\\Norvo\\NorvoLauncher.exe"},
        {u"  \"C:\\Norvo\\NorvoLauncher.exe\"  ", u"C:\\Norvo\\NorvoLauncher.exe"},
        {u"\"\"C:\\a.exe\"\" -x", u"C:\\a.exe"},
        // Cut before the last space, even inside quotes.
        {u"\"C:\\Program Files\\a.exe\"", u"C:\\Program"},
        {u"\"C:\\Program Files\\a.exe\" -a -b", u"C:\\Program Files\\a.exe\" -a"},
        {longPath, u""},  // longer than the 512-byte buffer
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Every row reuses the name Case, so each write must replace the last. A failed write
        // stops the test, since the read would return the previous row's value.
        ASSERT_TRUE(SetRunValue(cases[i].value, u"Case")) << "row " << i;
        EXPECT_EQ(GetRunValue(u"Case"), cases[i].expected) << "row " << i;
    }
    // A missing entry and a value that is too long give the same empty result.
    EXPECT_EQ(GetRunValue(u"Missing"), u"");
}

TEST_F(AutostartTest, EntryWrittenBySomeoneElseIsReadFromExec) {
    std::filesystem::create_directories(m_root + "/config/autostart");
    // The CRLF line ends must not stick to the values, and the field code %U must not come back as
    // an argument.
    WriteBytes(m_root + "/config/autostart/Other.desktop",
               "[Desktop Entry]\r\nType=Application\r\nName=Other\r\nExec=\"" + m_d +
                   "/游戏/launcher.exe\" --auto %U\r\n");
    std::u16string raw;
    ASSERT_TRUE(platform::GetAutostartValue(u"Other", raw));
    // The host path under m_d is mapped back to D:\, and the quotes are gone because the command
    // is rebuilt from the parsed Exec.
    EXPECT_EQ(raw, u"D:\\游戏\\launcher.exe --auto");
    EXPECT_EQ(GetRunValue(u"Other"), u"D:\\游戏\\launcher.exe");
    EXPECT_TRUE(platform::DeleteAutostartValue(u"Other"));
    EXPECT_EQ(GetRunValue(u"Other"), u"");
}

}  // namespace
