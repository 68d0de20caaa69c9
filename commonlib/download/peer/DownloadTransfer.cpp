#include "commonlib/download/peer/DownloadTransfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>

#include "commonlib/download/SpeedCap.h"
#include "commonlib/download/peer/NVFileIO.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "platform/AsciiCase.h"

namespace {

bool ParseNumber(std::string_view text, int64_t& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

constexpr std::chrono::milliseconds kLeastHold{100};

}  // namespace

void CDownloadTransfer::ExpectRange(int64_t rangeStart, int64_t rangeEnd, int64_t fileSize,
                                    bool wholeFile, bool trustShift) {
    m_ranged = true;
    m_wholeFile = wholeFile;
    m_trustShift = trustShift;
    m_rangeStart = rangeStart;
    m_rangeEnd = rangeEnd;
    m_fileSize = fileSize;
}

void CDownloadTransfer::SetFileWriter(CNVDownloadFileIO* writer) {
    m_writer = writer;
    SetOutStream(writer);
}

void CDownloadTransfer::CloseStreams() {
    if (!IsValid() && m_writer) {
        m_writer->DropHeld();
    }
    CCurlHttp::CloseStreams();
}

bool CDownloadTransfer::EndRangeAt(int64_t newEnd) {
    assert(IsOnMainThread());
    std::lock_guard<std::mutex> lock(m_endLock);
    if (!m_ranged || newEnd > m_rangeEnd || m_rangeStart + m_received > newEnd + 1) {
        return false;
    }
    m_rangeEnd = newEnd;
    return true;
}

bool CDownloadTransfer::ParseContentRange(const std::string& value, int64_t& first, int64_t& last,
                                          int64_t& total) {
    std::string_view v(value);
    if (v.substr(0, 6) != "bytes ") {
        return false;
    }
    v.remove_prefix(6);
    const size_t dash = v.find('-');
    const size_t slash = v.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
        return false;
    }
    if (!ParseNumber(v.substr(0, dash), first) ||
        !ParseNumber(v.substr(dash + 1, slash - dash - 1), last) || last < first) {
        return false;
    }
    const std::string_view totalText = v.substr(slash + 1);
    if (totalText == "*") {
        total = -1;
        return true;
    }
    return ParseNumber(totalText, total) && last < total;
}

bool CDownloadTransfer::ContentRangeMatches(const std::string& value, int64_t rangeStart,
                                            int64_t fileSize) {
    int64_t first = 0, last = 0, total = 0;
    if (!ParseContentRange(value, first, last, total)) {
        return false;
    }
    return first == rangeStart && (fileSize <= 0 || total == fileSize);
}

bool CDownloadTransfer::IsEncoded(const std::string& contentEncoding) {
    const std::string lower = AsciiLower(contentEncoding);
    return !lower.empty() && lower != "identity";
}

BodyPlan CDownloadTransfer::PlanBody(const AnswerFacts& facts) {
    BodyPlan plan;
    if (IsEncoded(facts.contentEncoding)) {
        return plan;
    }
    if (!facts.ranged) {
        plan.accept = facts.status == 200;
        return plan;
    }
    if (facts.status == 200) {
        int64_t announced = 0;
        plan.accept =
            facts.wholeFile &&
            (facts.contentLength.empty() || facts.fileSize <= 0 ||
             (ParseNumber(facts.contentLength, announced) && announced == facts.fileSize));
        plan.skip = facts.rangeStart;
        plan.last = facts.fileSize > 0 ? facts.fileSize - 1 : -1;
        return plan;
    }
    int64_t first = 0, last = -1, total = 0;
    if (facts.status != 206 || !ParseContentRange(facts.contentRange, first, last, total) ||
        (facts.fileSize > 0 && total != facts.fileSize)) {
        return plan;
    }
    plan.last = last;
    plan.shifted = first != facts.rangeStart;
    if (facts.wholeFile && facts.rangeStart == 0 && !plan.shifted && last < facts.rangeEnd) {
        // A sole source that answers a range from byte 0 with less is read as one stream
        // without a range instead, which costs nothing yet: a mirror whose ranges come cut or
        // shifted is not asked for the rest by a range it may cut or shift again.
        return plan;
    }
    // A valid Content-Range lies inside the file; one elsewhere than asked must still hold some
    // of the bytes asked for.
    if (plan.shifted && (!facts.trustShift || last < facts.rangeStart || first > facts.rangeEnd)) {
        return plan;
    }
    plan.accept = true;
    if (first < facts.rangeStart) {
        plan.skip = facts.rangeStart - first;
    } else if (first > facts.rangeStart) {
        plan.jumpTo = first;
    }
    return plan;
}

std::string HeaderValue(const char* data, size_t length, size_t nameLength) {
    std::string value(data + nameLength, length - nameLength);
    const size_t begin = value.find_first_not_of(" \t");
    const size_t end = value.find_last_not_of(" \t\r\n");
    return begin == std::string::npos ? "" : value.substr(begin, end - begin + 1);
}

