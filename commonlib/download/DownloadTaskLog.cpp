/*
 * Gathers one download's history and turns it into two forms: a value for the meta file and a
 * report for the uploader. Record lines, network entries and the per-source byte and time maps are
 * the shared state; LoadSaved adds an earlier run's part to them and SavedPart writes them back
 * under the same short keys. MakeReport reads the same members once the finished flag is set, puts
 * the result into the statistics value and then takes the log out of the task queue. The uploader
 * is one slot shared by all logs.
 */
#include "commonlib/download/DownloadTaskLog.h"

#include <cassert>
#include <ctime>

#include "commonlib/download/DownloadTaskQueue.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/SizeTimeTexts.h"
#include "commonlib/util/UrlUtils.h"

namespace {

// The static sits inside a function so that it is built at first use, whatever the order in which
// other globals are initialised. Until SetUploader runs it holds an empty function, which
// MakeReport tests for.
CDownloadTaskLog::Uploader& UploaderSlot() {
    static CDownloadTaskLog::Uploader uploader;
    return uploader;
}

// A count that isn't an integer is read as 0, but its source keeps an entry. Counts are assigned,
// not added, so a source already in the map loses its present count to the saved one.
void LoadCounters(const ProtoValue& from, std::map<std::u16string, int64_t>& into) {
    if (from.type() != ProtoValue::ObjectType) {
        return;
    }
    for (auto it = from.begin(); !it.atEnd(); ++it) {
        into[it.key()] = it.value().type() == ProtoValue::IntegerType ? it.value().integer() : 0;
    }
}

// SavedPart calls this for non-empty maps, so the value gets at least one key.
ProtoValue SaveCounters(const std::map<std::u16string, int64_t>& counters) {
    ProtoValue out;
    for (const auto& [name, count] : counters) {
        out[name] = count;
    }
    return out;
}

std::u16string StringOf(const ProtoValue& value) {
    return value.type() == ProtoValue::StringType ? value.string() : std::u16string();
}

}  // namespace

// Works in double, so that completed * 100 can't overflow 64 bits. The cast cuts the fraction: 999
// of 1000 is 99.9 and shows as 99, so 100 appears once nothing is missing. Nothing clamps the
// result if completed exceeds size.
int32_t PercentOf(int64_t completed, int64_t size) {
    return size <= 0 ? 0
                     : static_cast<int32_t>(static_cast<double>(completed) * 100.0 /
                                            static_cast<double>(size));
}

void CDownloadTaskLog::AddTaskRecord(const char16_t* category, const std::u16string& message) {
    assert(IsOnMainThread());
    AddLine(FormatWide(u"[%s] [%s] %s", FormatLocalTime(static_cast<int64_t>(std::time(nullptr))),
                       category, message));
}

void CDownloadTaskLog::SetUploader(Uploader uploader) {
    assert(IsOnMainThread());
    UploaderSlot() = std::move(uploader);
}

// Lines and network entries are appended behind what the log already holds. A part that is absent
// or of the wrong type is passed over, so one bad section doesn't cost the others.
void CDownloadTaskLog::LoadSaved(const ProtoValue& log) {
    assert(IsOnMainThread());
    if (log.type() != ProtoValue::ObjectType) {
        return;
    }
    const ProtoValue& tl = log.get(u"tl");
    for (auto it = tl.begin(); tl.type() == ProtoValue::ArrayType && !it.atEnd(); ++it) {
        if (it.value().type() == ProtoValue::StringType) {
            m_lines.push_back(it.value().string());
        }
    }
    const ProtoValue& nt = log.get(u"nt");
    for (auto it = nt.begin(); nt.type() == ProtoValue::ArrayType && !it.atEnd(); ++it) {
        const ProtoValue& e = it.value();
        if (e.type() != ProtoValue::ObjectType) {
            continue;
        }
        const ProtoValue& time = e.get(u"time");
        m_netEntries.push_back(NetEntry{
            time.type() == ProtoValue::IntegerType ? time.integer() : 0, StringOf(e.get(u"domain")),
            StringOf(e.get(u"ping")), StringOf(e.get(u"traceroot")), StringOf(e.get(u"nslookup"))});
    }
    LoadCounters(log.get(u"ws"), m_bytesPerSource);
    LoadCounters(log.get(u"it"), m_timePerSource);
}

