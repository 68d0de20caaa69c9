// The built-in addresses of the spare lookup and the fall-back address lists handed to
// downloads and to the update script request. Read-only after start-up except downloadIps,
// which the spare lookup's answer may switch. Main thread only, so no lock.
#pragma once

#include <map>
#include <string>
#include <string_view>

class SpareDnsTable {
public:
    // Built from the build data; tests make their own.
    SpareDnsTable();
    // The process's table, built on first use.
    static SpareDnsTable& Instance();

    const std::u16string& nameServers() const { return m_nameServers; }
    const std::u16string& probeHost() const { return m_probeHost; }
    const std::u16string& downloadIps() const { return m_downloadIps; }
    const std::u16string& apiIps() const { return m_apiIps; }
    const std::map<std::u16string, std::u16string>& sentinelLists() const {
        return m_sentinelLists;
    }

    // Only an answer of exactly one sentinel address switches downloadIps to its list;
    // returns whether it did.
    bool ApplyProbeAnswer(std::u16string_view ipList);

private:
    std::u16string m_nameServers;
    std::u16string m_probeHost;
    std::u16string m_downloadIps;
    std::u16string m_apiIps;
    std::map<std::u16string, std::u16string> m_sentinelLists;
};
