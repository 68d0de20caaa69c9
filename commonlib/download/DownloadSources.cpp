// The task's sources: the domain source, up to two sources pinned to spare addresses, and
// the fallback CDN source that joins when the others stay slow or have all failed; and the
// speed cap they all share.
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "commonlib/download/DownloadClock.h"
#include "commonlib/download/DownloadErrorText.h"
#include "commonlib/download/DownloadTask.h"
#include "commonlib/download/SpeedCap.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/SizeTimeTexts.h"
#include "commonlib/util/UrlUtils.h"

// The domain, pinned and CDN sources are all made here, so they get the same data file, block
// check and speed cap object. The caller then sets what tells them apart (SetConnectIp, SetCdn)
// before the peer joins the task.
std::unique_ptr<CHttpDownloadPeer> CDownloadTask::NewHttpPeer(const std::u16string& url,
                                                              bool isAddressSource) {
    auto peer = std::make_unique<CHttpDownloadPeer>(
        url, GetDataPath(), m_request.hash, m_request.cdnHost, m_request.cdnMinSpeed,
        isAddressSource, m_request.statsJson, m_request.size);
    peer->SetBlockHashCheck(m_blockCheck);
    peer->SetSpeedCap(m_speedCap);
    return peer;
}

void CDownloadTask::SetSpeedCap(int64_t bytesPerSecond) {
    // A null pointer stands for no cap. NewHttpPeer passes the pointer on at creation and this
    // method touches no peer already made, so the cap has to be set before CreateInitialSources to
    // cover them all.
    m_speedCap = bytesPerSecond > 0 ? std::make_shared<CSpeedCap>(bytesPerSecond) : nullptr;
    if (m_speedCap) {
        LOG(LOG_INFO, u"下载限速 %lld 字节/秒 %s", m_speedCap->bytesPerSecond(), GetFullPath());
    }
}

// The speed the sources must exceed to count as fast. With a cdnMinSpeed of 800000 and a cap of
// 1000000 it gives 500000. Without the halved cap, sources held to a cap below cdnMinSpeed would
// always look slow and bring in the CDN.
int64_t CDownloadTask::SlowBelow() const {
    // Capped sources are as fast as they may be at about the cap; they fall short of it by
    // what the sampling misses, never by half.
    return m_speedCap ? std::min(m_request.cdnMinSpeed, m_speedCap->bytesPerSecond() / 2)
                      : m_request.cdnMinSpeed;
}

void CDownloadTask::CreateInitialSources() {
    // All sources are in before any starts, so the first runs are shared among them.
    m_peers.push_back(NewHttpPeer(m_request.url, false));
    AddTaskRecord(u"选取源", FormatWide(u"选取域名源：%s", GetUrlHost(m_request.url)));
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::vector<std::u16string> spare = m_request.spareIps;
    int32_t count = 0;
    // The domain source takes one of the m_maxSources places: with 3, the loop ends after two
    // pinned sources, or sooner when the addresses run out. With 1 it does not run.
    while (m_maxSources > 1 && !spare.empty()) {
        const size_t n = static_cast<size_t>(std::rand()) % spare.size();
        std::unique_ptr<CHttpDownloadPeer> peer = NewHttpPeer(m_request.url, true);
        peer->SetConnectIp(spare[n], GetUrlPort(m_request.url));
        AddTaskRecord(u"选取源", FormatWide(u"选取IP源：%s", spare[n]));
        LOG(LOG_INFO, u"添加ip peer url:%s ip:%s", m_request.url, spare[n]);
        m_peers.push_back(std::move(peer));
        spare.erase(spare.begin() + static_cast<std::ptrdiff_t>(n));
        if (++count >= m_maxSources - 1) {
            break;
        }
    }
    HandOutRuns();
}

// The callers' conditions are not checked again here: cdnHost must not be empty and m_cdnUsed must
// still be false. Setting m_cdnUsed keeps both callers from adding the CDN a second time.
void CDownloadTask::SwitchToFallbackCdn() {
    m_cdnUsed = true;
    m_isCdn = true;
    const std::u16string cdnUrl =
        ReplaceAllWide(m_request.url, GetUrlHost(m_request.url), m_request.cdnHost);
    std::unique_ptr<CHttpDownloadPeer> peer = NewHttpPeer(cdnUrl, false);
    peer->SetCdn();
    AddPeer(std::move(peer));
}