// Empty sections are left out, which LoadSaved accepts. The statistics value and the two flags
// aren't saved: they belong to this run.
ProtoValue CDownloadTaskLog::SavedPart() const {
    assert(IsOnMainThread());
    ProtoValue log(ProtoValue::ObjectType);
    if (!m_lines.empty()) {
        ProtoValue& tl = log[u"tl"];
        for (const auto& line : m_lines) {
            tl.append(ProtoValue(line));
        }
    }
    if (!m_netEntries.empty()) {
        ProtoValue& nt = log[u"nt"];
        for (const auto& entry : m_netEntries) {
            ProtoValue e;
            e[u"time"] = entry.time;
            e[u"domain"] = entry.domain;
            e[u"ping"] = entry.ping;
            e[u"traceroot"] = entry.traceroot;
            e[u"nslookup"] = entry.nslookup;
            nt.append(std::move(e));
        }
    }
    if (!m_bytesPerSource.empty()) {
        log[u"ws"] = SaveCounters(m_bytesPerSource);
    }
    if (!m_timePerSource.empty()) {
        log[u"it"] = SaveCounters(m_timePerSource);
    }
    return log;
}

// Time is kept in milliseconds: 3000000 bytes in 1500 ms give 3000000 * 1000 / 1500 = 2000000
// bytes a second, shown with 1 whole second. A source without a time entry gets no line; one with
// a time of 0 gets speed 0, which avoids the division.
std::list<std::u16string> CDownloadTaskLog::SourceSpeedLines() const {
    std::list<std::u16string> lines;
    for (const auto& [source, bytes] : m_bytesPerSource) {
        auto time = m_timePerSource.find(source);
        if (time == m_timePerSource.end()) {
            continue;
        }
        const uint64_t ms = static_cast<uint64_t>(time->second);
        const uint64_t speed = ms == 0 ? 0 : static_cast<uint64_t>(bytes) * 1000 / ms;
        lines.push_back(FormatWide(u"源:%s,下载速度%s/秒，耗时%d秒", source,
                                   FormatSize(speed, true),
                                   static_cast<int32_t>(time->second / 1000)));
    }
    return lines;
}

void CDownloadTaskLog::MakeReport() {
    assert(IsOnMainThread());
    if (!m_finished) {
        return;
    }
    ProtoValue speeds(ProtoValue::ArrayType);
    for (auto& line : SourceSpeedLines()) {
        speeds.append(ProtoValue(line));
    }
    ProtoValue records(ProtoValue::ArrayType);
    for (const auto& line : m_lines) {
        records.append(ProtoValue(line));
    }
    ProtoValue network(ProtoValue::ArrayType);
    for (const auto& entry : m_netEntries) {
        network.append(ProtoValue(
            FormatWide(u"[%s]对%s网络分析：", FormatLocalTime(entry.time), entry.domain)));
        network.append(ProtoValue(FormatWide(u"Ping:%s", entry.ping)));
        network.append(ProtoValue(FormatWide(u"TraceRoute:%s", entry.traceroot)));
        if (!IsIpText(entry.domain)) {
            network.append(ProtoValue(FormatWide(u"Nslookup:%s", entry.nslookup)));
        }
    }
    // Assigning a new array first makes a repeated call replace the section instead of adding to
    // it. Each element is an object with one key, the section's title.
    ProtoValue& log = m_stats[u"log"];
    log = ProtoValue(ProtoValue::ArrayType);
    log[0][u"下载源速度分析"] = std::move(speeds);
    log[1][u"下载日志"] = std::move(records);
    log[2][u"网络分析"] = std::move(network);

    CRefPtr<CDownloadTaskLog> self(this);  // the queue's reference may be the last one
    if (!m_alreadyComplete && UploaderSlot()) {
        UploaderSlot()(m_stats);
    }
    CDownloadTaskQueue::Instance().RemoveTaskLog(this);
}
