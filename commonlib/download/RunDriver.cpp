/*
 * Gives idle sources their runs and takes runs away from sources that are late to answer.
 * HandOutRuns first picks from the bytes no source owns, and when there are none for an HTTP
 * source, StealRun cuts the tail off another's run. CheckAnswerDeadlines ends the runs that waited
 * too long, which leaves their bytes to be handed out again. It all runs on the main thread and
 * works on the task's shared gap list and sources.
 */
#include "commonlib/download/RunDriver.h"

#include <algorithm>
#include <cassert>

#include "commonlib/download/FirstByteDeadline.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"
#include "commonlib/http/EngineClock.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"

bool CRunDriver::HandOutRuns() {
    assert(IsOnMainThread());
    bool started = false;
    const uint32_t now = DownloadNow();
    // Idle peers that found nothing to do: one that must leave a failed block to the others
    // does not keep them from it.
    std::vector<int64_t> passed;
    // Facts are taken anew each round, because a started run or a theft changes who is idle and
    // which bytes are owned. Each round starts a source, passes one over or returns, so the loop
    // ends.
    for (;;) {
        const std::vector<SourceFacts> facts = m_sources.Facts(now);
        const auto idle = std::find_if(facts.begin(), facts.end(), [&](const SourceFacts& f) {
            return !f.busy && !f.resting &&
                   std::find(passed.begin(), passed.end(), f.id) == passed.end();
        });
        if (idle == facts.end()) {
            if (!started && passed.empty()) {
                LOG(LOG_INFO, u"DownloadNextEmptyBlock 目前没有空闲的源");
            }
            return started;
        }
        CDownloadPeer* peer = m_sources.Find(idle->id);
        const std::u16string desc = PeerDescription(peer);
        std::optional<Range> run =
            PickRun(m_gaps.Unowned(m_sources.RunsInFlight()), m_sources.LeftToOthers(*peer),
                    peer->IsP2P(), IdleSources(facts), kDownloadBlockBytes);
        // Only a source that is not P2P may steal.
        if (!run && !peer->IsP2P()) {
            run = StealRun(*peer, facts, now);
        }
        if (!run) {
            LOG(LOG_INFO, u"DownloadNextEmptyBlock %s 选取空白文件块失败  %s", peer->dataPath(),
                BlockText());
            // Remembered by identity for this call only; the next call asks the source again.
            passed.push_back(peer->Identity());
            continue;
        }
        if (!peer->Start(*run, TermsOfRun())) {
            LOG(LOG_INFO,
                u"%s DownloadNextEmptyBlock 失败 %s DownloadNextEmptyBlock %lld-%lld "
                u"peer_count:%d",
                desc, peer->dataPath(), run->start, run->end,
                static_cast<int32_t>(m_sources.peers().size()));
            // A source still busy after a failed start would hold bytes it does not fetch, so it
            // is removed. The hand-out ends here either way, and the result tells whether an
            // earlier round started a run.
            if (peer->busy()) {
                m_sources.Remove(peer);
            }
            return started;
        }
        LOG(LOG_INFO, u"%s 选取空白文件块成功 %s DownloadNextEmptyBlock %lld-%lld peer_count:%d",
            desc, peer->dataPath(), run->start, run->end,
            static_cast<int32_t>(m_sources.peers().size()));
        started = true;
    }
}

std::optional<Range> CRunDriver::StealRun(CDownloadPeer& thief,
                                          const std::vector<SourceFacts>& facts, uint32_t now) {
    // The thief was picked from these same facts, so it is found.
    const auto self = std::find_if(facts.begin(), facts.end(),
                                   [&](const SourceFacts& f) { return f.id == thief.Identity(); });
    // The horizon is worked out from the bytes that have not arrived, written parts of running
    // blocks counted as arrived.
    const double horizon =
        EndHorizon(m_gaps.size() - m_gaps.Completed(m_sources.RunsInFlight()), facts);
    const std::optional<Theft> theft = PlanTheft(*self, facts, horizon, kDownloadBlockBytes);
    if (!theft) {
        return std::nullopt;
    }
    CDownloadPeer* owner = m_sources.Find(theft->owner);
    const int64_t oldEnd = owner->runEnd();
    const std::u16string ownerText = PeerDescription(owner);
    // A stream that has passed the cut cannot end there; a later block boundary may still do.
    for (int64_t end = theft->ownerEnd; end < oldEnd;
         end = NextCut(owner->block()->end, end, kDownloadBlockBytes)) {
        // The owner must give up the tail before the thief gets it, or both would fetch the same
        // bytes.
        if (owner->ShortenRun(end)) {
            const Range run{end + 1, oldEnd};
            LOG(LOG_INFO, u"%s 接管 %s 的 %lld-%lld%s", PeerDescription(&thief), ownerText,
                run.start, run.end, theft->ownerStalled ? u" (停滞)" : u"");
            if (theft->ownerStalled) {
                // A stalled source rests as a spare, as one that does not answer.
                owner->MissDeadline(now + SpareWaitMs(owner->missedDeadlines() + 1));
            }
            return run;
        }
    }
    return std::nullopt;
}

void CRunDriver::CheckAnswerDeadlines(uint32_t now) {
    assert(IsOnMainThread());
    for (const DeadlineMiss& miss : MissedDeadlines(m_sources.Facts(now))) {
        CDownloadPeer* peer = m_sources.Find(miss.id);
        // Noted before EndRun, so the source is already resting when its run ends and its bytes go
        // back; otherwise it could look idle and be given them again.
        peer->MissDeadline(now + SpareWaitMs(peer->missedDeadlines() + 1));
        const std::u16string record =
            FormatWide(u"下载源%s %dms未应答(期限%dms)，第%d次，交给其他源 et:%d ec:%d",
                       peer->GetServerAddress(), static_cast<int32_t>(miss.waitedMs),
                       static_cast<int32_t>(miss.deadlineMs), peer->missedDeadlines(), kHttpErrUser,
                       CHttpDownloadPeer::kAnswerLate);
        m_log.AddTaskRecord(u"源重试", record);
        LOG(LOG_INFO, u"%s", record);
        peer->EndRun(kHttpErrUser, CHttpDownloadPeer::kAnswerLate);
    }
}

RunTerms CRunDriver::TermsOfRun() const {
    // The second term is true when just one HTTP source is left; the version's validator goes with
    // each run.
    return RunTerms{m_version.validator(), m_sources.HttpCount() == 1};
}

// For the log: each running block as start-end/run end, then the gaps, which still include what
// the runs have in hand.
std::u16string CRunDriver::BlockText() const {
    std::u16string text = u"block(";
    for (const auto& peer : m_sources.peers()) {
        if (const DownloadBlock* block = peer->block()) {
            text += FormatWide(u" %lld-%lld/%lld", block->start, block->end, peer->runEnd());
        }
    }
    return text + u") gap(" + RangesText(m_gaps.gaps()) + u")";
}
