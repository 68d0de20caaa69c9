#include "commonlib/download/DataFile.h"

#include <cassert>

#include "commonlib/core/FileEx.h"
#include "commonlib/download/ResumeStateWriter.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"
#include "platform/FileLock.h"

namespace {

// Moving the finished data file onto the target: 11 attempts, i x 100 + 1 ms apart.
constexpr int kMoveRetries = 10;

}  // namespace

CDataFile::CDataFile(std::u16string path) : m_path(std::move(path)) {}

CDataFile::~CDataFile() = default;

bool CDataFile::Exists() const {
    return PathExists(m_path);
}

int64_t CDataFile::Size() const {
    return GetFileSize(m_path);
}

uint32_t CDataFile::Create(int64_t size) {
    assert(IsOnMainThread());
    CFileEx file;
    CFileExException error;
    if (!file.Open(m_path,
                   CFileEx::modeReadWrite | CFileEx::modeCreate | CFileEx::modeNoTruncate |
                       CFileEx::shareDenyNone,
                   &error)) {
        LOG(LOG_ERROR, u"[CreateEmptyFile]打开错误 %d:%d %s", 1, error.code(), m_path);
        return static_cast<uint32_t>(error.code());
    }
    try {
        file.SetLength(size);
        file.Close();
    } catch (CFileExException& e) {
        LOG(LOG_ERROR, u"CDownloadTask::SetLength %s %lld %d:%d", m_path, size, 1, e.code());
        file.Abort();
        return static_cast<uint32_t>(e.code());
    }
    return 0;
}

bool CDataFile::Lock() {
    assert(IsOnMainThread());
    if (m_lock) {
        return true;
    }
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::Read;
    options.share = platform::FileShare::ReadWrite;
    options.creation = platform::FileCreation::OpenExisting;
    uint32_t error = 0;
    auto handle =
        std::make_unique<platform::ScopedFileHandle>(platform::OpenFile(m_path, options, error));
    if (!handle->valid()) {
        // Not there to lock: the creation that follows says what is wrong with the folder.
        return true;
    }
    if (platform::LockFileExclusive(handle->get(), error) ==
        platform::FileLockResult::kHeldElsewhere) {
        const platform::FileLockHolder holder = platform::FindFileLockHolder(m_path);
        LOG(LOG_ERROR, u"数据文件正被其他进程写入 %s pid:%u %s", m_path, holder.pid,
            Utf8ToWide(holder.name));
        return false;
    }
    // A file system without locks leaves the file unguarded, as before locks were taken.
    m_lock = std::move(handle);
    m_stateWriter = std::make_unique<CResumeStateWriter>(m_path, metaPath());
    return true;
}

void CDataFile::Release() {
    assert(IsOnMainThread());
    // A save in flight ends while the file is still ours.
    m_stateWriter.reset();
    m_lock.reset();
}

bool CDataFile::MoveOnto(const std::u16string& target, int64_t expectedSize, uint32_t& error) {
    assert(IsOnMainThread());
    error = 0;
    return MoveFileRetry(m_path, target, kMoveRetries, &error) ||
           (error == 2 /* ERROR_FILE_NOT_FOUND: the target was complete already */ &&
            GetFileSize(target) == expectedSize);
}
