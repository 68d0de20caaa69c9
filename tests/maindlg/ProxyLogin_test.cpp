// A proxy that asks for a login the proxy URL lacks: the window asks the person for one, in a
// box of its own skin, and the install goes on through the proxy with what they typed.
#include <cstdlib>

#include "commonlib/http/ProxyEnvironment.h"
#include "commonlib/logger/FileLogger.h"
#include "commonlib/logger/LogCipher.h"
#include "commonlib/logger/LogRecordReader.h"
#include "tests/maindlg/MainDlgHarness.h"
#include "tests/support/FileBytes.h"
#include "tools/testserver/TestProxyServer.h"

namespace maindlg_test {
namespace {

// The environment names proxy for http:// and nothing else, for the life of the object.
class EnvironmentProxy {
public:
    explicit EnvironmentProxy(const std::string& proxy) {
        for (const char* name : kProxyVariables) {
            unsetenv(name);
        }
        setenv("http_proxy", proxy.c_str(), 1);
    }
    ~EnvironmentProxy() { unsetenv("http_proxy"); }
    EnvironmentProxy(const EnvironmentProxy&) = delete;
    EnvironmentProxy& operator=(const EnvironmentProxy&) = delete;
};

TEST_F(MainDlgTest, AProxyAskingForALoginGetsTheOneTypedInTheBoxAndNoLogHoldsIt) {
    const std::string password = "typed-Secret-7";
    TestProxyServer proxy({.login = "kx:" + password});
    ASSERT_TRUE(proxy.Start());
    const EnvironmentProxy environment(proxy.Url());
    ServeDemo();
    StartServices();
    ASSERT_TRUE(FileLogger::Instance().Open(u"C:\\proxy.kxelog"));
    CMainDlg& dlg = Create(Settings());
    BoxAnswer person(m_backend, [&](ui::CWindow& box) {
        m_backend.TypeText(box, u"edit_user", u"kx");
        m_backend.TypeText(box, u"edit_password", Utf8ToWide(password));
        m_backend.Click(box, u"btn_ok");
    });
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_install"));
    ASSERT_TRUE(RunUntilClosed());
    FileLogger::Instance().Close();

    EXPECT_EQ(kExitDone, m_exitCode);
    const std::string authority = "127.0.0.1:" + std::to_string(proxy.port());
    EXPECT_EQ(u"代理服务器 " + Utf8ToWide(authority) + u" 需要登录", person.text());
    EXPECT_EQ(u"code:3007 type:3", person.code());
    EXPECT_TRUE(person.cancelShown());
    bool refusedScript = false;
    bool passedPackage = false;
    for (const ProxiedRequest& request : proxy.Requests()) {
        refusedScript |= !request.authorized && request.target.ends_with("/nvminiinstall.txt");
        passedPackage |= request.authorized && request.target.ends_with("/nvinstaller.exe");
    }
    EXPECT_TRUE(refusedScript);
    EXPECT_TRUE(passedPackage);

    const std::string log = ReadFileBytes(C("proxy.kxelog"));
    const std::vector<std::u16string> lines =
        ReadLogRecords(std::vector<uint8_t>(log.begin(), log.end()), BuildLogKey()).lines;
    bool named = false;
    for (const std::u16string& line : lines) {
        named |= line.find(u"proxy " + Utf8ToWide(authority) + u": proxy login required (407)") !=
                 std::u16string::npos;
        EXPECT_EQ(std::u16string::npos, line.find(Utf8ToWide(password))) << WideToUtf8(line);
    }
    EXPECT_TRUE(named);
}

}  // namespace
}  // namespace maindlg_test
