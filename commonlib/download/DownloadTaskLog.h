// CDownloadTaskLog: what one download did, for people and for the statistics server: record
// lines, bytes and working time per source, restored network entries, and the statistics
// value. It is saved in the task's meta file, so a resumed download keeps its history, and it
// outlives its task: the task queue holds it until its report has gone out.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/thread/RefPtr.h"

struct NetEntry {
    int64_t time = 0;  // seconds since 1970
    std::u16string domain;
    std::u16string ping;
    std::u16string traceroot;
    std::u16string nslookup;
};

class CDownloadTaskLog : public CRefThreadSafeBase<CDownloadTaskLog> {
public:
    // Where finished reports go (the download log upload installs itself here). Without one,
    // reports are built and dropped.
    using Uploader = std::function<void(const ProtoValue& stats)>;
    static void SetUploader(Uploader uploader);

    CDownloadTaskLog() = default;
    virtual ~CDownloadTaskLog() = default;

    // The saved part, as the meta file keeps it (ResumeState::log).
    void LoadSaved(const ProtoValue& log);
    ProtoValue SavedPart() const;

    // Builds the three report sections into stats."log", uploads unless the file was complete
    // before the download, and leaves the task queue's list. Nothing until finished is set.
    // The task fills its statistics first (CDownloadTask::FillStats).
    void MakeReport();
    // The report text lines of the source speed section.
    std::list<std::u16string> SourceSpeedLines() const;

    void AddLine(std::u16string line) { m_lines.push_back(std::move(line)); }
    // A record line "[time] [category] message", at the local time now.
    void AddTaskRecord(const char16_t* category, const std::u16string& message);
    void AddBytes(const std::u16string& source, int64_t bytes) {
        m_bytesPerSource[source] += bytes;
    }
    int64_t& TimeOf(const std::u16string& source) { return m_timePerSource[source]; }

    const std::list<std::u16string>& lines() const { return m_lines; }
    const std::list<NetEntry>& netEntries() const { return m_netEntries; }
    const std::map<std::u16string, int64_t>& bytesPerSource() const { return m_bytesPerSource; }
    const std::map<std::u16string, int64_t>& timePerSource() const { return m_timePerSource; }
    ProtoValue& stats() { return m_stats; }

    // The target was complete before the download began: nothing to upload.
    void SetAlreadyComplete() { m_alreadyComplete = true; }
    bool alreadyComplete() const { return m_alreadyComplete; }
    void SetFinished() { m_finished = true; }
    bool finished() const { return m_finished; }

private:
    std::list<std::u16string> m_lines;
    std::list<NetEntry> m_netEntries;
    std::map<std::u16string, int64_t> m_bytesPerSource;
    std::map<std::u16string, int64_t> m_timePerSource;
    ProtoValue m_stats;
    bool m_alreadyComplete = false;
    bool m_finished = false;
};

// completed bytes of size as the whole percent the records show; 0 without a size.
int32_t PercentOf(int64_t completed, int64_t size);
