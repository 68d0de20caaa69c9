/*
 * Holds bytes in memory for two opposite uses: handing out a fixed block piece by piece, and
 * collecting written pieces into one growing block. Both sides keep the position between 0 and the
 * size or capacity, and their bounds checks rely on that. Allocation does not throw: a failed one
 * shows as an empty input stream or as a Write that returns -1.
 */
#include "commonlib/core/BufferStream.h"

#include <cstring>
#include <limits>
#include <new>

// ---- IBufferStream ------------------------------------------------------------------------

IBufferStream::IBufferStream(const void* data, uint32_t size, bool copy) {
    if (!data || size == 0) {
        return;
    }
    if (copy) {
        uint8_t* own = new (std::nothrow) uint8_t[size];
        if (!own) {
            // The size is still 0 here, so the stream reads as already at its end.
            return;
        }
        std::memcpy(own, data, size);
        m_data = own;
        m_owned = true;
    } else {
        m_data = static_cast<const uint8_t*>(data);
    }
    m_size = size;
}

IBufferStream::~IBufferStream() {
    IBufferStream::Close();
}

int32_t IBufferStream::Read(void* buffer, int32_t count) {
    // Tested before count, so at the end even a negative count gives 0. Elsewhere a read is all or
    // nothing: with 10 bytes and position 8, asking for 4 gives -1 and leaves the position at 8,
    // while asking for 2 succeeds.
    if (m_position >= m_size) {
        return 0;
    }
    if (count < 0 || static_cast<uint32_t>(count) > m_size - m_position) {
        return -1;
    }
    if (count == 0) {
        return 0;
    }
    if (!buffer) {
        return -1;
    }
    std::memcpy(buffer, m_data + m_position, static_cast<uint32_t>(count));
    m_position += static_cast<uint32_t>(count);
    return count;
}

void IBufferStream::Close() {
    if (m_owned) {
        delete[] m_data;
    }
    m_data = nullptr;
    m_owned = false;
    m_size = 0;
    m_position = 0;
}

const uint8_t* IBufferStream::Take(uint32_t count) {
    // Subtracting cannot wrap because the position stays within the size, whereas position + count
    // could. The returned pointer is good only until the bytes are released.
    if (count > m_size - m_position) {
        return nullptr;
    }
    const uint8_t* at = m_data + m_position;
    m_position += count;
    return at;
}

// ---- OBufferStream ------------------------------------------------------------------------

OBufferStream::OBufferStream() {
    m_buffer = new (std::nothrow) uint8_t[kInitialCapacity];
    m_capacity = m_buffer ? kInitialCapacity : 0;
}

OBufferStream::~OBufferStream() {
    OBufferStream::Close();
}

bool OBufferStream::MakeRoom(int32_t count) {
    // position + count + 10, computed without overflow; the buffer never exceeds INT32_MAX.
    const int64_t needed = static_cast<int64_t>(m_position) + count + 10;
    if (needed > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    if (m_capacity >= needed) {
        return true;
    }
    // With 65530 bytes in the first 65535-byte buffer, writing 10 needs 65550, so the capacity
    // doubles to 131070.
    int64_t capacity = m_capacity;
    while (capacity < needed) {
        capacity = capacity == 0 ? kCapacityAfterClose : capacity * 2;
    }
    // Doubling from 0x80000 ends at 2^31, one past INT32_MAX. The capped size still suffices,
    // since needed was checked against the same maximum.
    if (capacity > std::numeric_limits<int32_t>::max()) {
        capacity = std::numeric_limits<int32_t>::max();
    }
    uint8_t* grown = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
    if (!grown) {
        return false;
    }
    // The old buffer is released only after its bytes are copied, and a failed allocation above
    // leaves it untouched.
    if (m_buffer && m_position > 0) {
        std::memcpy(grown, m_buffer, static_cast<size_t>(m_position));
    }
    delete[] m_buffer;
    m_buffer = grown;
    m_capacity = static_cast<int32_t>(capacity);
    return true;
}

int32_t OBufferStream::Write(const void* data, int32_t count) {
    if (count < 0 || (count > 0 && !data)) {
        return -1;
    }
    // With a limit of 100 and 90 bytes held, 10 more fit and 11 are refused. Only this refusal
    // sets the error pair.
    if (m_limit > 0 && count > m_limit - m_position) {
        SetLastError(3, kOverLimit);
        return -1;
    }
    if (!MakeRoom(count)) {
        return -1;
    }
    if (count > 0) {
        std::memcpy(m_buffer + m_position, data, static_cast<size_t>(count));
        m_position += count;
    }
    return count;
}

// The limit stays in force, and a later Write starts again at position 0 with a new buffer.
void OBufferStream::Close() {
    delete[] m_buffer;
    m_buffer = nullptr;
    m_capacity = 0;
    m_position = 0;
}

std::string OBufferStream::ToString() const {
    if (!m_buffer || m_position <= 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(m_buffer), static_cast<size_t>(m_position));
}