void CDownloadTask::CheckFallbackCdn(int64_t completed) {
    if (m_cdnUsed || m_request.cdnHost.empty()) {
        return;
    }
    uint64_t httpSpeed = 0;
    for (const auto& peer : m_peers) {
        if (!peer->IsP2P()) {
            httpSpeed += peer->averageSpeed();
        }
    }
    const uint32_t now = DownloadNow();
    const int64_t slowBelow = SlowBelow();
    // The comparison is strict, so with a cdnMinSpeed of 0 a complete stall still counts as slow.
    // A negative one makes even a speed of 0 fast, which leaves the CDN to OnPeerFailed.
    if (static_cast<int64_t>(httpSpeed) > slowBelow) {
        m_lastFastTick = now;
    }
    // Unsigned subtraction stays right when the tick wraps: from 4294967000 to 20000 is 20296 ms,
    // which is over the limit. Exactly 20000 ms still waits.
    if (static_cast<int32_t>(now - m_lastFastTick) <= 20000) {
        return;
    }
    SwitchToFallbackCdn();
    const std::u16string record =
        FormatWide(u"任务进度%d%%,已下载%s,下载速度为%s/秒低于阈值%s/秒，切换为第三方cdn下载源：%s",
                   PercentOf(completed), FormatSize(completed, true), FormatSize(httpSpeed, true),
                   FormatSize(static_cast<uint64_t>(std::max<int64_t>(0, slowBelow)), true),
                   m_request.cdnHost);
    AddTaskRecord(u"选取源", record);
    LOG(LOG_INFO, u"%s", record);
}

void CDownloadTask::OnPeerFailed(CDownloadPeer* peer, int32_t et, int32_t ec,
                                 const std::u16string& cause) {
    if (!peer->IsP2P()) {
        AddTaskRecord(u"源失败", FormatWide(u"源：%s失败,et:%d,ec:%d%s%s", peer->GetServerAddress(),
                                            et, ec, cause.empty() ? u"" : u",", cause));
        // The notice has words even without a cause, from DescribeDownloadError; the task record
        // then holds just the numbers.
        Tell(kNoticeSourceDropped,
             FormatWide(u"source %s dropped: %s (et %d ec %d)", peer->GetServerAddress(),
                        cause.empty() ? DescribeDownloadError(et, ec) : cause, et, ec));
    }
    // The order matters: the time is read from the peer while the task still holds it, and only
    // after the removal does an empty m_peers mean that the last source has failed.
    RecordPeerTime(peer);
    RemovePeer(peer);
    if (!m_cdnUsed && !m_request.cdnHost.empty() && m_peers.empty()) {
        const int64_t completed = GetCompletedSize();
        SwitchToFallbackCdn();
        const std::u16string record =
            FormatWide(u"%d%%,已下载%s,下载源全部失败，切换为第三方cdn下载源：%s",
                       PercentOf(completed), FormatSize(completed, true), m_request.cdnHost);
        AddTaskRecord(u"选取源", record);
        LOG(LOG_INFO, u"%s", record);
    }
}

void CDownloadTask::AddPeerBytes(CDownloadPeer* peer, int64_t length) {
    const std::u16string address = peer->GetServerAddress();
    if (!peer->IsP2P() && !address.empty()) {
        m_taskLog->AddBytes(address, length);
    }
}

void CDownloadTask::RecordPeerTime(CDownloadPeer* peer) {
    auto* http = dynamic_cast<CHttpDownloadPeer*>(peer);
    const std::u16string address = peer->GetServerAddress();
    if (!http || address.empty()) {
        return;
    }
    int64_t& time = m_taskLog->TimeOf(address);
    const uint32_t now = DownloadNow();
    // A start tick of 0 adds nothing. Moving the start to now keeps a later call from counting the
    // same time twice: started at 1000, calls at 4000 and 6000 add 3000 and 2000.
    if (http->firstStartTick() != 0) {
        time += static_cast<uint32_t>(now - http->firstStartTick());
        http->SetFirstStartTick(now);
    }
}

void CDownloadTask::OnPeerResolved(CDownloadPeer* peer) {
    auto* http = dynamic_cast<CHttpDownloadPeer*>(peer);
    if (!http) {
        return;
    }
    const std::u16string host = http->GetHost();
    const std::u16string address = http->GetServerIp();
    // The CDN is tested first, so a CDN source that was redirected is still recorded as CDN.
    const char16_t* format = http->isCdn()        ? u"CDN%s解析ip为：%s"
                             : http->redirected() ? u"重定向源%s解析ip为：%s"
                                                  : u"域名源%s解析ip为：%s";
    AddTaskRecord(u"源解析", FormatWide(format, host, address));
}

void CDownloadTask::OnPeerRedirected(const std::u16string& serverAddress,
                                     const std::u16string& location) {
    const std::u16string record = FormatWide(u"源%s重定向到:%s", serverAddress, location);
    AddTaskRecord(u"源重定向", record);
    LOG(LOG_INFO, u"%s", record);
}

void CDownloadTask::OnPeerProxyBypassed(CDownloadPeer* peer, const std::u16string& proxy,
                                        const std::u16string& cause) {
    AddTaskRecord(u"源重试", FormatWide(u"下载源%s 代理%s失败(%s)，改为直连",
                                        peer->GetServerAddress(), proxy, cause));
}

// A P2P peer's retry leaves no record, but the runs are handed out again for either kind of peer.
void CDownloadTask::OnPeerRetry(CDownloadPeer* peer, int32_t et, int32_t ec, int32_t times) {
    if (!peer->IsP2P()) {
        AddTaskRecord(u"源重试", FormatWide(u"下载源%s 第%d次重试 et:%d ec:%d",
                                            peer->GetServerAddress(), times, et, ec));
    }
    // An idle source need not wait out the retry for the run this one holds (StealRun).
    HandOutRuns();
}
