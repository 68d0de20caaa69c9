// CHttpDownloadPeer: a download source that streams its run with one ranged HTTP request of
// the download engine's own scheduler and worker, writes the body straight into the task's
// data file, and retries a failed request in place from the first byte not written (at most
// three attempts in a row without a closed block) before it reports the run's end. Events go
// to the download event registry (DownloadEvents.h).
//
// Main thread only (checked at the entry points in debug builds); the body bytes are written
// on the transfer worker by the file writer the peer hands to each transfer and never touches
// again. Its events are posted (DownloadEvents.h), so the task never runs inside a peer call;
// the task deletes the peer only while handling kEventRunEnded, and only a peer that has
// ended its run.
//
// A run ends well only when all of its bytes were written. A response that ends early
// (closed before its Content-Range's end, or a Content-Range that stops short) ends the
// attempt as a broken transfer does (5, 18): the written part counts, the rest is asked for
// again. A body ends at its Content-Range's last byte even on a connection the server keeps
// open (CDownloadTransfer); a source whose Content-Length falls short of its Content-Range is
// asked for the rest at once, and from then on its lengths are ignored.
//
// A source whose 206 names other bytes than asked for is taken at its word once when it is one
// of several (the bytes go where its Content-Range puts them, CDownloadTransfer::PlanBody);
// after that such an answer is dropped and the run asked again, and the third drops the source
// (kWrongRange). A sole source, which has no one to leave its run to, is asked without a Range
// from its first such answer on, and read as one stream from byte 0 (its bytes written where
// the run still lacks them), as a server without ranges is.
//
// Retries wait: a busy server's answer (503, 429) as long as its Retry-After says (at most
// 30 s), any other failure an exponential back-off with jitter (RetryDelay.h).
//
// Every final answer is reported (kEventAnswered) with its validator, so the task can tell
// when the file changed under it; ranged requests carry the task's validator as If-Range.
//
// With the download's speed cap, every transfer books its body pieces with it (shared by all
// the task's sources) and receives in pieces small enough that each source gets a turn about
// once a second at the least, so a capped source never looks stalled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/download/peer/DownloadMachinery.h"
#include "commonlib/download/peer/DownloadPeer.h"
#include "commonlib/http/HttpBase.h"

class CDigestFollower;
class CSpeedCap;

class CHttpDownloadPeer : public CDownloadPeer, public CHttpBase {
public:
    // Own error codes of a run (kind 3).
    // The answer names another size than the task's: the file on the server changed.
    static constexpr int32_t kSizeChanged = 2010;
    static constexpr int32_t kAddressRedirected = 3003;
    // The source did not answer within the first-byte deadline; its run went to the others.
    static constexpr int32_t kAnswerLate = 3012;
    // The source serves a version of the file the download has left (a mirror behind).
    static constexpr int32_t kOtherVersion = 3005;
    // Blocks the source wrote failed their hashes (CSourceSet::kMaxHashStrikes of them).
    static constexpr int32_t kBlockHashMismatch = 3006;
    // An HTML page answering in place of the file, a sign-in page of the network, ends the
    // run with kHttpCodeSignInPage (HttpBase.h), as it does a command.
    // The answer is encoded (a Content-Encoding other than identity): not the file's bytes.
    static constexpr int32_t kEncodedAnswer = 3010;
    // A 206 whose Content-Range names other bytes than asked for, from a source that did so
    // before, or bytes that cannot be used (CDownloadTransfer::ShiftedAnswerUse).
    static constexpr int32_t kWrongRange = 2012;
    // Answers naming other bytes than asked for that are asked again; the next drops the
    // source.
    static constexpr int32_t kMaxRangeLies = 2;
    // Kind 4: a 200 answer to a ranged request.
    static constexpr int32_t kRangeIgnored = 2008;
    // Kind 5: a response that ended before the block did (CURLE_PARTIAL_FILE).
    static constexpr int32_t kEndedShort = 18;
    // Inactivity time-out: no header or data for this long ends the attempt with (3, 3002).
    static constexpr uint32_t kInactivityMs = 16000;

