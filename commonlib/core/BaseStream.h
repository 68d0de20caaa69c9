// The abstract byte streams: IBaseStream is a source of bytes (the request body
// of a curl transfer), OBaseStream a sink (a response body, the download file writer).
// Streams are used by one thread at a time.
#pragma once

#include <cstdint>

class IBaseStream {
public:
    virtual ~IBaseStream() = default;
    // Bytes read, 0 at the end of the data, -1 on failure.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    // Total size of the data.
    virtual int64_t GetSize() = 0;
    // Releases the data.
    virtual void Close() = 0;
};

class OBaseStream {
public:
    virtual ~OBaseStream() = default;
    // Bytes accepted or -1. A sink may hold accepted bytes back until Flush or Close.
    virtual int32_t Write(const void* data, int32_t count) = 0;
    // Writes out what the sink holds back; false when that failed (the error pair says why).
    virtual bool Flush() { return true; }
    // Ends the output and releases its resources.
    virtual void Close() = 0;
    // OBufferStream: the same as Close; the download file writer: nothing.
    virtual void Reset() = 0;

    // Last error of a failed write (0 = none); derived writers set them.
    int32_t GetLastErrorCode() const { return m_lastErrorCode; }
    int32_t GetLastErrorKind() const { return m_lastErrorKind; }

protected:
    void SetLastError(int32_t kind, int32_t code) {
        m_lastErrorKind = kind;
        m_lastErrorCode = code;
    }

    int32_t m_lastErrorCode = 0;
    int32_t m_lastErrorKind = 0;
};
