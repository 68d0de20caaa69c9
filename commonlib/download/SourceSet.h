// CSourceSet: the sources of one download task and what becomes of them. A task starts with
// the domain source (the URL's host) and up to two sources pinned to spare addresses; the
// fallback CDN source (the URL with its host replaced by the CDN host) joins once, when the
// sources have stayed slower than the CDN speed floor for more than 20 s or the last of them
// has been dropped. A source that fails for good, or that wrote kMaxHashStrikes blocks that
// failed their hashes, is dropped. Everything a source does worth knowing goes into the task
// log: a record line, and the bytes and working time per source.
//
// The set owns its peers. What they run on (the engine's scheduler and workers), the block
// check and the speed cap are handed to it; it reads the task's gap map, never changes it.
// Adding a source starts nothing: the task hands out the runs.
//
// Main thread only (checked at the entry points in debug builds).
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/download/DownloadRequest.h"
#include "commonlib/download/DownloadTaskLog.h"
#include "commonlib/download/GapMap.h"
#include "commonlib/download/RunPlanner.h"
#include "commonlib/download/peer/DownloadPeer.h"
#include "commonlib/thread/RefPtr.h"

class CBlockHashCheck;
class CHttpDownloadPeer;
class CSpeedCap;
struct DownloadMachinery;

class CSourceSet {
public:
    // Blocks failing their hashes that a source may have written before it is dropped.
    static constexpr int32_t kMaxHashStrikes = 2;
    // The domain source and the address sources together.
    static constexpr int32_t kMaxSources = 3;
    // The sources stay slow this long before the fallback CDN joins.
    static constexpr uint32_t kSlowForMs = 20000;

    CSourceSet(const DownloadRequest& request, std::u16string dataPath,
               DownloadMachinery* machinery, const GapMap& gaps, CRefPtr<CDownloadTaskLog> log);
    ~CSourceSet();
    CSourceSet(const CSourceSet&) = delete;
    CSourceSet& operator=(const CSourceSet&) = delete;

    // Before the first source: the task's block check and speed cap, shared by every source
    // (null: none). A capped download counts as slow for the fallback CDN only well below its
    // cap.
    void SetBlockCheck(std::shared_ptr<CBlockHashCheck> check) { m_blockCheck = std::move(check); }
    void SetSpeedCap(std::shared_ptr<CSpeedCap> cap) { m_speedCap = std::move(cap); }
    // A new run of the task (StartTask): no strikes, nothing left to others, and the sources
    // not slow before now.
    void Restart(uint32_t now);
    // From a resumed state: the bytes non-HTTP sources brought, and whether the fallback CDN
    // joined in an earlier run.
    void Resume(int64_t p2pBytes, bool wasCdn) {
        m_p2pBytes = p2pBytes;
        m_isCdn = wasCdn;
    }

    // The domain source and up to kMaxSources - 1 address sources on spare addresses chosen
    // at random, all in before any starts, so the first runs are shared among them.
    void CreateInitial();
    // Adds a peer that is not in the set yet.
    void Add(std::unique_ptr<CDownloadPeer> peer);
    // Stops the peer and deletes it.
    void Remove(CDownloadPeer* peer);
    // Stops and deletes every peer.
    void Clear();

    // Drops a source that failed for good (et, ec; cause, when given, ends its record line),
    // with its working time; the fallback CDN joins when it was the last. True when it did.
    bool Drop(CDownloadPeer* peer, int32_t et, int32_t ec, const std::u16string& cause = {});
    // The one-second check of the sources' speed against the CDN floor; true when the
    // fallback CDN joined.
    bool CheckFallbackCdn(uint32_t now);

    // A block that failed its hash at start, written by writers (peer identities): each
    // source of ours that wrote it gets a strike, unless bytes of a previous run were in it.
    // The sources whose strike was their last.
    std::vector<int64_t> StrikeWriters(int64_t start, const std::vector<int64_t>& writers);
    // The block at start is good again, or its failure is no source's fault.
    void ForgetBadBlock(int64_t start) { m_badWriters.erase(start); }
    // Every byte is fetched again: no block is left to others any more.
    void ForgetBadBlocks() { m_badWriters.clear(); }
    // The blocks the peer should leave to another source: it wrote them when they failed
    // their hashes, and a source that did not is there.
    std::vector<Range> LeftToOthers(const CDownloadPeer& peer) const;

    // Bytes of a block a peer completed, counted for its source.
    void CountBytes(CDownloadPeer* peer, int64_t length);
    // Adds the time the source worked since its first start (or the last count) to it.
    void RecordTime(CDownloadPeer* peer);
    void RecordTimes();
    // Takes every source's speed sample; their averages summed.
    uint32_t TakeSpeedSamples(uint32_t now);
    // The HTTP sources' sampled averages summed.
    uint64_t HttpSpeed() const;

    // The records of a source's events.
    void OnResolved(CDownloadPeer* peer);
    void OnRedirected(const std::u16string& serverAddress, const std::u16string& location);
    void OnRetry(CDownloadPeer* peer, int32_t et, int32_t ec, int32_t times);
    void OnProxyBypassed(CDownloadPeer* peer, const std::u16string& proxy,
                         const std::u16string& cause);

    CDownloadPeer* Find(int64_t identity) const;
    const std::list<std::unique_ptr<CDownloadPeer>>& peers() const { return m_peers; }
    bool empty() const { return m_peers.empty(); }
    size_t HttpCount() const;
    // The facts the planner decides over (RunPlanner.h), in the peers' order.
    std::vector<SourceFacts> Facts(uint32_t now) const;
    // The peers' runs, as the gap map takes them.
    std::vector<RunInFlight> RunsInFlight() const;
    int64_t p2pBytes() const { return m_p2pBytes; }
    // The fallback CDN source has joined in this download, in this run or an earlier one.
    bool isCdn() const { return m_isCdn; }

private:
    std::unique_ptr<CHttpDownloadPeer> NewHttpPeer(const std::u16string& url, bool isAddressSource,
                                                   bool isCdn);
    void SwitchToFallbackCdn();
    // The speed below which the sources count as slow for the fallback CDN.
    int64_t SlowBelow() const;
    int64_t Completed() const { return m_gaps.Completed(RunsInFlight()); }

    const DownloadRequest& m_request;
    const std::u16string m_dataPath;
    DownloadMachinery* const m_machinery;
    const GapMap& m_gaps;
    const CRefPtr<CDownloadTaskLog> m_log;
    // The request's statistics record, the base of a failed fallback CDN source's report.
    ProtoValue m_stats;
    std::shared_ptr<CBlockHashCheck> m_blockCheck;
    std::shared_ptr<CSpeedCap> m_speedCap;
    std::list<std::unique_ptr<CDownloadPeer>> m_peers;
    uint32_t m_lastFastTick = 0;
    bool m_cdnUsed = false;
    bool m_isCdn = false;
    int64_t m_p2pBytes = 0;
    // Blocks failing their hashes a source wrote this run, by peer identity.
    std::map<int64_t, int32_t> m_hashStrikes;
    // Blocks reopened after failing their hashes, by start: the sources that wrote them.
    std::map<int64_t, std::vector<int64_t>> m_badWriters;
};

// "p2p:0 url:%s" with an HTTP peer's URL: how the task's log lines name a peer.
std::u16string PeerDescription(CDownloadPeer* peer);
