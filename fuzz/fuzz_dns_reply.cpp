// The name lookup probe's reply reader: any datagram, read against the identifier in its
// first two bytes (so accepted replies are reachable), and an accepted answer's texts
// must be well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "commonlib/nettool/DnsMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> reply(data, size);
    const uint16_t id = size >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : 0;
    DnsAnswer answer;
    const DnsReplyStatus status = ParseDnsReply(reply, id, answer);
    if (status != DnsReplyStatus::Accepted &&
        (!answer.addresses.empty() || !answer.aliases.empty())) {
        std::abort();
    }
    for (const auto& alias : answer.aliases) {
        if (alias.size() > 255) {
            std::abort();
        }
    }
    for (const auto& address : answer.addresses) {
        if (address.size() < 7 || address.size() > 15) {
            std::abort();
        }
    }
    return 0;
}
