// CFileEx: a thin wrapper of an operating-system file handle (platform/File.h), with MFC-style
// open flags, that throws CFileExException on every failure except Open's. Paths are
// Windows-form wide strings (platform/Paths.h).
//
// Ownership and threads: the object owns its handle and closes it when destroyed. No
// locking: an object belongs to one thread at a time. Separate CFileEx objects on one file
// have separate positions, so several writers may write one file at their own offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "commonlib/core/ExceptionImpl.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/File.h"

// The exception of every CFileEx failure: a system error code (platform::FileError, a Windows
// code) or -12 for a short write, and a message (empty, or the path). Its file and line are
// this header as the build names it and line 28, wherever it is thrown from.
// clang-format off
class CFileExException : public IException {
public:
    CFileExException() : CFileExException(0, std::u16string()) {}
    // The throw site every CFileEx failure names: __LINE__ below must stay on line 28 (a test checks it).
    CFileExException(int32_t code, std::u16string errMsg)
        : IException(code, std::move(errMsg), Utf8ToWide(__FILE__), __LINE__) {}
};
// clang-format on

class CFileEx {
public:
    // Open flags (a 32-bit mask; bit 0x8000 is ignored).
    enum OpenFlags : uint32_t {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        modeNoAccess = 0x0003,  // a handle that can only be asked about the file
        // Sharing (field 0x70). Linux has no mandatory sharing: whatever is asked, other
        // handles may read and write the file. Kept so callers say what Windows would enforce.
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,  // others may read
        shareDenyRead = 0x0030,   // others may write
        shareDenyNone = 0x0040,   // others may read and write
        modeNoInherit = 0x0080,   // every handle is close-on-exec here; see platform/File.h
        modeCreate = 0x1000,      // create or truncate; with modeNoTruncate: open or create
        modeNoTruncate = 0x2000,
        // A file this open creates is the user's alone (0600, platform::Exposure::Private);
        // without it 0644. Not an MFC flag: MFC leaves the mode to the system.
        modePrivate = 0x4000,
        typeBinary = 0x8000,  // ignored
    };

    // Short write: fewer bytes written than asked (message: the path).
    static constexpr int32_t kShortWriteCode = -12;

    CFileEx() = default;
    CFileEx(const CFileEx&) = delete;
    CFileEx& operator=(const CFileEx&) = delete;

    // The current 64-bit position.
    virtual int64_t GetPosition();
    // Resets the object, stores path, opens the handle according to flags. On failure
    // returns false and, if error is given, stores there the system error code and the text
    // "INVALID_HANDLE_VALUE"; nothing is thrown.
    virtual bool Open(std::u16string_view path, uint32_t flags, CFileExException* error = nullptr);
    // origin 0: from the beginning, 1: from the current position, 2: from the end. Returns
    // the new position.
    virtual int64_t Seek(int64_t offset, int origin);
    // Seeks to length from the beginning and ends the file there (growing reserves space).
    virtual void SetLength(int64_t length);
    // Returns the size; the position is left at the end of the file.
    virtual int64_t GetLength();
    // Reads up to count bytes at the position; returns the bytes read (0 at the end, and 0
    // without a system call when count is 0).
    virtual uint32_t Read(void* buffer, uint32_t count);
    // Writes all count bytes at the position (nothing when count is 0). Throws the system
    // error with the path as message, or kShortWriteCode with the path after a short write.
    virtual void Write(const void* buffer, uint32_t count);
    // Closes the handle if open, ignoring errors, and forgets the path.
    virtual void Abort();
    // Flushes the file's buffers to the disk when a handle is open.
    virtual void Flush();
    // Closes the handle if open and resets the object; throws when closing fails (the object
    // is reset already).
    virtual void Close();
    // Closes an open handle like Close, ignoring a failure.
    virtual ~CFileEx();

    bool IsOpen() const { return m_handle != platform::kInvalidFileHandle; }
    const std::u16string& GetFilePath() const { return m_path; }

    // The platform options that flags stand for.
    static platform::FileOpenOptions OptionsOfFlags(uint32_t flags);

private:
    platform::FileHandle m_handle = platform::kInvalidFileHandle;
    bool m_closeOnDestroy = false;
    std::u16string m_path;
};
