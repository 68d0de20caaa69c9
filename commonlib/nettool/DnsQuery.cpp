/*
 * Resolves a host name by asking a list of name servers one after another over a single socket.
 * LookUpHost opens the socket and parses each entry, DnsQuery sends one query and waits in short
 * steps, and ReadReplies drains the socket through ParseDnsReply. The stop callback is polled
 * between waits and between servers. Output lists are replaced only when a reply is accepted.
 */
#include "commonlib/nettool/DnsQuery.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "commonlib/logger/Log.h"
#include "commonlib/nettool/DnsMessage.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/CurrentProcess.h"
#include "platform/Time.h"

namespace {

constexpr uint16_t kDnsPort = 53;
constexpr int32_t kFailedElapsedMs = 1501;

// Reads every pending datagram; true when one was an accepted answer.
bool ReadReplies(CDnsQuerySocket& socket, DnsAnswer& answer) {
    std::array<uint8_t, kDnsReplyCapacity> buffer{};
    while (true) {
        const int size = socket.Socket().ReceiveFrom(buffer.data(), buffer.size(), nullptr);
        // A negative size ends the draining. Unrelated or malformed datagrams do not; they are
        // skipped and the next one is read.
        if (size < 0) {
            return false;
        }
        std::span<const uint8_t> reply(buffer.data(), static_cast<size_t>(size));
        if (ParseDnsReply(reply, socket.QueryId(), answer) == DnsReplyStatus::Accepted) {
            return true;
        }
    }
}

}  // namespace

bool CDnsQuerySocket::Open() {
    // Must run before DnsQuery, which puts this identifier in the query and matches replies
    // against it. Process id 70000 gives 4464.
    m_id = static_cast<uint16_t>(platform::GetCurrentProcessId() & 0xFFFF);
    return m_socket.Open();
}

// Accepts an IPv4 address with an optional port. The port is written before the address is parsed,
// so the contents of server count only when the result is true.
bool ParseNameServer(std::string_view text, platform::Ipv4Endpoint* server) {
    server->port = kDnsPort;
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
        std::string_view portText = text.substr(colon + 1);
        unsigned port = 0;
        auto [end, error] =
            std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // The whole text after the colon must be a number from 1 to 65535: "5353" passes, while
        // "53x", "0" and an empty port are refused.
        if (error != std::errc() || end != portText.data() + portText.size() || port == 0 ||
            port > 65535) {
            return false;
        }
        server->port = static_cast<uint16_t>(port);
        text = text.substr(0, colon);
    }
    return platform::ParseIpv4(text, &server->address);
}

bool DnsQuery(CDnsQuerySocket& socket, std::string_view host, const platform::Ipv4Endpoint& server,
              std::vector<std::string>& addresses, std::vector<std::string>& aliases,
              int32_t& elapsedMs, const StopWait& stop) {
    // Set up front so that each failure return below reports this value; only an accepted reply
    // overwrites it.
    elapsedMs = kFailedElapsedMs;
    std::vector<uint8_t> query;
    if (!BuildDnsQuery(socket.QueryId(), host, query) ||
        !socket.Socket().SendTo(query.data(), query.size(), server)) {
        return false;
    }
    const uint32_t sent = platform::GetTickCount();
    while (true) {
        // Unsigned subtraction stays right when the tick counter wraps: sent 0xFFFFFFF0 and now
        // 0x10 give 32.
        const uint32_t waited = platform::GetTickCount() - sent;
        if (waited >= kDnsServerTimeoutMs || stop(0)) {
            return false;
        }
        // The last step is cut to the time left; waited is below the timeout here, so the
        // subtraction cannot wrap.
        const uint32_t step = std::min(kDnsWaitStepMs, kDnsServerTimeoutMs - waited);
        const platform::SocketWait wait = socket.Socket().WaitReadable(static_cast<int>(step));
        if (wait == platform::SocketWait::Failed) {
            return false;
        }
        DnsAnswer answer;
        // A readable socket without an accepted answer just goes round again, still measured
        // against the original send time.
        if (wait == platform::SocketWait::Readable && ReadReplies(socket, answer)) {
            addresses = std::move(answer.addresses);
            aliases = std::move(answer.aliases);
            elapsedMs = static_cast<int32_t>(platform::GetTickCount() - sent);
            return true;
        }
    }
}

bool LookUpHost(std::string_view host, std::string_view servers,
                std::vector<std::string>& addresses, const StopWait& stop) {
    // DnsQuery leaves the list alone on failure, so clearing here ensures that false comes with an
    // empty list.
    addresses.clear();
    CDnsQuerySocket socket;
    if (!socket.Open()) {
        LOG(LOG_ERROR, u"DnsQuery socket failed domain:%s", host);
        return false;
    }
    std::vector<std::string> list;
    SplitSemicolonNarrow(servers, list);
    for (const std::string& entry : list) {
        if (entry.empty()) {
            continue;
        }
        platform::Ipv4Endpoint server;
        if (!ParseNameServer(entry, &server)) {
            LOG(LOG_WARN, u"DnsQuery bad server:%s", entry);
            continue;
        }
        std::vector<std::string> aliases;
        int32_t elapsedMs = 0;
        // The first accepted reply ends the search. It may hold only aliases, so true does not
        // promise an address.
        if (DnsQuery(socket, host, server, addresses, aliases, elapsedMs, stop)) {
            return true;
        }
        // DnsQuery returns false for a stop as well as for a timeout, so the callback is asked
        // again before the next server is tried.
        if (stop(0)) {
            break;
        }
    }
    return false;
}
