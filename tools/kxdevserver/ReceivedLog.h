// Where kxdevserver reports what it received: readable lines on standard output and, when
// a record file is given, one JSON object per line appended to it (flushed at once, so a
// test can read it while the server runs). Thread-safe: connection threads report at once.
#pragma once

#include <json/json.h>

#include <mutex>
#include <string>

class ReceivedLog {
public:
    explicit ReceivedLog(std::string recordFile) : m_recordFile(std::move(recordFile)) {}

    // Prints text (which ends with a line feed) and records entry.
    void Report(const std::string& text, const Json::Value& entry);

private:
    std::mutex m_mutex;
    std::string m_recordFile;
};

// entry as compact JSON on one line, without a line end.
std::string OneLineJson(const Json::Value& entry);
