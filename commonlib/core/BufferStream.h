// The memory streams: IBufferStream reads a byte buffer (its own copy or the
// caller's), OBufferStream appends into a growing buffer (65535 bytes first, then doubling).
#pragma once

#include <cstdint>
#include <string>

#include "commonlib/core/BaseStream.h"

class IBufferStream : public IBaseStream {
public:
    // copy: take an owned copy of the bytes; otherwise read the caller's buffer, which must
    // outlive the stream. A copy that cannot be allocated leaves an empty stream.
    IBufferStream(const void* data, uint32_t size, bool copy);
    // Releases an owned copy that Close did not release.
    ~IBufferStream() override;

    IBufferStream(const IBufferStream&) = delete;
    IBufferStream& operator=(const IBufferStream&) = delete;

    // At the end 0; fewer than count bytes left (or count < 0) -1 and nothing read;
    // otherwise count bytes copied and the position advanced.
    int32_t Read(void* buffer, int32_t count) override;
    int64_t GetSize() override { return m_size; }
    // Releases an owned copy; size and position become 0.
    void Close() override;

    uint32_t GetPosition() const { return m_position; }
    uint32_t Remaining() const { return m_size - m_position; }

protected:
    // The next count bytes in place (no copy), advancing past them; null when fewer remain.
    const uint8_t* Take(uint32_t count);

private:
    const uint8_t* m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_position = 0;
    bool m_owned = false;
};

class OBufferStream : public OBaseStream {
public:
    static constexpr int32_t kInitialCapacity = 0xFFFF;
    static constexpr int32_t kCapacityAfterClose = 0x80000;

    OBufferStream();
    // Releases the buffer if Close did not.
    ~OBufferStream() override;

    OBufferStream(const OBufferStream&) = delete;
    OBufferStream& operator=(const OBufferStream&) = delete;

    // Error code (kind 3) of a write past the limit.
    static constexpr int32_t kOverLimit = 2011;

    // Makes room, appends, returns count; -1 for a bad count, when no room can be made, or
    // when the bytes would pass the limit (nothing of them is written then).
    int32_t Write(const void* data, int32_t count) override;
    // The most bytes the stream takes in all; 0 (the default): no limit but the buffer's.
    void SetLimit(int32_t maxBytes) { m_limit = maxBytes; }
    // Releases the buffer; position and capacity become 0.
    void Close() override;
    void Reset() override { Close(); }

    const uint8_t* GetBuffer() const { return m_buffer; }
    // Number of bytes written.
    int32_t GetPosition() const { return m_position; }
    int32_t GetCapacity() const { return m_capacity; }
    std::string ToString() const;

private:
    // While capacity < position + count + 10: double it (0x80000 when 0).
    bool MakeRoom(int32_t count);

    uint8_t* m_buffer = nullptr;
    int32_t m_capacity = 0;
    int32_t m_position = 0;
    int32_t m_limit = 0;
};
