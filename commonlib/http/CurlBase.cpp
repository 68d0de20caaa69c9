#include "commonlib/http/CurlBase.h"

#include <algorithm>
#include <utility>

#include <curl/curl.h>

#include "commonlib/http/CurlListener.h"
#include "commonlib/http/CurlWorkshop.h"
#include "platform/Time.h"

CCurlBase::CCurlBase(CCurlWorkshop* workshop, CurlListener* listener)
    : m_listener(listener),
      m_listenerSerial(listener ? listener->GetListenerSerial() : 0),
      m_workshop(workshop) {}

CCurlBase::~CCurlBase() {
    ReleaseEasy();
}

void CCurlBase::ReleaseEasy() {
    // The exchange leaves null behind, so a second call, such as the destructor's after the
    // worker's release, cleans up nothing.
    if (CURL* easy = m_easy.exchange(nullptr, std::memory_order_acq_rel)) {
        curl_easy_cleanup(easy);
    }
}

bool CCurlBase::FlushRecvProgress() {
    if (!FlushBody()) {
        // Dropping the count keeps a later call from reporting bytes whose flush failed.
        m_pendingBytes = 0;
        return false;
    }
    if (!m_notifyProgress || m_pendingBytes == 0) {
        return true;
    }
    m_lastProgressTick = platform::GetTickCount();
    PostCurlEvent(CurlEvent::RecvProgress, CRefPtr<CCurlBase>(this),
                  static_cast<uint32_t>(m_pendingBytes));
    if (m_workshop) {
        m_workshop->GetSpeedCenter().AddDownloadSize(static_cast<int64_t>(m_pendingBytes));
    }
    m_pendingBytes = 0;
    return true;
}

void CCurlBase::EndHold() {
    // Cleared before unpausing, because curl may run WriteCallback inside curl_easy_pause and that
    // may start a new hold; clearing afterwards would erase it.
    m_held = false;
    if (CURL* easy = GetEasy()) {
        // A failure here (the sink refused the bytes) ends the transfer, and curl reports it
        // as it reports any other end.
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }
}

bool CCurlBase::FlushPausedProgress() {
    if (!IsValid() || !m_notifyProgress || m_pendingBytes == 0) {
        return false;
    }
    // A held transfer receives nothing until its hold ends: what it has is reported now.
    if (!m_held && platform::GetTickCount() - m_lastProgressTick <= kRecvProgressMs) {
        return true;
    }
    // A failed flush leaves the sink refusing every later byte, which ends the transfer.
    FlushRecvProgress();
    return false;
}

size_t CCurlBase::HeaderCallback(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CCurlBase*>(user);
    if (!self || !self->IsValid()) {
        return 0;
    }
    // This reference keeps the transfer alive until the callback returns, even if the other
    // holders let go meanwhile.
    CRefPtr<CCurlBase> hold(self);
    return self->OnRecieveHeader(data, size * count);
}

size_t CCurlBase::WriteCallback(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<CCurlBase*>(user);
    if (!self || !self->IsValid()) {
        return 0;
    }
    CRefPtr<CCurlBase> hold(self);
    const size_t length = size * count;
    const size_t accepted = self->OnRecieveBody(data, length);
    self->m_pendingBytes += accepted - std::min(accepted, std::exchange(self->m_droppedBytes, 0));
    if (accepted == length) {
        if (const uint32_t holdMs = self->HoldBodyMs(accepted); holdMs > 0) {
            // The bytes are taken and the next read waits. curl hands what it read from the
            // socket in pieces; they are all taken too (they have come already, and refusing
            // one would have curl copy the rest aside), and each moves the hold's end on.
            self->m_heldUntil = platform::GetTickCount() + holdMs;
            if (!self->m_held) {
                self->m_held = true;
                // Both ways: the request has gone, and with its send side left running curl
                // reads the socket once more to find what it may have missed, then copies
                // that piece aside and hands it over again after the hold, 16 KiB at a time.
                curl_easy_pause(self->GetEasy(), CURLPAUSE_ALL);
            }
        }
    }
    if (self->m_notifyProgress && !self->m_held &&
        platform::GetTickCount() - self->m_lastProgressTick > kRecvProgressMs &&
        !self->FlushRecvProgress()) {
        return 0;  // a write error, as if the sink had refused these bytes
    }
    return accepted;
}

size_t CCurlBase::ReadCallback(char* buffer, size_t size, size_t count, void* user) {
    auto* self = static_cast<CCurlBase*>(user);
    if (!self || !self->IsValid()) {
        return 0;
    }
    CRefPtr<CCurlBase> hold(self);
    size_t produced = self->OnSendBody(buffer, size * count);
    uint32_t now = platform::GetTickCount();
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 100 gives 116,
    // which is over the 100 ms limit.
    if (self->m_notifyProgress && now - self->m_lastProgressTick > kSendProgressMs) {
        self->m_lastProgressTick = now;
        PostCurlEvent(CurlEvent::SendProgress, hold, static_cast<uint32_t>(produced));
    }
    return produced;
}
