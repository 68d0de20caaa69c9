/*
 * Saves resume states on a writer thread fed through a single waiting slot. Post fills the slot,
 * Run empties it and calls Save with the lock released, and the counters m_posted and m_ended tell
 * SaveNow when its own state is through. One condition variable serves both directions, so each
 * wait checks its own condition.
 */
#include "commonlib/download/ResumeStateWriter.h"

#include <algorithm>
#include <utility>

#include "commonlib/download/TaskMetaFile.h"
#include "platform/File.h"

CResumeStateWriter::CResumeStateWriter(std::u16string dataPath, std::u16string metaPath)
    : m_dataPath(std::move(dataPath)), m_metaPath(std::move(metaPath)) {
    // Started in the body, once every member Run uses is initialised.
    m_thread = std::thread([this] { Run(); });
}

CResumeStateWriter::~CResumeStateWriter() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_waiting.reset();
    }
    m_changed.notify_all();
    m_thread.join();
}

void CResumeStateWriter::Post(std::string bytes) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Overwrites a state still waiting; the count rises all the same, so the replaced one ends
        // with its successor.
        m_waiting = std::move(bytes);
        ++m_posted;
    }
    m_changed.notify_all();
}

bool CResumeStateWriter::SaveNow(std::string bytes) {
    Post(std::move(bytes));
    std::unique_lock<std::mutex> lock(m_lock);
    const uint64_t mine = m_posted;
    m_changed.wait(lock, [&] { return m_ended >= mine; });
    return m_lastSaved;
}

void CResumeStateWriter::Discard() {
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_waiting) {
        m_waiting.reset();
        // The dropped state counts as ended, since no save will ever end it.
        m_ended = m_posted;
    }
    m_changed.wait(lock, [&] { return !m_busy; });
}

std::optional<CResumeStateWriter::Failure> CResumeStateWriter::TakeNewFailure() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_newFailure, std::nullopt);
}

void CResumeStateWriter::Run() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stopping || m_waiting; });
        if (m_stopping) {
            return;
        }
        const std::string bytes = std::move(*m_waiting);
        m_waiting.reset();
        // Read under the same lock as the state taken, so it is the number of exactly that state.
        const uint64_t taken = m_posted;
        m_busy = true;
        // Unlocked for the slow disk work, so Post can hand over a newer state meanwhile.
        lock.unlock();
        std::optional<Failure> failure = Save(bytes);
        lock.lock();
        m_busy = false;
        // Discard may have moved m_ended on during the save: with 3 being written and 4 dropped it
        // is 4 already, and must not fall back to 3.
        m_ended = std::max(m_ended, taken);
        m_lastSaved = !failure;
        // Only the first failure in a row is kept for TakeNewFailure; a save that goes well arms
        // it again.
        if (failure && !m_failing) {
            m_newFailure = std::move(failure);
        }
        m_failing = !m_lastSaved;
        m_changed.notify_all();
    }
}

std::optional<CResumeStateWriter::Failure> CResumeStateWriter::Save(
    const std::string& bytes) const {
    platform::FileOpenOptions options;
    options.access = platform::FileAccess::ReadWrite;
    options.share = platform::FileShare::ReadWrite;
    // Never creates the data file: if it is gone, the save fails rather than claim bytes of an
    // empty file.
    options.creation = platform::FileCreation::OpenExisting;
    uint32_t error = 0;
    platform::ScopedFileHandle data(platform::OpenFile(m_dataPath, options, error));
    if (!data.valid() || !platform::FlushFileData(data.get(), error)) {
        return Failure{u"flush the data file", m_dataPath, error};
    }
    MetaWriteFailure write;
    if (!WriteMetaFile(m_metaPath, bytes, write)) {
        return Failure{write.step, m_metaPath + u".mbk", write.error};
    }
    return std::nullopt;
}
