/*
 * Writes log lines as length-prefixed, enciphered records to a file it creates itself, and can
 * later delete that file and its folder. Open and OpenIn both close the previous file, set the
 * folder and hand over to MakeFileLocked; they differ in m_runLog, which decides whether
 * RemoveOwnFiles may delete anything. A non-null m_file means a file is open. Methods ending in
 * Locked expect the caller to hold m_lock.
 */
#include "commonlib/logger/FileLogger.h"

#include <vector>

#include "commonlib/logger/LogCipher.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/Paths.h"

namespace {

// A run within the same second as another finds its name taken; a few more are plenty.
constexpr int kNameAttempts = 20;

// fileName with "_<n>" before its extension (n from 2); fileName itself for n = 1.
std::string NumberedName(const std::string& fileName, int n) {
    if (n == 1) {
        return fileName;
    }
    const size_t dot = fileName.rfind('.');
    const std::string suffix = "_" + std::to_string(n);
    // Only the last dot counts as the start of the extension: "a.b.kxelog" with n = 2 becomes
    // "a.b_2.kxelog".
    return dot == std::string::npos ? fileName + suffix
                                    : fileName.substr(0, dot) + suffix + fileName.substr(dot);
}

}  // namespace

FileLogger::~FileLogger() {
    CAutoLock lock(m_lock);
    CloseLocked();
}

bool FileLogger::Open(std::u16string_view path) {
    CAutoLock lock(m_lock);
    CloseLocked();
    m_folder = LogFolder();
    m_runLog = false;
    std::string host;
    std::string name;
    int error = 0;
    if (!platform::ToHostPath(path, host)) {
        return false;
    }
    m_folder.folder = platform::SafeFolder::OpenParent(host, name, error);
    m_folder.hostPath = host.substr(0, host.rfind('/'));
    return m_folder.folder.valid() && MakeFileLocked(name);
}

bool FileLogger::OpenIn(LogFolder folder, std::u16string_view fileName) {
    CAutoLock lock(m_lock);
    CloseLocked();
    m_folder = std::move(folder);
    m_runLog = true;
    if (!m_folder.folder.valid()) {
        return false;
    }
    // Any failure to create the file moves on to the next name, not just a name already taken, so
    // a folder that refuses files costs all 20 attempts before false is returned.
    for (int n = 1; n <= kNameAttempts; ++n) {
        if (MakeFileLocked(NumberedName(WideToUtf8(fileName), n))) {
            return true;
        }
    }
    return false;
}

bool FileLogger::MakeFileLocked(const std::string& name) {
    int error = 0;
    const platform::FileHandle fd = m_folder.folder.OpenFile(name, platform::FileAccess::Write,
                                                             platform::FileCreation::CreateNew,
                                                             platform::Exposure::Private, error);
    if (fd == platform::kInvalidFileHandle) {
        return false;
    }
    m_file = fdopen(fd, "wb");
    // fdopen takes over the descriptor only on success. On failure it must be closed here, and the
    // empty file just created is removed again.
    if (m_file == nullptr) {
        uint32_t ignored = 0;
        platform::CloseFile(fd, ignored);
        m_folder.folder.Remove(name, error);
        return false;
    }
    m_fileName = name;
    return true;
}

void FileLogger::Close() {
    CAutoLock lock(m_lock);
    CloseLocked();
}

void FileLogger::RemoveOwnFiles() {
    CAutoLock lock(m_lock);
    // Closing leaves m_fileName and m_folder in place, and the steps below need both. The file
    // goes before the folder, because the folder is removed only when empty.
    CloseLocked();
    if (!m_runLog) {
        return;
    }
    m_runLog = false;
    int error = 0;
    if (!m_fileName.empty()) {
        m_folder.folder.Remove(m_fileName, error);
        m_fileName.clear();
    }
    platform::EntryFacts made;
    platform::EntryFacts there;
    // The name in the parent may by now belong to a different folder, so device and inode must
    // match those of the folder held open before it is removed by name.
    if (m_folder.madeIn.valid() && m_folder.folder.Facts(made, error) &&
        m_folder.madeIn.Facts(m_folder.name, there, error) && there.folder &&
        there.device == made.device && there.inode == made.inode) {
        m_folder.madeIn.RemoveFolder(m_folder.name, error);  // only when empty
    }
    m_folder = LogFolder();
}

std::string FileLogger::OpenFilePath() {
    CAutoLock lock(m_lock);
    return m_file ? m_folder.hostPath + "/" + m_fileName : std::string();
}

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
    // Two bytes per UTF-16 unit: a line of 5 units gives n = 10 and a record of 14 bytes, with the
    // length stored as 0A 00 00 00.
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
    // Enciphering starts after the length, which stays plain so that a reader can find the
    // record's end. For n = 10 the first 8 bytes are enciphered and the last 2 are not.
    EncipherLogRecord(record.data() + 4, n, BuildLogKey());
    std::fwrite(record.data(), 1, record.size(), m_file);
    std::fflush(m_file);
}
