/*
 * Walks the bytes of a log file record by record, checking each length before using it, then
 * deciphers the body and joins byte pairs into UTF-16 units. The first bad record ends the walk,
 * and the lines read before it are kept in the result.
 */
#include "commonlib/logger/LogRecordReader.h"

LogReadResult ReadLogRecords(const std::vector<uint8_t>& data, const LogKeyWords& key) {
    LogReadResult result;
    size_t pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 4) {
            result.complete = false;
            result.badOffset = pos;
            result.problem = "truncated length field";
            break;
        }
        uint32_t n = static_cast<uint32_t>(data[pos]) | static_cast<uint32_t>(data[pos + 1]) << 8 |
                     static_cast<uint32_t>(data[pos + 2]) << 16 |
                     static_cast<uint32_t>(data[pos + 3]) << 24;
        if (n % 2 != 0) {
            result.complete = false;
            result.badOffset = pos;
            result.problem = "odd record length " + std::to_string(n);
            break;
        }
        // Compared by subtraction so a huge n cannot overflow; the check for 4 bytes above keeps
        // the right side from wrapping. With 10 bytes in all, n = 8 at offset 0 fails, as only 6
        // are left.
        if (n > data.size() - pos - 4) {
            result.complete = false;
            result.badOffset = pos;
            result.problem = "record of " + std::to_string(n) + " bytes runs past the end (" +
                             std::to_string(data.size() - pos - 4) + " left)";
            break;
        }
        std::vector<uint8_t> bytes(data.begin() + static_cast<std::ptrdiff_t>(pos + 4),
                                   data.begin() + static_cast<std::ptrdiff_t>(pos + 4 + n));
        DecipherLogRecord(bytes.data(), bytes.size(), key);
        std::u16string line(n / 2, u'\0');
        for (size_t i = 0; i < line.size(); ++i) {
            line[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        }
        result.lines.push_back(std::move(line));
        // Moves on by at least 4, so a zero-length record gives an empty line and the loop still
        // ends.
        pos += 4 + n;
    }
    return result;
}
