/*
 * Owns the peers a download task fetches from, from their creation to their removal, and keeps the
 * task's log of what they did. The task starts with the request's own host and some spare
 * addresses; a fallback CDN joins at most once, either when the HTTP sources stay slow too long or
 * when the last source is dropped. Blocks that failed their hash check are remembered with their
 * writers, which strikes out repeat offenders and steers the writers away from those blocks. For
 * the run planner, the state of the peers is copied into plain facts keyed by identity, so
 * decisions hold no peer pointers. Nearly all entry points that change the set assert the main
 * thread.
 */
#include "commonlib/download/SourceSet.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <ctime>

#include "commonlib/download/BlockHashCheck.h"
#include "commonlib/download/SpeedCap.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"
#include "commonlib/http/EngineClock.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "commonlib/util/SizeTimeTexts.h"
#include "commonlib/util/UrlUtils.h"

std::u16string PeerDescription(CDownloadPeer* peer) {
    auto* http = dynamic_cast<CHttpDownloadPeer*>(peer);
    return FormatWide(u"p2p:0 url:%s", http ? http->GetUrl() : std::u16string());
}

CSourceSet::CSourceSet(const DownloadRequest& request, std::u16string dataPath,
                       DownloadMachinery* machinery, const GapMap& gaps,
                       CRefPtr<CDownloadTaskLog> log)
    : m_request(request),
      m_dataPath(std::move(dataPath)),
      m_machinery(machinery),
      m_gaps(gaps),
      m_log(std::move(log)) {
    // Parsed once here; NewHttpPeer hands the result to each HTTP peer it makes.
    if (!m_request.statsJson.empty()) {
        JsonTextToProtoValue(Utf8ToWide(m_request.statsJson), m_stats);
    }
}

// Clear asserts the main thread, so the set has to be destroyed there too.
CSourceSet::~CSourceSet() {
    Clear();
}

// The peers and m_cdnUsed stay as they are: a restart gives no second switch to the fallback CDN.
// Setting m_lastFastTick to now gives the sources the full kSlowForMs again before they count as
// slow.
void CSourceSet::Restart(uint32_t now) {
    assert(IsOnMainThread());
    m_hashStrikes.clear();
    m_badWriters.clear();
    m_lastFastTick = now;
}

std::unique_ptr<CHttpDownloadPeer> CSourceSet::NewHttpPeer(const std::u16string& url,
                                                           bool isAddressSource, bool isCdn) {
    CHttpDownloadPeer::Setup setup;
    setup.url = url;
    setup.dataPath = m_dataPath;
    setup.taskKey = m_request.hash;
    setup.fileSize = m_request.size;
    setup.isAddressSource = isAddressSource;
    setup.isCdn = isCdn;
    setup.stats = m_stats;
    setup.machinery = m_machinery;
    // The block check and the speed cap are handed over as they stand at this call; one set later
    // does not reach an existing peer through its Setup.
    setup.blockCheck = m_blockCheck;
    setup.speedCap = m_speedCap;
    setup.follower = m_request.follower;
    return std::make_unique<CHttpDownloadPeer>(std::move(setup));
}

void CSourceSet::CreateInitial() {
    assert(IsOnMainThread());
    m_peers.push_back(NewHttpPeer(m_request.url, false, false));
    m_log->AddTaskRecord(u"选取源", FormatWide(u"选取域名源：%s", GetUrlHost(m_request.url)));
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::vector<std::u16string> spare = m_request.spareIps;
    int32_t count = 0;
    // The limit is tested only after a peer was added, so without the kMaxSources > 1 test a limit
    // of 1 would still get one address source.
    while (kMaxSources > 1 && !spare.empty()) {
        // Drawn without replacement: the chosen entry is erased below, so the same entry is not
        // drawn twice and the modulus shrinks with the list. The loop condition keeps it above
        // zero.
        const size_t n = static_cast<size_t>(std::rand()) % spare.size();
        std::unique_ptr<CHttpDownloadPeer> peer = NewHttpPeer(m_request.url, true, false);
        peer->SetConnectIp(spare[n], GetUrlPort(m_request.url));
        m_log->AddTaskRecord(u"选取源", FormatWide(u"选取IP源：%s", spare[n]));
        LOG(LOG_INFO, u"添加ip peer url:%s ip:%s", m_request.url, spare[n]);
        m_peers.push_back(std::move(peer));
        spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(n));
        if (++count >= kMaxSources - 1) {
            break;
        }
    }
}

