#include "commonlib/download/peer/NVFileIO.h"

#include <algorithm>

#include "commonlib/download/BlockHashCheck.h"
#include "commonlib/logger/Log.h"

namespace {

// A few runs per 1.25 MiB block; small enough to stay in the cache it was received into.
constexpr size_t kHeldBytes = 256 * 1024;

}  // namespace

CNVDownloadFileIO::~CNVDownloadFileIO() {
    Close();
}

bool CNVDownloadFileIO::Open(std::u16string_view path, int64_t position) {
    // Reuse starts clean: leftover bytes go to the previous file and the failure flag is cleared.
    // The limit and hash check are kept across Open.
    Close();
    m_path = path;
    m_position = position;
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
    if (m_failed) {
        return -1;
    }
    const bool tooLong = m_limit >= 0 && count > m_limit;
    const int32_t allowed = tooLong ? static_cast<int32_t>(m_limit) : count;
    if (m_held.capacity() < kHeldBytes) {
        m_held.reserve(kHeldBytes);
    }
    const char* bytes = static_cast<const char*>(data);
    if (m_hashCheck) {
        m_hashCheck->NoteWrite(m_position, bytes, static_cast<size_t>(allowed), m_writer);
    }
    for (int32_t taken = 0; taken < allowed;) {
        const size_t room = kHeldBytes - m_held.size();
        const size_t n = std::min(room, static_cast<size_t>(allowed - taken));
        m_held.insert(m_held.end(), bytes + taken, bytes + taken + n);
        taken += static_cast<int32_t>(n);
        m_position += static_cast<int64_t>(n);  // the held bytes end here
        if (m_held.size() == kHeldBytes && !Flush()) {
            return -1;
        }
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

bool CNVDownloadFileIO::SkipTo(int64_t offset) {
    if (!m_file.IsOpen() || offset < m_position || !Flush()) {
        return false;
    }
    try {
        m_file.Seek(offset, 0);
    } catch (CFileExException& e) {
        LOG(LOG_ERROR, u"CDownloadFileIO::SkipTo %s %d:%d", m_path, 1, e.code());
        SetLastError(1, e.code());
        return false;
    }
    if (m_limit >= 0) {
        m_limit = std::max<int64_t>(0, m_limit - (offset - m_position));
    }
    m_position = offset;
    return true;
}

bool CNVDownloadFileIO::Flush() {
    if (m_failed) {
        return false;
    }
    if (m_held.empty()) {
        return true;
    }
    int32_t error = 0;
    try {
        m_file.Write(m_held.data(), static_cast<uint32_t>(m_held.size()));
    } catch (CFileExException& e) {
        error = e.code() == CFileEx::kShortWriteCode ? WriteRestOfShortWrite() : e.code();
    }
    m_held.clear();
    if (error != 0) {
        LOG(LOG_ERROR, u"[CDownloadFileIO]打开错误 %d:%d", 1, error);
        SetLastError(1, error);
        m_failed = true;
        return false;
    }
    return true;
}

int32_t CNVDownloadFileIO::WriteRestOfShortWrite() {
    try {
        const int64_t heldStart = m_position - static_cast<int64_t>(m_held.size());
        const int64_t landed = m_file.Seek(0, 1) - heldStart;
        if (landed <= 0 || landed >= static_cast<int64_t>(m_held.size())) {
            return CFileEx::kShortWriteCode;
        }
        m_file.Write(m_held.data() + landed, static_cast<uint32_t>(m_held.size() - landed));
    } catch (CFileExException& e) {
        return e.code();
    }
    return 0;
}

void CNVDownloadFileIO::Close() {
    if (m_file.IsOpen()) {
        Flush();
    }
    m_held.clear();
    m_failed = false;
    m_file.Abort();
    m_openToken.reset();
    SetLastError(0, 0);
}
