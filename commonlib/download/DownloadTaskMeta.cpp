// The task's resume state in its meta file.
#include "commonlib/download/DownloadClock.h"
#include "commonlib/download/DownloadTask.h"
#include "commonlib/download/peer/HttpDownloadPeer.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"

bool CDownloadTask::LoadMeta() {
    m_gaps.clear();
    m_validator.clear();
    m_noRangesReason.clear();
    const std::u16string dataPath = GetDataPath();
    if (!m_meta.LoadFile(dataPath + u".nvmt")) {
        LOG(LOG_INFO, u"无任务断点信息 %s", dataPath);
        return false;
    }
    int64_t dataTime = 0;
    GetFileMTime(dataPath, dataTime);
    const ProtoValue& value = m_meta.value();
    const ProtoValue& savedHash = value.get(u"fh");
    LOG(LOG_INFO, u"read_ft:%lld save_ft:%lld size:%lld save_size:%lld hash:%s save_hash:%s",
        dataTime, MetaInteger(value.get(u"ft")), m_size, MetaInteger(value.get(u"fs")), m_hash,
        savedHash.type() == ProtoValue::StringType ? savedHash.string() : std::u16string());
    if (!AcceptResumeState(value, m_size, m_hash, m_gaps)) {
        LOG(LOG_ERROR, u"断点信息与任务不符，重新下载 %s", dataPath);
        m_meta.value() = ProtoValue();
        return false;
    }
    if (MetaInteger(value.get(u"nr")) != 0) {
        // The last run read the file as one stream from a source without ranges: the bytes in
        // the data file cannot be told apart from a new version's, so it starts from byte 0.
        const std::u16string why = MetaString(value.get(u"nrw"));
        LOG(LOG_ERROR, u"上次下载的源不支持断点续传，从头下载 %s %s", dataPath, why);
        AddTaskRecord(u"任务状态", FormatWide(u"%s，从头下载", why));
        m_meta.value() = ProtoValue();
        m_gaps.clear();
        return false;
    }
    // Saved by a version that kept no validator: the first answer gives one.
    const std::u16string validator = MetaString(value.get(u"fv"));
    m_validator = CHttpDownloadPeer::IsValidatorText(validator) ? validator : u"";
    m_p2pBytes = MetaInteger(value.get(u"ps"));
    m_costTime = MetaInteger(value.get(u"ct"));
    m_isCdn = MetaInteger(value.get(u"is_cdn")) != 0;
    m_taskLog->LoadSaved(value);
    return true;
}

void CDownloadTask::SaveMeta() {
    if (m_size <= 0 || !PathExists(GetDataPath())) {
        return;  // nothing to resume: a meta file would describe no data
    }
    ProtoValue& value = m_meta.value();
    value = ProtoValue();
    int64_t dataTime = 0;
    GetFileMTime(GetDataPath(), dataTime);
    value[u"ft"] = dataTime;
    value[u"fs"] = m_size;
    value[u"fh"] = m_hash;
    value[u"ps"] = m_p2pBytes;
    value[u"ct"] =
        m_costTime + static_cast<int64_t>(static_cast<uint32_t>(DownloadNow() - m_startTick));
    value[u"is_cdn"] = int64_t{m_isCdn ? 1 : 0};
    if (!m_validator.empty()) {
        value[u"fv"] = m_validator;
    }
    if (!m_noRangesReason.empty()) {
        value[u"nr"] = int64_t{1};
        value[u"nrw"] = m_noRangesReason;
    }
    m_taskLog->SaveTo(value);
    RangeList missing;
    GetEmptyRanges(missing, false);
    ProtoValue& gl = value[u"gl"];
    gl = ProtoValue(ProtoValue::ArrayType);
    for (const Range& r : missing) {
        ProtoValue range;
        range[u"start"] = r.start;
        range[u"end"] = r.end;
        gl.append(std::move(range));
    }
    m_meta.SetPath(GetDataPath() + u".nvmt");
    if (!m_meta.Save()) {
        LOG(LOG_ERROR, u"保存断点信息失败 %s %d:%d", m_meta.path(), m_meta.errorKind(),
            m_meta.errorCode());
    }
}

void CDownloadTask::DeleteMeta() {
    DeleteFileRetry(GetDataPath() + u".nvmt", 0);
    LOG(LOG_INFO, u"配置零时文件已经删除完毕");
}
