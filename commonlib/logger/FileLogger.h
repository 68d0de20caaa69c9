// The file sink: each line is a record of a 4-byte little-endian length and that many bytes
// of UTF-16LE text, its whole 8-byte blocks enciphered (LogCipher.h). Each record is flushed
// at once. Starts closed; Open() truncates or creates the file.
#pragma once

#include <cstdio>

#include "commonlib/logger/BaseLogger.h"
#include "commonlib/thread/Singleton.h"

class FileLogger : public BaseLogger, public CSingleton<FileLogger> {
public:
    ~FileLogger() override;

    // path is in Windows form. Returns true if the file is open.
    bool Open(std::u16string_view path);
    void Close();

protected:
    void Write(std::u16string& line) override;
    bool IsEnabled() override;

private:
    friend class CSingleton<FileLogger>;
    FileLogger() = default;
    void CloseLocked();

    std::FILE* m_file = nullptr;
};