    // What a source is made of.
    struct Setup {
        std::u16string url;
        std::u16string dataPath;  // the task's data file
        std::u16string taskKey;   // the task's hash
        // The task's size: a 206 must name it, or the server serves another file.
        int64_t fileSize = 0;
        bool isAddressSource = false;  // pinned to a spare address (SetConnectIp)
        bool isCdn = false;            // the task's fallback CDN source
        // The base of the report a failed fallback CDN source makes; null: none.
        ProtoValue stats;
        // The engine's scheduler and workers, lent for the source's life.
        DownloadMachinery* machinery = nullptr;
        // Shared with the task's other sources; null: none.
        std::shared_ptr<CBlockHashCheck> blockCheck;
        std::shared_ptr<CSpeedCap> speedCap;
        // Its file writers hold its writer token while open; null: none.
        std::shared_ptr<CDigestFollower> follower;
    };

    explicit CHttpDownloadPeer(Setup setup);
    ~CHttpDownloadPeer() override;

    // CDownloadPeer
    [[nodiscard]] bool Start(const Range& run, const RunTerms& terms) override;
    bool Stop() override;
    void EndRun(int32_t kind, int32_t code) override;
    bool ShortenRun(int64_t newEnd) override;
    std::u16string GetServerIp() const override { return m_serverIp; }
    std::u16string GetHost() const override;
    std::u16string GetServerAddress() const override;
    bool IsP2P() const override { return false; }
    uint32_t RetryWaitMs() const override;

    // CHttpBase
    void SetConnectIp(const std::u16string& ip, uint32_t port) override;
    HttpError Start() override;
    bool Prepare() override;
    void Done(int32_t kind, int32_t code) override;
    void OnHeader(int32_t status, const ProtoValue& headers) override;
    void OnProgress(uint64_t bytes) override;
    // Tells the task (kEventProxyFailed), for its record.
    void OnProxyBypassed(const std::string& proxy, const std::string& cause) override;

    bool isCdn() const { return m_isCdn; }
    bool redirected() const { return m_redirected; }
    uint32_t firstStartTick() const { return m_firstStartTick; }
    void SetFirstStartTick(uint32_t tick) { m_firstStartTick = tick; }

private:
    void SendEvent(int32_t type, int32_t a, int32_t b, ProtoValue event);
    void ReportCdnFailure() const;
    // Checks a final 2xx answer against the run; false when it ended the attempt.
    bool AcceptAnswer(int32_t status, const ProtoValue& headers);
    // A 200 that is an HTML page (by its Content-Type), unless it has the file's length.
    bool IsSignInPage(const ProtoValue& headers) const;

    DownloadMachinery* const m_machinery;
    CCurlWorkshop* const m_ownWorkshop;
    int64_t m_contentLength = 0;
    // The range the request in flight asked for: the run may end earlier since.
    int64_t m_requestStart = 0;
    int64_t m_requestEnd = 0;
    RunTerms m_terms;
    const bool m_isCdn;
    bool m_isAddressSource;
    std::u16string m_serverIp;
    uint32_t m_firstStartTick = 0;
    std::u16string m_redirectUrl;
    // The request in flight waits to follow a redirect, not to try again (RetryWaitMs).
    bool m_redirectWait = false;
    // Answers whose Content-Range named other bytes than asked for.
    int32_t m_rangeLies = 0;
    // The request in flight takes a Content-Range elsewhere than asked (no lie before it).
    bool m_requestTrustsShift = false;
    // Requests go without a Range and are read as one stream from byte 0 (a sole source whose
    // ranges cannot be trusted).
    bool m_streamWhole = false;
    // The source's Content-Length cannot be trusted (it said less than its Content-Range, or
    // less than nothing): curl is told to ignore it, and the transfer ends the body at its
    // Content-Range's end. Not from the start: curl then reads a redirect's body to the
    // connection's close.
    bool m_ignoreLength = false;
    // The answer in flight announced a Content-Length short of its Content-Range.
    bool m_lengthShort = false;
    const int64_t m_fileSize;
    const ProtoValue m_stats;
    const std::shared_ptr<CSpeedCap> m_speedCap;
    const std::shared_ptr<CDigestFollower> m_follower;
};
