/*
 * Owns the log file handle and turns each finished line into one binary record. Open, Close and
 * the destructor take the sink's lock themselves, while Write relies on BuildAndWrite already
 * holding it.
 */
#include "commonlib/logger/FileLogger.h"

#include <vector>

#include "commonlib/logger/LogCipher.h"
#include "platform/Paths.h"

FileLogger::~FileLogger() {
    CAutoLock lock(m_lock);
    CloseLocked();
}

bool FileLogger::Open(std::u16string_view path) {
    CAutoLock lock(m_lock);
    // The previous file is closed first, so a failed Open leaves the sink closed, not on the old
    // file.
    CloseLocked();
    std::string host;
    if (!platform::ToHostPath(path, host)) {
        return false;
    }
    m_file = std::fopen(host.c_str(), "wbe");
    return m_file != nullptr;
}

void FileLogger::Close() {
    CAutoLock lock(m_lock);
    CloseLocked();
}

// The caller must hold m_lock. Nulling the handle makes a second close harmless and turns
// IsEnabled false.
void FileLogger::CloseLocked() {
    if (m_file) {
        std::fflush(m_file);
        std::fclose(m_file);
        m_file = nullptr;
    }
}

bool FileLogger::IsEnabled() {
    return HasOptions() && m_file != nullptr;
}

void FileLogger::Write(std::u16string& line) {
    if (!IsEnabled()) {
        return;
    }
    // Four UTF-16 units give n = 8 and a 12-byte record starting 08 00 00 00.
    const size_t n = line.size() * 2;
    std::vector<uint8_t> record(4 + n);
    record[0] = static_cast<uint8_t>(n);
    record[1] = static_cast<uint8_t>(n >> 8);
    record[2] = static_cast<uint8_t>(n >> 16);
    record[3] = static_cast<uint8_t>(n >> 24);
    for (size_t i = 0; i < line.size(); ++i) {
        record[4 + 2 * i] = static_cast<uint8_t>(line[i]);
        record[5 + 2 * i] = static_cast<uint8_t>(line[i] >> 8);
    }
    // The length prefix stays plain, because a reader needs it to find where the record ends.
    EncipherLogRecord(record.data() + 4, n, BuildLogKey());
    std::fwrite(record.data(), 1, record.size(), m_file);
    std::fflush(m_file);
}
