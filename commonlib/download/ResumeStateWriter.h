// CResumeStateWriter: the saves of one download's resume state, on a thread of its own, so the
// main thread never waits for the disk while the download runs. A save first flushes the data
// file to the disk (fdatasync), then replaces the meta file (WriteMetaFile: a temporary file,
// flushed, renamed). Every byte a state claims was in the data file before the state was
// handed over, and the flush starts after that: a saved state never claims bytes that may not
// be on the disk, whatever the page cache held when the power went. A state whose data file
// cannot be flushed is not saved.
//
// One save at a time. A state handed over while another is written waits, and a newer one
// replaces it: the newest is the one that counts. How often states are handed over is the
// caller's choice (CDownloadTask paces its saves).
//
// Threads: the member functions on one controlling thread (the task's: the main thread); the
// saving on the writer's own thread, whose one wait the destructor interrupts. The destructor
// lets a save in flight end and drops a waiting one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CResumeStateWriter {
public:
    struct Failure {
        std::u16string step;  // what failed: "flush the data file", "write", "rename", ...
        std::u16string path;  // of the file it failed on
        uint32_t error = 0;   // the system error code
    };

    CResumeStateWriter(std::u16string dataPath, std::u16string metaPath);
    ~CResumeStateWriter();
    CResumeStateWriter(const CResumeStateWriter&) = delete;
    CResumeStateWriter& operator=(const CResumeStateWriter&) = delete;

    // Hands over a state (the bytes of CTaskMetaFile::Seal) to be saved.
    void Post(std::string bytes);
    // Saves bytes after the save in flight, if any, and returns once it has ended: true when
    // it is on the disk.
    bool SaveNow(std::string bytes);
    // Drops a waiting state and returns once no save is in flight: the meta file may go.
    void Discard();
    // The first failure after saves that went well (or none yet), once: a disk that stays full
    // is told once, not at every save.
    std::optional<Failure> TakeNewFailure();

private:
    void Run();
    // Writer thread: flush, then write; the failure when one step failed.
    std::optional<Failure> Save(const std::string& bytes) const;

    const std::u16string m_dataPath;
    const std::u16string m_metaPath;
    std::mutex m_lock;
    std::condition_variable m_changed;  // a state waits, a save ended, or stopping
    std::optional<std::string> m_waiting;
    uint64_t m_posted = 0;  // states handed over
    uint64_t m_ended = 0;   // the last of them whose save ended (a replaced one ends with it)
    bool m_lastSaved = false;
    bool m_busy = false;
    bool m_failing = false;
    std::optional<Failure> m_newFailure;
    bool m_stopping = false;
    std::thread m_thread;
};
