#include "commonlib/download/TaskMetaFile.h"

#include <vector>

#include "commonlib/core/FileEx.h"
#include "commonlib/core/ProtoValueCodec.h"
#include "commonlib/download/RangeList.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/FileUtils.h"

bool CTaskMetaFile::LoadFile(std::u16string_view path) {
    m_path = path;
    CFileEx file;
    CFileExException error;
    if (!file.Open(m_path, CFileEx::modeRead | CFileEx::shareDenyWrite | CFileEx::modeNoInherit,
                   &error)) {
        LOG(LOG_ERROR, u"[CTaskMetaFile::LoadFile]打开错误 %d:%d %s", 1, error.code(), m_path);
        m_errorKind = 1;
        m_errorCode = error.code();
        return false;
    }
    const int64_t size = GetFileSize(m_path);
    if (size <= 0) {
        LOG(LOG_ERROR, u"下载配置文件没有内容 %s", m_path);
        file.Abort();
        return false;
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    uint32_t read = 0;
    try {
        while (read < bytes.size()) {
            uint32_t n = file.Read(bytes.data() + read, static_cast<uint32_t>(bytes.size() - read));
            if (n == 0) {
                break;
            }
            read += n;
        }
    } catch (CFileExException& e) {
        LOG(LOG_ERROR, u"下载配置Read失败 %s %d ", m_path, e.code());
        file.Abort();
        return false;
    }
    file.Abort();
    if (read < 1) {
        LOG(LOG_ERROR, u"下载配置Read失败 %s %d ", m_path, 0);
        return false;
    }
    bytes.resize(read);
    if (!DecodeProtoValue(bytes, m_value)) {
        LOG(LOG_ERROR, u"下载配置解码失败 %s %d", m_path, static_cast<int32_t>(read));
        return false;
    }
    return true;
}

bool CTaskMetaFile::Save() {
    if (m_value.size() == 0) {
        return false;
    }
    const std::u16string temp = m_path + u".mbk";
    std::string bytes;
    if (!EncodeProtoValue(m_value, bytes)) {
        return false;
    }
    CFileEx file;
    CFileExException error;
    // Truncated on open: a longer stale ".mbk" must not leave bytes after the new value.
    if (!file.Open(temp,
                   CFileEx::modeReadWrite | CFileEx::modeCreate | CFileEx::modePrivate |
                       CFileEx::shareDenyWrite | CFileEx::modeNoInherit,
                   &error)) {
        LOG(LOG_ERROR, u"[CTaskMetaFile::Save]打开错误 %d:%d %s", 1, error.code(), temp);
        m_errorKind = 1;
        m_errorCode = error.code();
        return false;
    }
    try {
        // No flush to the disk: the data file is not flushed either, so it would buy nothing
        // against power loss, and the rename alone is atomic against a killed process.
        file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        file.Close();
    } catch (CFileExException& e) {
        e.Report();
        file.Abort();
        return false;
    }
    uint32_t moveError = 0;
    if (!MoveFileRetry(temp, m_path, 0, &moveError)) {
        LOG(LOG_ERROR, u"[CTaskMetaFile::Save]重命名错误 %d:%d %s", 1,
            static_cast<int32_t>(moveError), m_path);
        m_errorKind = 1;
        m_errorCode = static_cast<int32_t>(moveError);
        return false;
    }
    return true;
}

namespace {

// The saved gap list ("gl") as it stands.
RangeList SavedGaps(const ProtoValue& value) {
    RangeList gaps;
    const ProtoValue& gl = value.get(u"gl");
    if (gl.type() == ProtoValue::ArrayType) {
        for (auto it = gl.begin(); !it.atEnd(); ++it) {
            AddRange(gaps, MetaInteger(it.value().get(u"start")),
                     MetaInteger(it.value().get(u"end")));
        }
    }
    return gaps;
}

}  // namespace

int64_t CTaskMetaFile::CompletedFromValue() const {
    const int64_t fs = MetaInteger(m_value.get(u"fs"));
    return fs - MissingUpTo(SavedGaps(m_value), fs - 1);
}

bool AcceptResumeState(const ProtoValue& value, int64_t size, const std::u16string& hash,
                       RangeList& gaps) {
    gaps.clear();
    const ProtoValue& savedHash = value.get(u"fh");
    const std::u16string saved =
        savedHash.type() == ProtoValue::StringType ? savedHash.string() : std::u16string();
    if (MetaInteger(value.get(u"fs")) != size || saved != hash) {
        return false;
    }
    gaps = SavedGaps(value);
    SubtractRange(gaps, size, INT64_MAX);
    SubtractRange(gaps, INT64_MIN, -1);
    return true;
}
