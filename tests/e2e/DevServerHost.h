// A kxdevserver on a free loopback port for an end-to-end test, and the JSON it writes.
#pragma once

#include <json/json.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FileBytes.h"
#include "tests/support/RunProcess.h"

inline Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    return value;
}

// The statistics records a kxdevserver wrote to its --record file.
inline std::vector<Json::Value> StatisticsRecords(const std::string& recordFile) {
    std::vector<Json::Value> records;
    std::ifstream in(recordFile);
    std::string line;
    while (std::getline(in, line)) {
        Json::Value entry = ParseJson(line);
        if (entry["kind"].asString() == "statistics" && entry["ok"].asBool()) {
            records.push_back(entry);
        }
    }
    return records;
}

// Starts a kxdevserver with args, recording into folder/name.jsonl; its ready object (empty
// when it did not come up).
inline Json::Value StartDevServer(std::unique_ptr<BackgroundProcess>& host,
                                  const std::string& folder, const std::string& name,
                                  std::vector<std::string> args) {
    const std::string ready = folder + "/" + name + ".ready";
    std::vector<std::string> argv{BuiltProgram("tools/kxdevserver/kxdevserver"),
                                  "--http",
                                  "127.0.0.1:0",
                                  "--record",
                                  folder + "/" + name + ".jsonl",
                                  "--ready-file",
                                  ready};
    argv.insert(argv.end(), args.begin(), args.end());
    host = std::make_unique<BackgroundProcess>(argv);
    for (int i = 0; i < 1000 && ReadFileBytes(ready).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ParseJson(ReadFileBytes(ready));
}
