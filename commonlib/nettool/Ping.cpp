/*
 * Resolves the host once, then sends four echoes in turn over one raw socket and adds a line to
 * the report for each. An echo is matched by process-based identifier and sequence number, and its
 * round trip is computed from the send time carried in the reply. The waits are cut into short
 * steps so that a stop is noticed between them.
 */
#include "commonlib/nettool/Ping.h"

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

constexpr int kEchoCount = 4;
constexpr uint32_t kEchoTimeoutMs = 2000;
constexpr uint32_t kWaitStepMs = 100;
constexpr uint32_t kPauseMs = 500;
constexpr size_t kReplyCapacity = 256;

// The raw socket and sequence counter of one probe. When the socket could not be opened
// (or the address is unknown) every echo fails at once.
struct Pinger {
    platform::IcmpSocket socket;
    // Keeps the low 16 bits, the width of the ICMP identifier: process 70000 gives 4464.
    uint16_t id = static_cast<uint16_t>(platform::GetCurrentProcessId() & 0xFFFF);
    uint16_t sequence = 0;
    bool ready = false;
};

// Reads the pending packets; true with the round trip when one is the reply to sequence.
bool ReadReply(Pinger& pinger, uint16_t sequence, int32_t* roundTripMs) {
    std::array<uint8_t, kReplyCapacity> buffer{};
    size_t size = 0;
    uint32_t from = 0;
    // Reads until nothing more is delivered, since the raw socket may hold packets that are not
    // ours ahead of the reply.
    while (pinger.socket.Receive(buffer.data(), buffer.size(), &size, &from) ==
           platform::IcmpReceive::Received) {
        uint32_t sendTime = 0;
        if (ReadPingReply(std::span<const uint8_t>(buffer.data(), size), pinger.id, sequence,
                          &sendTime)) {
            *roundTripMs = static_cast<int32_t>(platform::GetTickCount() - sendTime);
            return true;
        }
    }
    return false;
}

bool Echo(Pinger& pinger, uint32_t address, int32_t* roundTripMs, const StopWait& stop) {
    // A new number for each echo, starting at 1, keeps a late reply to an earlier echo from being
    // taken for this one.
    const uint16_t sequence = ++pinger.sequence;
    if (!pinger.ready) {
        return false;
    }
    const uint32_t sent = platform::GetTickCount();
    const std::vector<uint8_t> message = BuildPingEcho(pinger.id, sequence, sent);
    if (pinger.socket.SendTo(message.data(), message.size(), address) != platform::IcmpSend::Sent) {
        return false;
    }
    while (true) {
        // Unsigned subtraction stays right when the tick count wraps: sent at 0xFFFFFFF0 and read
        // at 0x10, it gives 32.
        const uint32_t waited = platform::GetTickCount() - sent;
        if (waited >= kEchoTimeoutMs || stop(0)) {
            return false;
        }
        // The last step is shortened to end at the limit: after 1950 ms only 50 ms are waited.
        const uint32_t step = std::min(kWaitStepMs, kEchoTimeoutMs - waited);
        const platform::SocketWait wait = pinger.socket.WaitReadable(static_cast<int>(step));
        if (wait == platform::SocketWait::Failed) {
            return false;
        }
        // A readable socket without our reply does not end the wait; the loop goes on with the
        // time that is left.
        if (wait == platform::SocketWait::Readable && ReadReply(pinger, sequence, roundTripMs)) {
            return true;
        }
    }
}

}  // namespace

void PingHost(std::string_view host, std::string& report, const StopWait& stop) {
    report.clear();
    Pinger pinger;
    pinger.ready = pinger.socket.Open();

    uint32_t address = 0;
    std::string addressText;
    if (IsIpText(AnsiToWide(host))) {
        addressText = std::string(host);
        // The parse stands first so that it runs even when the socket failed to open. A text it
        // refuses makes all echoes fail, which the report shows as time-outs.
        pinger.ready = platform::ParseIpv4(host, &address) && pinger.ready;
        report += FormatNarrow("正在ping %s 具有32字节的数据。", host);
    } else {
        std::vector<uint32_t> addresses;
        if (!platform::ResolveIpv4(host, &addresses)) {
            report += FormatNarrow("Ping 请求找不到主机 %s。", host);
            return;
        }
        address = addresses.front();
        addressText = platform::FormatIpv4(address);
        report += FormatNarrow("正在ping %s [%s] 具有32字节的数据。", host, addressText);
    }

    for (int i = 0; i < kEchoCount; ++i) {
        int32_t roundTripMs = 0;
        if (Echo(pinger, address, &roundTripMs, stop)) {
            report += FormatNarrow("来自 %s 的回复：时间%d TTL。", addressText, roundTripMs);
        } else {
            report += "超时。";
        }
        // The pause follows the last echo too, and a stop during it leaves the report as written
        // so far.
        if (stop(kPauseMs)) {
            return;
        }
    }
}
