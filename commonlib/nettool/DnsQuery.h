// One DNS query over UDP straight to a chosen name server, without the system's resolver,
// and the lookup that asks a list of servers in turn. Used by the diagnostic thread's name
// lookup task and by the name resolution thread of API commands; each caller owns its
// CDnsQuerySocket and uses it on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commonlib/nettool/StopWait.h"
#include "platform/UdpSocket.h"

// How long one server has to answer, and the step of the wait.
constexpr uint32_t kDnsServerTimeoutMs = 1500;
constexpr uint32_t kDnsWaitStepMs = 100;

// The query socket of one lookup, opened once and used for every server asked.
class CDnsQuerySocket {
public:
    // Opens the UDP socket; the query identifier is the low 16 bits of the process id.
    bool Open();
    bool IsOpen() const { return m_socket.IsOpen(); }
    uint16_t QueryId() const { return m_id; }
    platform::UdpSocket& Socket() { return m_socket; }

private:
    platform::UdpSocket m_socket;
    uint16_t m_id = 0;
};

// "a.b.c.d" (port 53) or "a.b.c.d:port"; false for anything else.
bool ParseNameServer(std::string_view text, platform::Ipv4Endpoint* server);

// Sends the query for host to server and waits up to 1500 ms, in 100 ms steps, for an
// accepted reply (DnsMessage.h); unrelated and malformed datagrams are dropped and the wait
// goes on. True with the reply's A records and CNAME names and the milliseconds it took;
// false with elapsedMs 1501 when nothing acceptable came, when the query could not be sent
// or built, or when stop asked to end the wait.
bool DnsQuery(CDnsQuerySocket& socket, std::string_view host, const platform::Ipv4Endpoint& server,
              std::vector<std::string>& addresses, std::vector<std::string>& aliases,
              int32_t& elapsedMs, const StopWait& stop);

// Opens a socket and runs DnsQuery against each server of the ";"-separated list in order
// (empty entries skipped; entries that are not addresses logged and skipped) until one
// answers, or stop is requested. True with that answer's addresses.
bool LookUpHost(std::string_view host, std::string_view servers,
                std::vector<std::string>& addresses, const StopWait& stop);
