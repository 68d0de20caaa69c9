// A trace route across a router: three network namespaces joined by veth pairs, a client,
// a router that forwards, and a target. The addresses exist only inside these namespaces,
// which have no link to the host's network, so nothing leaves the machine. The trace runs
// in the client namespace through kx_trace_helper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CurrentProcess.h"
#include "tests/support/FullMatch.h"
#include "tests/support/RunProcess.h"

namespace {

// True only when the command exits with 0. Its stderr text goes to the caller only on failure and
// only if a string was passed, so the destructor can leave the string out and ignore the outcome.
bool Run(const std::vector<std::string>& argv, std::string* error = nullptr) {
    const ProcessOutput output = RunAndCapture(argv, {}, 10000);
    if (output.exitCode != 0 && error) {
        *error = output.err;
    }
    return output.exitCode == 0;
}

class Namespaces {
public:
    Namespaces() {
        // Names made by "ip netns" are shared by the whole system, so the process id keeps two
        // test processes that run at once apart.
        const std::string tag = std::to_string(platform::GetCurrentProcessId());
        m_client = "kxc" + tag;
        m_router = "kxr" + tag;
        m_target = "kxt" + tag;
    }
    ~Namespaces() {
        // Runs even when Build stopped halfway. Deleting a namespace that was never added only
        // makes that one command fail, and deleting a real one takes the veth ends inside it
        // along.
        for (const std::string* name : {&m_client, &m_router, &m_target}) {
            Run({"/usr/sbin/ip", "netns", "del", *name});
        }
    }

    // Builds client 10.77.1.1 -- 10.77.1.2 router 10.77.2.1 -- 10.77.2.2 target.
    bool Build(std::string* error) {
        const std::string ip = "/usr/sbin/ip";
        // The order matters: a link command puts one end into each of two existing namespaces, and
        // a default route is accepted only once its gateway is reachable through an interface that
        // has an address and is up. Without forwarding, the router would drop the probes meant for
        // 10.77.2.2.
        const std::vector<std::vector<std::string>> steps = {
            {ip, "netns", "add", m_client},
            {ip, "netns", "add", m_router},
            {ip, "netns", "add", m_target},
            {ip, "-n", m_client, "link", "add", "c0", "type", "veth", "peer", "name", "r0", "netns",
             m_router},
            {ip, "-n", m_router, "link", "add", "r1", "type", "veth", "peer", "name", "t0", "netns",
             m_target},
            {ip, "-n", m_client, "addr", "add", "10.77.1.1/24", "dev", "c0"},
            {ip, "-n", m_router, "addr", "add", "10.77.1.2/24", "dev", "r0"},
            {ip, "-n", m_router, "addr", "add", "10.77.2.1/24", "dev", "r1"},
            {ip, "-n", m_target, "addr", "add", "10.77.2.2/24", "dev", "t0"},
            {ip, "-n", m_client, "link", "set", "c0", "up"},
            {ip, "-n", m_router, "link", "set", "r0", "up"},
            {ip, "-n", m_router, "link", "set", "r1", "up"},
            {ip, "-n", m_target, "link", "set", "t0", "up"},
            {ip, "-n", m_client, "link", "set", "lo", "up"},
            {ip, "-n", m_client, "route", "add", "default", "via", "10.77.1.2"},
            {ip, "-n", m_target, "route", "add", "default", "via", "10.77.2.1"},
            {ip, "netns", "exec", m_router, "/usr/sbin/sysctl", "-q", "-w",
             "net.ipv4.ip_forward=1"},
        };
        for (const auto& step : steps) {
            // The failure branch reads and rewrites the string, so the caller must pass a real
            // one. A failed first step reads like "netns add kxc123: " followed by the command's
            // stderr.
            if (!Run(step, error)) {
                *error = step[1] + " " + step[2] + " " + step[3] + ": " + *error;
                return false;
            }
        }
        return true;
    }

    const std::string& client() const { return m_client; }

private:
    std::string m_client, m_router, m_target;
};

}  // namespace

TEST(TraceRouteNamespaces, TwoHopsThroughARouter) {
    Namespaces namespaces;
    std::string error;
    // The skip leaves the test at once, and the destructor still removes whatever was built up to
    // the failed step.
    if (!namespaces.Build(&error)) {
        GTEST_SKIP() << "network namespaces are not available here (needs root and iproute2): "
                     << error;
    }
    const ProcessOutput output = RunAndCapture(
        {"/usr/sbin/ip", "netns", "exec", namespaces.client(), KX_TRACE_HELPER, "10.77.2.2"}, {},
        30000);
    ASSERT_EQ(output.exitCode, 0) << output.err;
    // The leading 0 is the trace's return value, which the helper prints before the report. Hop 1
    // is the router's address on the client's side, 10.77.1.2. Times vary from run to run, so any
    // digits match, while the escaped dots match only real dots.
    const std::string expected(
        "0\n通过最多 30 个跃点跟踪到 10\\.77\\.2\\.2 的路由。"
        "TTL:1,TripTime:\\d+,ip:10\\.77\\.1\\.2。"
        "TTL:2,TripTime:\\d+,ip:10\\.77\\.2\\.2。跟踪完成。");
    EXPECT_TRUE(FullMatch(output.out, expected)) << output.out;
}
