/*
 * Computes the MD5 and SHA-256 of a file while it is still being written, each digest on a lane
 * thread of its own that reads the file back up to a reported prefix. Follow opens the file and
 * starts the lanes on its first call, then moves the prefix; a prefix that shrinks begins a new
 * generation, in which both lanes hash again from byte 0. Writers hold tokens stamped with the
 * generation they began in, and lanes wait until those of older generations are gone. Finish waits
 * for the lanes to reach the end, joins them and hands over both digests with the open file. One
 * mutex and one condition variable guard the shared state.
 */
#include "commonlib/download/DigestFollower.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "commonlib/crypto/EvpDigest.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/logger/Log.h"

namespace {

// Read and hashed at a time: stays in the cache between the read and the digest.
constexpr size_t kChunkBytes = 1024 * 1024;
// Setting the stop flag passed to Finish does not signal m_changed, so this bounds how long Finish
// sleeps before it looks at the flag again.
constexpr auto kStopLookMs = std::chrono::milliseconds(100);

}  // namespace

// generation tells which run of the file hashed counts for: while it differs from m_generation,
// the lane's progress is worth nothing.
struct CDigestFollower::Lane {
    explicit Lane(EvpDigest::Algorithm a) : algorithm(a), digest(std::make_unique<EvpDigest>(a)) {}
    const EvpDigest::Algorithm algorithm;
    std::unique_ptr<EvpDigest> digest;  // the lane's thread only, until it has ended
    int64_t hashed = 0;                 // under m_mutex
    uint64_t generation = 0;            // under m_mutex
};

CDigestFollower::CDigestFollower() {
    m_lanes[0] = std::make_unique<Lane>(EvpDigest::Algorithm::kMd5);
    m_lanes[1] = std::make_unique<Lane>(EvpDigest::Algorithm::kSha256);
}

CDigestFollower::~CDigestFollower() {
    StopLanes();
}

void CDigestFollower::Follow(std::u16string_view dataPath, int64_t prefix, int64_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_opened) {
        m_opened = true;
        m_size = size;
        uint32_t error = 0;
        const platform::FileHandle file = platform::OpenOwnRegularFile(dataPath, error);
        if (file == platform::kInvalidFileHandle) {
            LOG(LOG_ERROR, u"digest follower: cannot open %s as this user's own file: error %u",
                dataPath, error);
            m_failed = true;
            return;
        }
        m_file = std::make_shared<platform::ScopedFileHandle>(file);
        for (size_t i = 0; i < 2; ++i) {
            m_threads[i] = std::thread(&CDigestFollower::RunLane, this, std::ref(*m_lanes[i]));
        }
    }
    if (size != m_size) {
        m_failed = true;  // another file than the one followed
    }
    // A digest cannot be rewound: going from a prefix of 8 MiB to 5 MiB discards everything
    // hashed, not just the last 3 MiB.
    if (prefix < m_prefix) {
        ++m_generation;
        ++m_restarts;
    }
    // Clamped so that the lanes read no byte past the size and Finish can test for m_prefix ==
    // m_size.
    m_prefix = std::clamp<int64_t>(prefix, 0, m_size);
    m_changed.notify_all();
}

std::shared_ptr<void> CDigestFollower::WriterToken() {
    std::lock_guard<std::mutex> lock(m_mutex);
    const uint64_t generation = m_generation;
    auto open = std::find_if(m_writers.begin(), m_writers.end(),
                             [&](const auto& entry) { return entry.first == generation; });
    if (open == m_writers.end()) {
        m_writers.emplace_back(generation, 1);
    } else {
        ++open->second;
    }
    // The token holds a null pointer, but its deleter still runs when the last copy goes. The weak
    // reference lets a token outlive the follower without keeping it alive.
    std::weak_ptr<CDigestFollower> self = weak_from_this();
    return std::shared_ptr<void>(nullptr, [self, generation](void*) {
        if (const std::shared_ptr<CDigestFollower> follower = self.lock()) {
            follower->ReleaseWriter(generation);
        }
    });
}

void CDigestFollower::ReleaseWriter(uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto open = std::find_if(m_writers.begin(), m_writers.end(),
                             [&](const auto& entry) { return entry.first == generation; });
    // An entry goes with its last token, so an empty m_writers means that no writer is open.
    if (open != m_writers.end() && --open->second == 0) {
        m_writers.erase(open);
    }
    m_changed.notify_all();
}

// A writer of an earlier generation may still change bytes the new one is about to hash, so the
// lanes hold back until it lets go.
bool CDigestFollower::OlderWriterOpen() const {
    return std::any_of(m_writers.begin(), m_writers.end(),
                       [&](const auto& entry) { return entry.first < m_generation; });
}

