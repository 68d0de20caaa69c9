// What the proxy tests share: the desktop they run in, its proxy settings, the proxy variables
// of the environment, and a private session bus for the PAC helper.
//
// GIO picks its proxy resolver once per process, at the first lookup, from the desktop the
// process runs in; the settings backend is chosen as early. So every process of these tests is
// GNOME's, with its settings in memory (GSettings' memory backend: no file, no file monitor
// thread) and a temporary XDG_CONFIG_HOME, from before the first test on (ProxyDesktop, a global
// test environment).
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "commonlib/http/ProxyEnvironment.h"
#include "commonlib/http/ProxyRoutes.h"
#include "tests/support/TempDir.h"

namespace proxytest {

class ProxyDesktop : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", m_config.path().c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
        for (const char* name : kProxyVariables) {
            unsetenv(name);
        }
    }
    void TearDown() override {
        GTestDBus* bus = SessionBus();
        if (!bus) {
            return;
        }
        // The bus goes away under the connection to it: that must not end the process.
        if (GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(connection, FALSE);
            g_object_unref(connection);
        }
        // Stopped, and kept: letting it go would wait for the last reference to the connection,
        // which the desktop's resolver holds for the life of the process.
        g_test_dbus_stop(bus);
    }

    // A session bus of this process's own, whose services are the system's (the PAC helper of
    // glib-networking among them); false, with the reason, when this machine cannot run one.
    static bool StartSessionBus(std::string& whyNot) {
        GTestDBus*& bus = SessionBus();
        if (bus) {
            return true;
        }
        for (const char* program : {"dbus-daemon", "/usr/libexec/glib-pacrunner"}) {
            gchar* found = g_find_program_in_path(program);
            if (!found) {
                whyNot = std::string(program) + " is not installed (scripts/setup installs it)";
                return false;
            }
            g_free(found);
        }
        bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_add_service_dir(bus, "/usr/share/dbus-1/services");
        g_test_dbus_up(bus);
        return true;
    }

private:
    // The process's bus, kept to its end (see TearDown).
    static GTestDBus*& SessionBus() {
        static GTestDBus* bus = nullptr;
        return bus;
    }

    TempDir m_config;
};

// Registered before main, so its SetUp comes before the first test.
inline ::testing::Environment* const g_proxyDesktop =
    ::testing::AddGlobalTestEnvironment(new ProxyDesktop);

// The desktop's proxy settings (org.gnome.system.proxy): mode "none", "manual" or "auto"; the
// proxy for http and https (host, port, an optional "user:password"), the PAC script's URL. No
// host is left out of the proxy: the tests' hosts are all on loopback. The answers the engine
// kept are dropped, so the next request asks again.
struct DesktopProxy {
    std::string mode = "none";
    std::string host;
    int port = 0;
    std::string login;
    std::string pacUrl;

    void Apply() const {
        GSettings* proxy = g_settings_new("org.gnome.system.proxy");
        g_settings_set_string(proxy, "mode", mode.c_str());
        g_settings_set_string(proxy, "autoconfig-url", pacUrl.c_str());
        const gchar* const none[] = {nullptr};
        g_settings_set_strv(proxy, "ignore-hosts", none);
        for (const char* child : {"http", "https"}) {
            GSettings* scheme = g_settings_get_child(proxy, child);
            g_settings_set_string(scheme, "host", host.c_str());
            g_settings_set_int(scheme, "port", port);
            g_object_unref(scheme);
        }
        GSettings* http = g_settings_get_child(proxy, "http");
        const size_t colon = login.find(':');
        g_settings_set_boolean(http, "use-authentication", !login.empty());
        g_settings_set_string(http, "authentication-user", login.substr(0, colon).c_str());
        g_settings_set_string(http, "authentication-password",
                              colon == std::string::npos ? "" : login.c_str() + colon + 1);
        g_object_unref(http);
        g_settings_sync();
        g_object_unref(proxy);
        ProxyRoutes().Forget();
    }
};

// Sets proxy variables for one scope; every proxy variable is unset again at its end, and the
// answers the engine kept are dropped at both ends.
class ProxyVariables {
public:
    explicit ProxyVariables(const std::vector<std::pair<std::string, std::string>>& variables) {
        for (const auto& [name, value] : variables) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        ProxyRoutes().Forget();
    }
    ~ProxyVariables() {
        for (const char* name : kProxyVariables) {
            unsetenv(name);
        }
        ProxyRoutes().Forget();
    }
    ProxyVariables(const ProxyVariables&) = delete;
    ProxyVariables& operator=(const ProxyVariables&) = delete;
};

}  // namespace proxytest
