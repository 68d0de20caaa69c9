/*
 * Writes each report to both outputs under one mutex, so reports from different threads do not
 * mix. The record file is reopened for appending each time.
 */
#include "tools/kxdevserver/ReceivedLog.h"

#include <fstream>
#include <iostream>

std::string OneLineJson(const Json::Value& entry) {
    Json::StreamWriterBuilder builder;
    // Empty indentation makes jsoncpp leave out line breaks.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, entry);
}

void ReceivedLog::Report(const std::string& text, const Json::Value& entry) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::cout << text << std::flush;
    if (!m_recordFile.empty()) {
        std::ofstream out(m_recordFile, std::ios::app | std::ios::binary);
        out << OneLineJson(entry) << "\n" << std::flush;
        if (!out) {
            std::cerr << "kxdevserver: cannot append to " << m_recordFile << "\n";
        }
    }
}
