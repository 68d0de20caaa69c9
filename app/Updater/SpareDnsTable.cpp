/*
 * Fills the address table from the build data and lets a probe answer, matched as text against the
 * sentinel addresses, replace the download list.
 */
#include "app/Updater/SpareDnsTable.h"

#include <cassert>
#include <list>

#include "BuildSettings.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"

SpareDnsTable::SpareDnsTable()
    : m_nameServers(kx::build::Addresses::NameServersW),
      m_probeHost(kx::build::Addresses::ProbeHostW),
      m_downloadIps(kx::build::Addresses::DownloadIpsW),
      m_apiIps(kx::build::Addresses::ApiIpsW) {
    assert(IsOnMainThread());
    // If a key occurs twice, emplace keeps the first entry.
    for (const kx::build::Entry& entry : kx::build::Sentinels::kEntries) {
        m_sentinelLists.emplace(Utf8ToWide(entry.key), Utf8ToWide(entry.value));
    }
}

SpareDnsTable& SpareDnsTable::Instance() {
    static SpareDnsTable table;
    return table;
}

bool SpareDnsTable::ApplyProbeAnswer(std::u16string_view ipList) {
    assert(IsOnMainThread());
    std::list<std::u16string> addresses;
    SplitSemicolonList(ipList, addresses);
    // Two addresses change nothing, even if both are sentinels.
    if (addresses.size() != 1) {
        return false;
    }
    auto found = m_sentinelLists.find(addresses.front());
    if (found == m_sentinelLists.end()) {
        return false;
    }
    // Copies the list, so the map stays whole and a later answer can switch again.
    m_downloadIps = found->second;
    return true;
}
