#include "commonlib/download/peer/NVFileIO.h"

#include "commonlib/logger/Log.h"

CNVDownloadFileIO::~CNVDownloadFileIO() {
    m_file.Abort();
}

bool CNVDownloadFileIO::Open(std::u16string_view path, int64_t position) {
    Close();
    m_path = path;
    CFileExException error;
    const uint32_t flags = CFileEx::modeReadWrite | CFileEx::modeCreate | CFileEx::modeNoTruncate |
                           CFileEx::shareDenyNone | CFileEx::modeNoInherit;
    if (!m_file.Open(m_path, flags, &error)) {
        LOG(LOG_ERROR, u"[CDownloadFileIO]打开错误 %d:%d %s", 1, error.code(), m_path);
        SetLastError(1, error.code());
        return false;
    }
    if (position != 0) {
        try {
            m_file.Seek(position, 0);
        } catch (CFileExException& e) {
            LOG(LOG_ERROR, u"CDownloadFileIO::open %s %d:%d", m_path, 1, e.code());
            SetLastError(1, e.code());
            m_file.Abort();
            return false;
        }
    }
    return true;
}

int32_t CNVDownloadFileIO::Write(const void* data, int32_t count) {
    if (!m_file.IsOpen()) {
        SetLastError(3, kNotOpen);
        return -1;
    }
    const bool tooLong = m_limit >= 0 && count > m_limit;
    const int32_t allowed = tooLong ? static_cast<int32_t>(m_limit) : count;
    try {
        m_file.Write(data, static_cast<uint32_t>(allowed));
    } catch (CFileExException& e) {
        LOG(LOG_ERROR, u"[CDownloadFileIO]打开错误 %d:%d", 1, e.code());
        SetLastError(1, e.code());
        return -1;
    }
    if (m_limit >= 0) {
        m_limit -= allowed;
    }
    if (tooLong) {
        SetLastError(3, kTooLong);
        return -1;
    }
    return count;
}

void CNVDownloadFileIO::Close() {
    m_file.Abort();
    SetLastError(0, 0);
}
