// Reads back a log file: the records in order, deciphered to UTF-16 lines. A record whose
// length runs past the end of the data, or whose length is odd, stops the reading; the
// offset of that record is reported so a truncated file can be diagnosed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commonlib/logger/LogCipher.h"

struct LogReadResult {
    std::vector<std::u16string> lines;
    bool complete = true;    // false when a bad or truncated record ended the reading
    uint64_t badOffset = 0;  // offset of that record
    std::string problem;     // what was wrong with it
};

LogReadResult ReadLogRecords(const std::vector<uint8_t>& data, const LogKeyWords& key);