// A peer whose identity is already in the set is destroyed on return, so the caller must not keep
// a raw pointer to it without checking Find.
void CSourceSet::Add(std::unique_ptr<CDownloadPeer> peer) {
    assert(IsOnMainThread());
    if (!Find(peer->Identity())) {
        m_peers.push_back(std::move(peer));
    }
}

// Stops the peer while it is still owned, then destroys it: the caller's pointer is dangling
// afterwards, and a loop over m_peers must not call this for its current element.
void CSourceSet::Remove(CDownloadPeer* peer) {
    assert(IsOnMainThread());
    peer->Stop();
    m_peers.remove_if([peer](const auto& p) { return p.get() == peer; });
}

void CSourceSet::Clear() {
    assert(IsOnMainThread());
    // Every peer is stopped before the first one is destroyed.
    for (const auto& peer : m_peers) {
        peer->Stop();
    }
    m_peers.clear();
}

// With a minimum of 100000 bytes a second, a cap of 120000 lowers the threshold to 60000, while a
// cap of 300000 leaves it at 100000. Without this, a cap below the minimum would itself bring on
// the switch to the CDN.
int64_t CSourceSet::SlowBelow() const {
    // Capped sources are as fast as they may be at about the cap; they fall short of it by
    // what the sampling misses, never by half.
    return m_speedCap ? std::min(m_request.cdnMinSpeed, m_speedCap->bytesPerSecond() / 2)
                      : m_request.cdnMinSpeed;
}

// Tests neither m_cdnUsed nor an empty cdnHost; both callers do so first. Sources still in the set
// stay, and the CDN joins them.
void CSourceSet::SwitchToFallbackCdn() {
    m_cdnUsed = true;
    m_isCdn = true;
    const std::u16string cdnUrl =
        ReplaceAllWide(m_request.url, GetUrlHost(m_request.url), m_request.cdnHost);
    m_peers.push_back(NewHttpPeer(cdnUrl, false, true));
}

bool CSourceSet::CheckFallbackCdn(uint32_t now) {
    assert(IsOnMainThread());
    if (m_cdnUsed || m_request.cdnHost.empty()) {
        return false;
    }
    const uint64_t httpSpeed = HttpSpeed();
    const int64_t slowBelow = SlowBelow();
    // A speed equal to the threshold counts as slow. With a threshold of 0 only a complete
    // standstill is slow; with a negative one nothing is.
    if (static_cast<int64_t>(httpSpeed) > slowBelow) {
        m_lastFastTick = now;
    }
    // The difference is taken as signed so that it survives the wrap of the 32-bit tick: from
    // 0xFFFFFF00 to 0x00000100 is 512 ms.
    if (static_cast<int32_t>(now - m_lastFastTick) <= static_cast<int32_t>(kSlowForMs)) {
        return false;
    }
    const int64_t completed = Completed();
    SwitchToFallbackCdn();
    const std::u16string record =
        FormatWide(u"任务进度%d%%,已下载%s,下载速度为%s/秒低于阈值%s/秒，切换为第三方cdn下载源：%s",
                   PercentOf(completed, m_request.size), FormatSize(completed, true),
                   FormatSize(httpSpeed, true),
                   FormatSize(static_cast<uint64_t>(std::max<int64_t>(0, slowBelow)), true),
                   m_request.cdnHost);
    m_log->AddTaskRecord(u"选取源", record);
    LOG(LOG_INFO, u"%s", record);
    return true;
}

// Returns true only when this was the last source and the CDN took its place. Any peer left, even
// a P2P one, prevents that, and so does a CDN used before: when the CDN itself fails there is no
// further fallback.
bool CSourceSet::Drop(CDownloadPeer* peer, int32_t et, int32_t ec, const std::u16string& cause) {
    assert(IsOnMainThread());
    if (!peer->IsP2P()) {
        m_log->AddTaskRecord(
            u"源失败", FormatWide(u"源：%s失败,et:%d,ec:%d%s%s", peer->GetServerAddress(), et, ec,
                                  cause.empty() ? u"" : u",", cause));
    }
    // Must come before Remove, which destroys the peer whose address and start tick are read here.
    RecordTime(peer);
    Remove(peer);
    if (m_cdnUsed || m_request.cdnHost.empty() || !m_peers.empty()) {
        return false;
    }
    const int64_t completed = Completed();
    SwitchToFallbackCdn();
    const std::u16string record = FormatWide(
        u"%d%%,已下载%s,下载源全部失败，切换为第三方cdn下载源：%s",
        PercentOf(completed, m_request.size), FormatSize(completed, true), m_request.cdnHost);
    m_log->AddTaskRecord(u"选取源", record);
    LOG(LOG_INFO, u"%s", record);
    return true;
}