size_t CDownloadTransfer::OnRecieveHeader(const char* data, size_t length) {
    const std::string_view line(data, length);
    if (StartsWithNoCase(line, "http/")) {
        // A new response (after a redirect) starts.
        m_accepting.store(false, std::memory_order_release);
        std::lock_guard<std::mutex> lock(m_endLock);
        m_received = 0;
        m_skip = 0;
        m_bodyLast = -1;
        m_contentRange.clear();
        m_contentLength.clear();
        m_contentEncoding.clear();
    } else if (StartsWithNoCase(line, "content-range:")) {
        m_contentRange = HeaderValue(data, length, 14);
    } else if (StartsWithNoCase(line, "content-length:")) {
        m_contentLength = HeaderValue(data, length, 15);
    } else if (StartsWithNoCase(line, "content-encoding:")) {
        m_contentEncoding = HeaderValue(data, length, 17);
    }
    const size_t accepted = CCurlHttp::OnRecieveHeader(data, length);
    const bool endOfHeaders = (length == 2 && data[0] == '\r') || (length == 1 && data[0] == '\n');
    const int32_t status = GetHttpCode();
    if (endOfHeaders && status >= 400 && status != 407) {
        // Its body is not taken, and may never come: curl no longer knows its length. (A
        // proxy's 407 is followed by the request again with its login.)
        m_earlyEnd.store(CURLE_WRITE_ERROR, std::memory_order_release);
    }
    if (endOfHeaders && status >= 200 && status < 300) {
        std::lock_guard<std::mutex> lock(m_endLock);
        const BodyPlan plan =
            PlanBody({m_ranged, m_wholeFile, m_trustShift, status, m_contentRange, m_contentLength,
                      m_contentEncoding, m_rangeStart, m_rangeEnd, m_fileSize});
        bool accept = plan.accept;
        m_skip = plan.skip;
        m_bodyLast = plan.last;
        if (accept && plan.jumpTo >= 0) {
            // The bytes up to the answer's start are not in it: the writer moves past them.
            accept = m_writer && m_writer->SkipTo(plan.jumpTo);
            m_received = plan.jumpTo - m_rangeStart;
        }
        m_accepting.store(accept, std::memory_order_release);
        if (!accept) {
            m_earlyEnd.store(CURLE_WRITE_ERROR, std::memory_order_release);
        }
    }
    return accepted;
}

uint32_t CDownloadTransfer::HoldBodyMs(size_t length) {
    if (!m_speedCap) {
        return 0;
    }
    const CSpeedCap::Clock::duration hold =
        m_speedCap->Book(static_cast<int64_t>(length), CSpeedCap::Clock::now());
    // A shorter hold is not worth a pause: the pieces run that much ahead of the schedule,
    // which the bookings keep all the same, and a few long pauses cost far less than many
    // short ones (each is a wake-up of the worker and a progress report to the main thread; at
    // 64 MiB/s, 50 ms took a third less CPU per GiB than 10 ms, and 100 ms a fifth less than
    // 50 ms). The cap's burst is as long, so a download ends at most that much more ahead of
    // the cap.
    if (hold < kLeastHold) {
        return 0;
    }
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(hold).count());
}

size_t CDownloadTransfer::OnRecieveBody(const char* data, size_t length) {
    if (!m_accepting.load(std::memory_order_acquire)) {
        return 0;  // curl ends the transfer; the header event tells the peer why
    }
    if (!m_ranged) {
        return CCurlHttp::OnRecieveBody(data, length);
    }
    // A server that sends past the range (or past an end moved forward): the range's part is
    // taken, then curl stops. The bytes are counted before they are written, so a move of the
    // end cannot slip in between. The bytes before the range are dropped first.
    size_t skipped = 0;
    size_t wanted = 0;
    bool complete = false;
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        skipped = static_cast<size_t>(std::min<int64_t>(m_skip, static_cast<int64_t>(length)));
        m_skip -= static_cast<int64_t>(skipped);
        const int64_t end = m_bodyLast >= 0 ? std::min(m_rangeEnd, m_bodyLast) : m_rangeEnd;
        wanted = static_cast<size_t>(std::clamp<int64_t>(end - m_rangeStart + 1 - m_received, 0,
                                                         static_cast<int64_t>(length - skipped)));
        m_received += static_cast<int64_t>(wanted);
        complete = m_rangeStart + m_received > end;
    }
    m_droppedBytes = skipped;
    if (skipped == length) {
        return length;
    }
    if (wanted == 0) {
        return 0;  // past the range: curl ends the transfer
    }
    if (CCurlHttp::OnRecieveBody(data + skipped, wanted) != wanted) {
        return 0;
    }
    if (complete) {
        // Every byte the answer has for the range is written: the workshop ends the transfer,
        // whatever the connection does next (a server that keeps it open, or a Content-Length
        // that promised less).
        m_earlyEnd.store(CURLE_OK, std::memory_order_release);
    }
    return skipped + wanted;
}
