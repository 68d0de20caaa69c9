/*
 * Turns a posted JSON array into one record per element: the body is deciphered, split at its
 * tabs, and given field names by its column count. Text that is not an array fails the whole post,
 * while a bad element only yields a record with ok false. The key schedule is set up once in the
 * constructor and only read afterwards, so one decipher object can serve many posts.
 */
#include "tools/kxdevserver/StatisticsReceiver.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "tools/kxdevserver/JsonText.h"

namespace {

// The two lists must keep different lengths, 11 here and 14 below, because ReadRecord tells the
// kinds of line apart by column count alone. Their order is the order of the columns.
const std::vector<std::string> kInstallOutcomeFields = {
    "ftime", "logic_sevice_id", "logname",    "title", "version", "mac", "package_id", "gate",
    "os",    "count_dimension", "count_value"};
const std::vector<std::string> kPlatformEventFields = {
    "ftime",     "server",  "logname",   "event_type", "info_version", "uid",     "platform",
    "device_id", "network", "stats_obj", "event_id",   "event_label",  "context", "stats_col"};

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

bool HexDecode(const std::string& text, std::string& bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexValue(text[i]), low = HexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // The first digit is the high half: "4" and "1" give 4 << 4 | 1 = 0x41.
        bytes.push_back(static_cast<char>(high << 4 | low));
    }
    return true;
}

// Empty columns are kept, so the count is the number of tabs plus one: "a\t\tb" gives three
// columns, and an empty line gives one.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> columns;
    size_t pos = 0;
    while (true) {
        size_t tab = line.find('\t', pos);
        columns.push_back(line.substr(pos, tab == std::string::npos ? tab : tab - pos));
        if (tab == std::string::npos) {
            return columns;
        }
        pos = tab + 1;
    }
}

StatisticsRecord ReadRecord(const Json::Value& item, const StatisticsDecipher& decipher) {
    StatisticsRecord record;
    if (!item.isObject() || !item["body"].isString()) {
        record.error = "record without a string \"body\"";
        return record;
    }
    if (!decipher.Decipher(item["body"].asString(), record.line, record.error)) {
        return record;
    }
    record.ok = true;
    record.columns = SplitTabs(record.line);
    // A line that matches neither length stays ok, with its columns unnamed.
    if (record.columns.size() == kInstallOutcomeFields.size()) {
        record.fieldList = "InstallOutcomeFields";
        record.fieldNames = kInstallOutcomeFields;
    } else if (record.columns.size() == kPlatformEventFields.size()) {
        record.fieldList = "PlatformEventFields";
        record.fieldNames = kPlatformEventFields;
    }
    return record;
}

}  // namespace

StatisticsDecipher::StatisticsDecipher(const std::string& key8) {
    // A key shorter than 8 bytes is filled up with zeros; bytes past the eighth are ignored.
    uint8_t key[8] = {};
    std::memcpy(key, key8.data(), std::min<size_t>(8, key8.size()));
    DesKeySchedule forward;
    DesSetKey(forward, key);
    std::reverse_copy(std::begin(forward.roundKeys), std::end(forward.roundKeys),
                      std::begin(m_reversed.roundKeys));
}

bool StatisticsDecipher::Decipher(const std::string& hexText, std::string& plain,
                                  std::string& error) const {
    std::string cipher;
    if (!HexDecode(hexText, cipher) || cipher.empty() || cipher.size() % 8 != 0) {
        error = "body is not hex of whole 8-byte blocks";
        return false;
    }
    std::string out;
    for (size_t i = 0; i < cipher.size(); i += 8) {
        // One block in gives the block and a padding block out; the first is the plain text.
        uint8_t block[16];
        DesEncrypt(m_reversed, reinterpret_cast<const uint8_t*>(cipher.data() + i), 8, block);
        out.append(reinterpret_cast<const char*>(block), 8);
    }
    // The last byte is the padding length, and that many bytes at the end must all equal it: 5
    // bytes of text are followed by 03 03 03, and 8 bytes by a whole block of 08. The check for an
    // empty cipher above keeps back() valid.
    unsigned pad = static_cast<unsigned char>(out.back());
    if (pad < 1 || pad > 8 || std::any_of(out.end() - pad, out.end(), [pad](char c) {
            return static_cast<unsigned char>(c) != pad;
        })) {
        error = "bad padding (wrong statistics key?)";
        return false;
    }
    out.resize(out.size() - pad);
    plain = out;
    return true;
}

bool ReadStatisticsPost(const std::string& body, const StatisticsDecipher& decipher,
                        std::vector<StatisticsRecord>& records, std::string& error) {
    Json::Value root;
    if (!ParseJsonText(body, root, error) || !root.isArray()) {
        // JSON that parses but is not an array leaves no parser message, so the colon is dropped.
        error = "statistics body is not a JSON array" + (error.empty() ? "" : ": " + error);
        return false;
    }
    records.clear();
    for (const Json::Value& item : root) {
        records.push_back(ReadRecord(item, decipher));
    }
    return true;
}