std::vector<int64_t> CSourceSet::StrikeWriters(int64_t start, const std::vector<int64_t>& writers) {
    // Recorded even when no one is struck below, so LeftToOthers can still give the block to
    // another source. A repeated failure of the same block replaces its earlier writers.
    m_badWriters[start] = writers;
    std::vector<int64_t> struckOut;
    // Bytes of a previous run in the block: the damage may be older than any source here.
    if (std::find(writers.begin(), writers.end(), CBlockHashCheck::kResumedBytes) !=
        writers.end()) {
        return struckOut;
    }
    for (int64_t writer : writers) {
        // Find comes first, so a writer already gone collects no strikes. The == reports a source
        // once, on the strike that reaches the limit; later strikes do not report it again.
        if (Find(writer) && ++m_hashStrikes[writer] == kMaxHashStrikes) {
            struckOut.push_back(writer);
        }
    }
    return struckOut;
}

std::vector<Range> CSourceSet::LeftToOthers(const CDownloadPeer& peer) const {
    std::vector<Range> left;
    for (const auto& [start, writers] : m_badWriters) {
        // The init capture is needed because C++17 lambdas cannot capture a structured binding
        // directly.
        const auto wrote = [&writers = writers](const CDownloadPeer& p) {
            return std::find(writers.begin(), writers.end(), p.Identity()) != writers.end();
        };
        // A writer avoids the block only while some HTTP source that did not write it is present.
        // If A wrote it and B is there, A leaves it; once B is dropped, A may fetch it again, or
        // the block would never be filled.
        if (wrote(peer) && std::any_of(m_peers.begin(), m_peers.end(), [&wrote](const auto& p) {
                return !p->IsP2P() && !wrote(*p);
            })) {
            left.push_back({start, start + kBlockHashBytes - 1});
        }
    }
    return left;
}

void CSourceSet::CountBytes(CDownloadPeer* peer, int64_t length) {
    assert(IsOnMainThread());
    if (peer->IsP2P()) {
        m_p2pBytes += length;
        return;
    }
    const std::u16string address = peer->GetServerAddress();
    // Bytes of an HTTP source that has no address yet are left out of the log.
    if (!address.empty()) {
        m_log->AddBytes(address, length);
    }
}

void CSourceSet::RecordTime(CDownloadPeer* peer) {
    auto* http = dynamic_cast<CHttpDownloadPeer*>(peer);
    const std::u16string address = peer->GetServerAddress();
    if (!http || address.empty()) {
        return;
    }
    int64_t& time = m_log->TimeOf(address);
    const uint32_t now = DownloadNow();
    if (http->firstStartTick() != 0) {
        // Moving the start tick to now lets this run any number of times without counting twice:
        // started at 1000, a call at 5000 adds 4000 and one at 6000 adds 1000. A tick of 0 means
        // there is nothing to count.
        time += static_cast<uint32_t>(now - http->firstStartTick());
        http->SetFirstStartTick(now);
    }
}

void CSourceSet::RecordTimes() {
    assert(IsOnMainThread());
    for (const auto& peer : m_peers) {
        RecordTime(peer.get());
    }
}

uint32_t CSourceSet::TakeSpeedSamples(uint32_t now) {
    assert(IsOnMainThread());
    uint32_t speed = 0;
    for (const auto& peer : m_peers) {
        speed += peer->TakeSpeedSample(now);
    }
    return speed;
}

// Leaves P2P out, unlike TakeSpeedSamples, so fast P2P peers cannot hide slow HTTP sources from
// CheckFallbackCdn.
uint64_t CSourceSet::HttpSpeed() const {
    uint64_t speed = 0;
    for (const auto& peer : m_peers) {
        if (!peer->IsP2P()) {
            speed += peer->averageSpeed();
        }
    }
    return speed;
}

void CSourceSet::OnResolved(CDownloadPeer* peer) {
    assert(IsOnMainThread());
    auto* http = dynamic_cast<CHttpDownloadPeer*>(peer);
    if (!http) {
        return;
    }
    const std::u16string host = http->GetHost();
    const std::u16string address = http->GetServerIp();
    // A CDN source that was redirected is still logged as CDN, since that is tested first.
    const char16_t* format = http->isCdn()        ? u"CDN%s解析ip为：%s"
                             : http->redirected() ? u"重定向源%s解析ip为：%s"
                                                  : u"域名源%s解析ip为：%s";
    m_log->AddTaskRecord(u"源解析", FormatWide(format, host, address));
}

