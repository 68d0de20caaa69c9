// The file sink: each line is a record of a 4-byte little-endian length and that many bytes
// of UTF-16LE text, its whole 8-byte blocks enciphered (LogCipher.h). Each record is flushed
// at once. Starts closed.
//
// The file is always a new one, made through its folder's descriptor with O_EXCL and
// O_NOFOLLOW (mode 0600): a name someone put a file or a link at beforehand is never written
// through. The logger remembers what it made, so that the clean-up after an install removes
// exactly that, through the same descriptors, and never anything a link leads to.
#pragma once

#include <cstdio>
#include <string>

#include "commonlib/logger/BaseLogger.h"
#include "commonlib/logger/LogPath.h"
#include "commonlib/thread/Singleton.h"

class FileLogger : public BaseLogger, public CSingleton<FileLogger> {
public:
    ~FileLogger() override;

    // Makes the file at path (Windows form) and writes to it. False when anything is at that
    // name already or the file cannot be made. The file is the caller's: RemoveOwnFiles leaves it.
    bool Open(std::u16string_view path);
    // Makes this run's file in folder: fileName, or when that name is taken (a run within the
    // same second) fileName with "_2", "_3", ... before its extension. The folder is kept, and
    // when it was made for this run, removed with the file by RemoveOwnFiles.
    bool OpenIn(LogFolder folder, std::u16string_view fileName);
    void Close();
    // Closes, then removes the file OpenIn made and, when this run made its folder, that folder
    // once it is empty (and still the one made).
    void RemoveOwnFiles();
    // The host path of the open file; empty when none is open.
    std::string OpenFilePath();

protected:
    void Write(std::u16string& line) override;
    bool IsEnabled() override;

private:
    friend class CSingleton<FileLogger>;
    FileLogger() = default;
    void CloseLocked();
    bool MakeFileLocked(const std::string& name);

    std::FILE* m_file = nullptr;
    LogFolder m_folder;
    std::string m_fileName;
    bool m_runLog = false;  // made by OpenIn: RemoveOwnFiles takes it away
};
