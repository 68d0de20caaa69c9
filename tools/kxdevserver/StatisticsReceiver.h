// Reading the statistics posts: a JSON array of {"body": upper-case hex of the DES cipher
// text, "headers": {}} records. Each body is deciphered with the statistics key, its PKCS #7
// padding checked and removed, and the tab-separated line split into columns, which are
// named after the installer's field lists when the column count matches one.
#pragma once

#include <string>
#include <vector>

#include "commonlib/crypto/DES.h"

struct StatisticsRecord {
    bool ok = false;
    std::string error;  // when not ok
    std::string line;
    std::vector<std::string> columns;
    std::string fieldList;                // "InstallOutcomeFields", "PlatformEventFields" or ""
    std::vector<std::string> fieldNames;  // one per column when fieldList is set
};

class StatisticsDecipher {
public:
    explicit StatisticsDecipher(const std::string& key8);
    // False with a message for text that is not hex of whole blocks or has bad padding.
    bool Decipher(const std::string& hexText, std::string& plain, std::string& error) const;

private:
    // DES deciphers with the enciphering network run on the round keys in reverse order.
    DesKeySchedule m_reversed;
};

// False (with a message) when the body is not a JSON array; records that cannot be read are
// returned with ok false.
bool ReadStatisticsPost(const std::string& body, const StatisticsDecipher& decipher,
                        std::vector<StatisticsRecord>& records, std::string& error);
