// The update's seeds: the kept package and an older one beside the program, and the chunk map
// the download copies their bytes by (PackageSeeds.h).
#include <algorithm>

#include "app/Updater/PackageSeeds.h"
#include "app/Updater/SpareDnsTable.h"
#include "app/Updater/Updater.h"
#include "commonlib/delta/ChunkMap.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"

void Updater::RequestChunkMap() {
    m_chunkMap.reset();
    m_seeds.clear();
    const std::u16string url = ChunkMapUrl(m_package);
    // Without block hashes nothing a seed gives could be checked.
    std::vector<std::u16string> seeds = m_blockHashes && !url.empty()
                                            ? FindPackageSeeds(GetExeDir(), m_package)
                                            : std::vector<std::u16string>();
    if (seeds.empty()) {
        Download(u".tmp");
        return;
    }
    m_seeds = std::move(seeds);
    const PackageDescription package = m_package;
    m_acceptedMap = std::make_shared<std::optional<ChunkList>>();
    m_mapCommand.SetBodyCheck(
        [package, accepted = m_acceptedMap](const std::string& body) {
            return CheckChunkMapFile(body, package, *accepted);
        },
        static_cast<int32_t>(kMaxChunkMapBytes));
    if (!m_mapCommand.Get(url, OnCommandReply<&Updater::m_mapBody, kChunkMapReply>, m_window, false,
                          u"", m_addresses.downloadIps())) {
        LOG(LOG_ERROR, u"chunk map not asked for: %s", url);
        m_seeds.clear();
        Download(u".tmp");
    }
}

void Updater::OnChunkMapReply(int32_t kind, int32_t code) {
    m_mapCommand.Stop();
    if (kind == 0 && m_acceptedMap && *m_acceptedMap) {
        // The body passed CheckChunkMapFile as it came, which parsed it.
        auto source = std::make_shared<ChunkMapSource>();
        source->map = std::move(**m_acceptedMap);
        m_chunkMap = std::move(source);
    }
    m_acceptedMap.reset();
    if (m_chunkMap) {
        LOG(LOG_INFO, u"chunk map: %zu seeds may give some of the package", m_seeds.size());
    } else {
        LOG(LOG_ERROR, u"chunk map not had (kind:%d code:%d): the download uses no seed", kind,
            code);
        m_seeds.clear();
    }
    m_mapBody.clear();
    Download(u".tmp");
}

bool Updater::DropKeptPackageForRoom() {
    if (!DropKeptPackage()) {
        return false;
    }
    const std::u16string kept = KeptPackagePath();
    m_seeds.erase(std::remove(m_seeds.begin(), m_seeds.end(), kept), m_seeds.end());
    LOG(LOG_INFO, u"the kept package is removed to make room");
    return true;
}
