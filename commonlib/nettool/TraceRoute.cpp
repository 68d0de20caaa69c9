/*
 * Sends one echo per time-to-live value and waits for whoever answers it, either a router on the
 * way or the target itself. The address that answered goes into the report, and the trace is
 * complete when it equals the target. Each hop has its own sequence number, and a silent hop costs
 * its full time limit before the next one is tried.
 */
#include "commonlib/nettool/TraceRoute.h"

#include <algorithm>
#include <array>
#include <vector>

#include "commonlib/nettool/IcmpMessage.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/UrlUtils.h"
#include "platform/CurrentProcess.h"
#include "platform/IcmpSocket.h"
#include "platform/Resolver.h"
#include "platform/Time.h"

namespace {

constexpr int kMaxHops = 30;
constexpr uint32_t kHopTimeoutMs = 3000;
constexpr uint32_t kWaitStepMs = 100;
constexpr size_t kReplyCapacity = 1024;

enum class HopResult { Answered, TimedOut, Failed, Stopped };

// Waits for the answer to the echo with sequence sent at sentTick; on Answered *hop is the
// address that answered.
HopResult AwaitHop(platform::IcmpSocket& socket, uint16_t id, uint16_t sequence, uint32_t sentTick,
                   uint32_t* hop, const StopWait& stop) {
    std::array<uint8_t, kReplyCapacity> buffer{};
    while (true) {
        const uint32_t waited = platform::GetTickCount() - sentTick;
        // Asked before the time limit is checked, so a stop that comes with the deadline ends the
        // whole trace instead of counting as a silent hop.
        if (stop(0)) {
            return HopResult::Stopped;
        }
        if (waited >= kHopTimeoutMs) {
            return HopResult::TimedOut;
        }
        const uint32_t step = std::min(kWaitStepMs, kHopTimeoutMs - waited);
        const platform::SocketWait wait = socket.WaitReadable(static_cast<int>(step));
        if (wait == platform::SocketWait::Failed) {
            return HopResult::Failed;
        }
        // The wait result does not change inside this loop, so only the break or a return leaves
        // it. It empties the socket before waiting again.
        while (wait == platform::SocketWait::Readable) {
            size_t size = 0;
            // Every receive is given hop, unrelated packets included, so its value counts only
            // when the result is Answered.
            const platform::IcmpReceive received =
                socket.Receive(buffer.data(), buffer.size(), &size, hop);
            if (received == platform::IcmpReceive::Failed) {
                return HopResult::Failed;
            }
            if (received == platform::IcmpReceive::WouldBlock) {
                break;
            }
            std::span<const uint8_t> packet(buffer.data(), size);
            // Both kinds of answer end the wait; the caller recognises the target by its address,
            // not by the message type.
            if (ReadTraceReply(packet, id, sequence) != TraceReply::NotOurs) {
                return HopResult::Answered;
            }
        }
    }
}

}  // namespace

int TraceRoute(std::string& report, std::string_view host, const StopWait& stop) {
    report.clear();
    uint32_t target = 0;
    std::string targetText;
    if (IsIpText(AnsiToWide(host))) {
        targetText = std::string(host);
        report += FormatNarrow("通过最多 30 个跃点跟踪到 %s 的路由。", targetText);
        // The heading is already in the report when a text of digits and dots turns out not to be
        // an address.
        if (!platform::ParseIpv4(host, &target)) {
            return -1;
        }
    } else {
        std::vector<uint32_t> addresses;
        if (!platform::ResolveIpv4(host, &addresses)) {
            report += FormatNarrow("无法解析目标系统名称 %s 。", host);
            return -1;
        }
        target = addresses.front();
        targetText = platform::FormatIpv4(target);
        report += FormatNarrow("通过最多 30 个跃点跟踪到 %s [%s] 的路由。", host, targetText);
    }

    platform::IcmpSocket socket;
    if (!socket.Open()) {
        return -1;
    }
    const uint16_t id = static_cast<uint16_t>(platform::GetCurrentProcessId() & 0xFFFF);
    for (int ttl = 1; ttl <= kMaxHops; ++ttl) {
        // Sequences run from 0 to 29, so a late answer to hop 3, sequence 2, is not taken for hop
        // 4, sequence 3.
        const uint16_t sequence = static_cast<uint16_t>(ttl - 1);
        const std::vector<uint8_t> message = BuildTraceEcho(id, sequence);
        // Must come before the send, as it sets how many hops this echo may travel.
        if (!socket.SetTimeToLive(ttl)) {
            return -1;
        }
        const uint32_t sentTick = platform::GetTickCount();
        const platform::IcmpSend sent = socket.SendTo(message.data(), message.size(), target);
        // A failed send ends the trace without the closing line but still returns 0; only an
        // unreachable network adds a text.
        if (sent != platform::IcmpSend::Sent) {
            if (sent == platform::IcmpSend::NetworkUnreachable) {
                report += FormatNarrow("无法访问目标系统名称 %s 。", targetText);
            }
            return 0;
        }
        uint32_t hop = 0;
        switch (AwaitHop(socket, id, sequence, sentTick, &hop, stop)) {
            case HopResult::TimedOut:
                report += "超时。";
                // Goes on with the next time-to-live value, whereas the break under Answered
                // leaves only the switch.
                continue;
            case HopResult::Failed:
            case HopResult::Stopped:
                return -1;
            case HopResult::Answered:
                break;
        }
        const uint32_t tripMs = platform::GetTickCount() - sentTick;
        report +=
            FormatNarrow("TTL:%d,TripTime:%d,ip:%s。", ttl, tripMs, platform::FormatIpv4(hop));
        // Ends the loop early at the target; after 30 hops without it the same closing line is
        // written.
        if (hop == target) {
            break;
        }
    }
    report += "跟踪完成。";
    return 0;
}
