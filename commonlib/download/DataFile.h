// CDataFile: the data file of one download ("<target>.nvdt"), pre-allocated at the file's full
// size and written in place by the sources, then moved onto the target when no gap is left.
//
// One process writes a data file at a time: Lock takes an exclusive lock on it, held until
// Release or the end of the task (platform/FileLock.h). The resume state writer
// (ResumeStateWriter.h) lives as long as the lock: only the process that holds the data file
// saves a state for it.
//
// Main thread only (the owning task's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class CResumeStateWriter;
namespace platform {
class ScopedFileHandle;
}

class CDataFile {
public:
    explicit CDataFile(std::u16string path);
    ~CDataFile();
    CDataFile(const CDataFile&) = delete;
    CDataFile& operator=(const CDataFile&) = delete;

    const std::u16string& path() const { return m_path; }
    std::u16string metaPath() const { return m_path + u".nvmt"; }
    bool Exists() const;
    // Its size in bytes; -1 when it is not there.
    int64_t Size() const;

    // Makes it at size bytes, keeping what it holds: 0, or the system error code of the failed
    // open or sizing.
    uint32_t Create(int64_t size);
    // Takes its lock when it is there and not ours yet, with the state writer; false when
    // another process holds it (logged). A file that is not there, or a file system without
    // locks, leaves it unguarded: true.
    bool Lock();
    // Lets go of the lock and the state writer (the file is about to be replaced).
    void Release();
    // Ours from Lock on: null while another process may write the file.
    CResumeStateWriter* stateWriter() const { return m_stateWriter.get(); }

    // Moves it onto target (retrying a while); true also when it is gone because the target of
    // expectedSize is there already. error: the system error code of the failed move.
    bool MoveOnto(const std::u16string& target, int64_t expectedSize, uint32_t& error);

private:
    const std::u16string m_path;
    std::unique_ptr<platform::ScopedFileHandle> m_lock;
    // Declared after the lock: a save in flight ends while the file is still ours.
    std::unique_ptr<CResumeStateWriter> m_stateWriter;
};