void CSourceSet::OnRedirected(const std::u16string& serverAddress, const std::u16string& location) {
    assert(IsOnMainThread());
    const std::u16string record = FormatWide(u"源%s重定向到:%s", serverAddress, location);
    m_log->AddTaskRecord(u"源重定向", record);
    LOG(LOG_INFO, u"%s", record);
}

void CSourceSet::OnProxyBypassed(CDownloadPeer* peer, const std::u16string& proxy,
                                 const std::u16string& cause) {
    assert(IsOnMainThread());
    m_log->AddTaskRecord(u"源重试", FormatWide(u"下载源%s 代理%s失败(%s)，改为直连",
                                               peer->GetServerAddress(), proxy, cause));
}

void CSourceSet::OnRetry(CDownloadPeer* peer, int32_t et, int32_t ec, int32_t times) {
    assert(IsOnMainThread());
    if (!peer->IsP2P()) {
        m_log->AddTaskRecord(u"源重试", FormatWide(u"下载源%s 第%d次重试 et:%d ec:%d",
                                                   peer->GetServerAddress(), times, et, ec));
    }
}

// Null when the source is gone, which callers must expect: identities, as in m_badWriters, outlive
// their peers.
CDownloadPeer* CSourceSet::Find(int64_t identity) const {
    for (const auto& peer : m_peers) {
        if (peer->Identity() == identity) {
            return peer.get();
        }
    }
    return nullptr;
}

size_t CSourceSet::HttpCount() const {
    return static_cast<size_t>(
        std::count_if(m_peers.begin(), m_peers.end(), [](const auto& p) { return !p->IsP2P(); }));
}

namespace {

// The facts the planner decides over, of a peer now.
SourceFacts FactsOf(const CDownloadPeer& peer, uint32_t now) {
    SourceFacts facts;
    facts.id = peer.Identity();
    facts.p2p = peer.IsP2P();
    facts.busy = peer.busy();
    facts.running = peer.state() == PeerState::kRunning;
    // A source that missed its first-byte deadline (or stalled) rests as a spare until its
    // wait is over.
    facts.resting = peer.missedDeadlines() > 0 && static_cast<int32_t>(peer.spareUntil() - now) > 0;
    facts.missedDeadlines = peer.missedDeadlines();
    // Without a block the defaults stay, with blockEnd and runEnd at -1.
    if (const DownloadBlock* block = peer.block()) {
        facts.position = peer.position();
        facts.blockEnd = block->end;
        facts.runEnd = peer.runEnd();
    }
    const uint32_t runSpeed = peer.RunSpeed(now);
    // A new run has no speed yet, and one HTTP source at 0 makes EndHorizon infinite; the sampled
    // average fills in until the run has its own.
    facts.speed = runSpeed != 0 ? runSpeed : peer.averageSpeed();
    // No fallback here: at 0, OwnerTailEnd leaves a source that is not stalled its whole last
    // block.
    facts.recentSpeed = peer.RecentSpeed(now);
    facts.firstByteMs = peer.firstByteMs();
    facts.awaitingAnswerMs = peer.AwaitingAnswerMs(now);
    facts.silentMs = MsBetween(peer.lastDataTick(), now);
    facts.retryWaitMs = peer.RetryWaitMs();
    return facts;
}

}  // namespace

std::vector<SourceFacts> CSourceSet::Facts(uint32_t now) const {
    assert(IsOnMainThread());
    std::vector<SourceFacts> facts;
    // The order of m_peers carries over and matters to PlanTheft, where the first of two equal
    // owners wins.
    for (const auto& peer : m_peers) {
        facts.push_back(FactsOf(*peer, now));
    }
    return facts;
}

std::vector<RunInFlight> CSourceSet::RunsInFlight() const {
    std::vector<RunInFlight> runs;
    for (const auto& peer : m_peers) {
        const DownloadBlock* block = peer->block();
        // Idle peers get an entry too, with no block. The block is copied, so the result does not
        // point into the peer.
        runs.push_back(
            {block ? std::optional(*block) : std::nullopt, peer->runEnd(), peer->closedBlocks()});
    }
    return runs;
}
