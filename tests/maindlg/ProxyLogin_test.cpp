// A proxy that asks for a login the proxy URL lacks: the window asks the person for one, in a
// box of its own skin, and the install goes on through the proxy with what they typed.
#include <algorithm>
#include <cstdlib>
#include <optional>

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

// A proxy on loopback that asks for Basic kx:<password>, named by the environment without a
// login, and the demo served behind it.
class ProxyLoginTest : public MainDlgTest {
protected:
    void SetUp() override {
        MainDlgTest::SetUp();
        ASSERT_TRUE(m_proxy.Start());
        m_environment.emplace(m_proxy.Url());
        ServeDemo();
        StartServices();
    }

    std::string Authority() const { return "127.0.0.1:" + std::to_string(m_proxy.port()); }
    void TypeLogin(ui::CWindow& box) {
        EXPECT_TRUE(m_backend.TypeText(box, u"edit_user", u"kx"));
        EXPECT_TRUE(m_backend.TypeText(box, u"edit_password", Utf8ToWide(m_password)));
    }
    // The script requests the proxy refused for want of a login, and whether the package
    // passed with one.
    size_t RefusedScripts() const {
        return std::ranges::count_if(m_proxy.Requests(), [](const ProxiedRequest& request) {
            return !request.authorized && request.target.ends_with("/nvminiinstall.txt");
        });
    }
    bool PassedPackage() const {
        return std::ranges::any_of(m_proxy.Requests(), [](const ProxiedRequest& request) {
            return request.authorized && request.target.ends_with("/nvinstaller.exe");
        });
    }

    const std::string m_password = "typed-Secret-7";
    TestProxyServer m_proxy{{.login = "kx:" + m_password}};
    std::optional<EnvironmentProxy> m_environment;
};

TEST_F(ProxyLoginTest, AProxyAskingForALoginGetsTheOneTypedInTheBoxAndNoLogHoldsIt) {
    ASSERT_TRUE(FileLogger::Instance().Open(u"C:\\proxy.kxelog"));
    CMainDlg& dlg = Create(Settings());
    BoxAnswer person(m_backend, [&](ui::CWindow& box) {
        TypeLogin(box);
        m_backend.Click(box, u"btn_ok");
    });
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_install"));
    ASSERT_TRUE(RunUntilClosed());
    FileLogger::Instance().Close();

    EXPECT_EQ(kExitDone, m_exitCode);
    EXPECT_EQ(u"代理服务器 " + Utf8ToWide(Authority()) + u" 需要登录", person.text());
    EXPECT_EQ(u"code:3007 type:3", person.code());
    EXPECT_TRUE(person.cancelShown());
    EXPECT_GE(RefusedScripts(), 1u);
    EXPECT_TRUE(PassedPackage());

    const std::string log = ReadFileBytes(C("proxy.kxelog"));
    const std::vector<std::u16string> lines =
        ReadLogRecords(std::vector<uint8_t>(log.begin(), log.end()), BuildLogKey()).lines;
    bool named = false;
    for (const std::u16string& line : lines) {
        named |= line.find(u"proxy " + Utf8ToWide(Authority()) + u": proxy login required (407)") !=
                 std::u16string::npos;
        EXPECT_EQ(std::u16string::npos, line.find(Utf8ToWide(m_password))) << WideToUtf8(line);
    }
    EXPECT_TRUE(named);
}

TEST_F(ProxyLoginTest, ACancelledLoginLeavesTheRetryBoxAndReturnInThePasswordSendsTheNextLogin) {
    CMainDlg& dlg = Create(Settings());
    std::u16string connectionText;
    std::u16string connectionOk;
    const std::vector<BoxAnswer::Action> answers = {
        // Typed, then cancelled: the login is not kept.
        [&](ui::CWindow& box) {
            TypeLogin(box);
            m_backend.Click(box, u"btn_cancel");
        },
        // The connection box follows, and its retry is taken.
        [&](ui::CWindow& box) {
            connectionText = m_backend.GetText(box, u"lb_text");
            connectionOk = m_backend.GetText(box, u"btn_ok");
            m_backend.Click(box, u"btn_ok");
        },
        // The proxy asks again; Return in the password field sends the login.
        [&](ui::CWindow& box) {
            TypeLogin(box);
            EXPECT_TRUE(m_backend.PressReturn(box, u"edit_password"));
        },
    };
    BoxAnswer person(m_backend, answers);
    ASSERT_TRUE(m_backend.Click(dlg.window(), u"btn_install"));
    ASSERT_TRUE(RunUntilClosed());

    EXPECT_EQ(kExitDone, m_exitCode);
    EXPECT_TRUE(person.answered());
    EXPECT_TRUE(connectionText.starts_with(u"连接超时，请检查网络是否正常"))
        << WideToUtf8(connectionText);
    EXPECT_EQ(u"重试", connectionOk);
    EXPECT_EQ(u"代理服务器 " + Utf8ToWide(Authority()) + u" 需要登录", person.text());
    // The first try and the retry both went without a login.
    EXPECT_GE(RefusedScripts(), 2u);
    EXPECT_TRUE(PassedPackage());
}

}  // namespace
}  // namespace maindlg_test