// The slower lane counts, and one that has not yet noticed a restart counts as 0.
int64_t CDigestFollower::HashedLocked() const {
    int64_t least = m_size;
    for (const auto& lane : m_lanes) {
        least = std::min(least, lane->generation == m_generation ? lane->hashed : 0);
    }
    return least;
}

int64_t CDigestFollower::hashed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return HashedLocked();
}

uint32_t CDigestFollower::restarts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_restarts;
}

void CDigestFollower::RunLane(Lane& lane) {
    std::vector<unsigned char> buffer(kChunkBytes);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] {
            // A restart wakes the lane even after a failure or with older writers open, as
            // resetting its digest reads nothing.
            return m_stopping || lane.generation != m_generation ||
                   (!m_failed && lane.hashed < m_prefix && !OlderWriterOpen());
        });
        if (m_stopping) {
            return;
        }
        if (lane.generation != m_generation) {
            lane.digest = std::make_unique<EvpDigest>(lane.algorithm);
            lane.hashed = 0;
            lane.generation = m_generation;
            continue;
        }
        const int64_t offset = lane.hashed;
        // With 2 MiB hashed and a prefix of 2.5 MiB this reads 512 KiB; the wait above ensures it
        // is more than 0.
        const size_t count =
            static_cast<size_t>(std::min<int64_t>(kChunkBytes, m_prefix - lane.hashed));
        const uint64_t generation = m_generation;
        const std::shared_ptr<platform::ScopedFileHandle> file = m_file;
        // Reading and hashing run unlocked so that Follow and the other lane are not held up;
        // generation and file were copied under the lock for this.
        lock.unlock();
        size_t read = 0;
        uint32_t error = 0;
        const bool whole =
            platform::ReadFileAt(file->get(), buffer.data(), count, offset, read, error) &&
            read == count;
        if (whole) {
            lane.digest->Update(buffer.data(), count);
        }
        lock.lock();
        // Bytes read for a generation since left are thrown away with the digest.
        if (generation == m_generation) {
            if (whole) {
                lane.hashed += static_cast<int64_t>(count);
            } else {
                LOG(LOG_ERROR, u"digest follower: read of %zu bytes at %lld failed: error %u",
                    count, offset, error);
                m_failed = true;
            }
        }
        m_changed.notify_all();
    }
}

void CDigestFollower::StopLanes() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_changed.notify_all();
    }
    // Threads are not joinable if Follow never started them or an earlier call joined them, so
    // Finish and then the destructor can both come here.
    for (std::thread& thread : m_threads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

std::optional<CDigestFollower::Followed> CDigestFollower::Finish(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const int64_t hashedAtEnd = HashedLocked();
    std::optional<std::chrono::steady_clock::time_point> writersDeadline;
    bool complete = false;
    while (m_file && !m_failed && m_prefix == m_size && !stop) {
        const int64_t hashed = HashedLocked();
        if (hashed == m_size && m_writers.empty()) {
            complete = true;
            break;
        }
        // The deadline starts only once all bytes are hashed, so slow hashing does not use up the
        // time writers get to close.
        if (hashed == m_size && !writersDeadline) {
            writersDeadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kWritersCloseMs);
        }
        if (writersDeadline && std::chrono::steady_clock::now() > *writersDeadline) {
            LOG(LOG_ERROR, u"digest follower: %zu writer generations still open after %u ms",
                m_writers.size(), kWritersCloseMs);
            break;
        }
        MD5::ReportFileProgress(static_cast<uint64_t>(hashed));
        m_changed.wait_for(lock, kStopLookMs);
    }
    LOG(LOG_INFO,
        u"digest follower: %lld of %lld bytes hashed as they arrived, %u restarts, complete:%d",
        hashedAtEnd, m_size, m_restarts, complete ? 1 : 0);
    lock.unlock();
    // The lanes must have ended before their digests are finished below, as they use them without
    // the lock.
    StopLanes();
    if (!complete) {
        return std::nullopt;
    }
    MD5::ReportFileProgress(static_cast<uint64_t>(m_size));
    Followed followed;
    followed.digests.md5 = m_lanes[0]->digest->FinishHex();
    followed.digests.sha256 = m_lanes[1]->digest->FinishHex();
    if (followed.digests.md5.empty() || followed.digests.sha256.empty()) {
        return std::nullopt;
    }
    // Ownership of the handle passes to the caller, so the follower's destructor no longer closes
    // it.
    followed.file = m_file->release();
    return followed;
}
