/*
 * Carries out CFileEx by passing each operation to the platform layer on the one handle it holds,
 * and turns a reported error code into a thrown CFileExException. Open reports failure by its
 * result instead, and Abort and the destructor drop close errors. Open, Abort and Close keep the
 * handle, the close-on-destroy flag and the path in step. Reads, writes and the length calls share
 * the handle's position, so SetLength and GetLength, built on Seek, move where the next Read or
 * Write lands.
 */
#include "commonlib/core/FileEx.h"

namespace {

[[noreturn]] void ThrowFileEx(uint32_t code, std::u16string message = std::u16string()) {
    throw CFileExException(static_cast<int32_t>(code), std::move(message));
}

}  // namespace

// Splits the mask into independent fields. For example 0x1041 (modeCreate, shareDenyNone,
// modeWrite) gives Write access, ReadWrite sharing and CreateAlways, inheritable and with Shared
// exposure.
platform::FileOpenOptions CFileEx::OptionsOfFlags(uint32_t flags) {
    platform::FileOpenOptions options;
    switch (flags & 0x3) {
        case modeRead:
            options.access = platform::FileAccess::Read;
            break;
        case modeWrite:
            options.access = platform::FileAccess::Write;
            break;
        case modeReadWrite:
            options.access = platform::FileAccess::ReadWrite;
            break;
        default:
            options.access = platform::FileAccess::None;
            break;
    }
    // The flags say what others are denied, the options what they are allowed, so shareDenyWrite
    // becomes FileShare::Read.
    switch (flags & 0x70) {
        case shareDenyWrite:
            options.share = platform::FileShare::Read;
            break;
        case shareDenyRead:
            options.share = platform::FileShare::Write;
            break;
        case shareDenyNone:
            options.share = platform::FileShare::ReadWrite;
            break;
        default:  // 0x00, 0x10 and anything above 0x40
            options.share = platform::FileShare::None;
            break;
    }
    options.inheritable = (flags & modeNoInherit) == 0;
    options.exposure =
        (flags & modePrivate) != 0 ? platform::Exposure::Private : platform::Exposure::Shared;
    // modeNoTruncate counts only together with modeCreate; alone it still means OpenExisting.
    if (flags & modeCreate) {
        options.creation = (flags & modeNoTruncate) ? platform::FileCreation::OpenAlways
                                                    : platform::FileCreation::CreateAlways;
    } else {
        options.creation = platform::FileCreation::OpenExisting;
    }
    return options;
}

int64_t CFileEx::GetPosition() {
    int64_t position = 0;
    uint32_t error = 0;
    if (!platform::SeekFile(m_handle, 0, 1, position, error)) {
        ThrowFileEx(error);
    }
    return position;
}

bool CFileEx::Open(std::u16string_view path, uint32_t flags, CFileExException* error) {
    // A handle still open is closed first so it does not leak.
    std::u16string newPath(path);  // path may view m_path
    Abort();
    m_path = std::move(newPath);
    uint32_t code = 0;
    platform::FileHandle handle = platform::OpenFile(m_path, OptionsOfFlags(flags), code);
    // After a failure the handle stays invalid from Abort, but m_path keeps the new path, so
    // GetFilePath still names the file that did not open.
    if (handle == platform::kInvalidFileHandle) {
        if (error) {
            *error = CFileExException(static_cast<int32_t>(code), u"INVALID_HANDLE_VALUE");
        }
        return false;
    }
    m_handle = handle;
    m_closeOnDestroy = true;
    return true;
}

int64_t CFileEx::Seek(int64_t offset, int origin) {
    int64_t position = 0;
    uint32_t error = 0;
    if (!platform::SeekFile(m_handle, offset, origin, position, error)) {
        ThrowFileEx(error);
    }
    return position;
}

void CFileEx::SetLength(int64_t length) {
    // The file is ended at the current position, so the seek has to come first. The position stays
    // at the new end.
    Seek(length, 0);
    uint32_t error = 0;
    if (!platform::SetFileEndAtPosition(m_handle, error)) {
        ThrowFileEx(error);
    }
}

int64_t CFileEx::GetLength() {
    Seek(0, 1);
    // The size is the position at the end. In a 1000-byte file read up to 200 this returns 1000
    // and leaves the position there; seek back before reading on.
    return Seek(0, 2);
}

uint32_t CFileEx::Read(void* buffer, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    size_t read = 0;
    uint32_t error = 0;
    if (!platform::ReadFile(m_handle, buffer, count, read, error)) {
        ThrowFileEx(error);
    }
    // A short read is no error, so callers must use the returned count. It fits 32 bits because
    // count does.
    return static_cast<uint32_t>(read);
}

void CFileEx::Write(const void* buffer, uint32_t count) {
    if (count == 0) {
        return;
    }
    size_t written = 0;
    uint32_t error = 0;
    if (!platform::WriteFile(m_handle, buffer, count, written, error)) {
        // Nothing written: the system's failure. Some bytes written: a short write.
        if (written == 0) {
            ThrowFileEx(error, m_path);
        }
        // If 1000 of 4096 bytes went out, the code is -12 and the system's error is not passed on.
        throw CFileExException(kShortWriteCode, m_path);
    }
}

void CFileEx::Abort() {
    if (IsOpen()) {
        uint32_t ignored = 0;
        platform::CloseFile(m_handle, ignored);
    }
    m_handle = platform::kInvalidFileHandle;
    m_closeOnDestroy = false;
    m_path.clear();
}

void CFileEx::Flush() {
    if (!IsOpen()) {
        return;
    }
    uint32_t error = 0;
    if (!platform::FlushFile(m_handle, error)) {
        ThrowFileEx(error);
    }
}

void CFileEx::Close() {
    bool closed = true;
    uint32_t error = 0;
    if (IsOpen()) {
        closed = platform::CloseFile(m_handle, error);
    }
    // The object is reset before the throw, so the destructor cannot close the same handle again
    // after a failed close.
    m_handle = platform::kInvalidFileHandle;
    m_closeOnDestroy = false;
    m_path.clear();
    if (!closed) {
        ThrowFileEx(error);
    }
}

// A destructor must not throw, so a close error is lost here; callers who need to know of it call
// Close themselves.
CFileEx::~CFileEx() {
    if (IsOpen() && m_closeOnDestroy) {
        uint32_t ignored = 0;
        platform::CloseFile(m_handle, ignored);
    }
}
