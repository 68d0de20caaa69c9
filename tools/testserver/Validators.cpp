/*
 * Makes the ETag and Last-Modified values of a served file, checks a client's If-Range value
 * against them and writes their header lines. An empty field of FileValidators means that
 * validator is not sent, which both the check and the header lines respect.
 */
#include "tools/testserver/Validators.h"

#include <cstdio>
#include <ctime>

#include <openssl/sha.h>

std::string StrongEtagOf(const std::string& content) {
    // OpenSSL's digest, not a loop over the bytes here: the servers tag files of megabytes,
    // and a byte loop of the tests' own build costs seconds under the sanitizers.
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
    char text[24];
    // Eight digest bytes make 16 hex digits; with two quotes and the terminator that is 19
    // characters of the 24.
    std::snprintf(text, sizeof(text), "\"%02x%02x%02x%02x%02x%02x%02x%02x\"", digest[0], digest[1],
                  digest[2], digest[3], digest[4], digest[5], digest[6], digest[7]);
    return text;
}

std::string HttpDate(int64_t secondsSinceEpoch) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t time = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so second 0 gives "Thu, 01 Jan 1970 00:00:00
    // GMT".
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday],
                  parts.tm_mday, kMonths[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

bool IfRangeHolds(const std::string& value, const FileValidators& sent) {
    // Without this an empty value would equal a validator that is not sent, and the range would be
    // granted.
    if (value.empty()) {
        return false;
    }
    const bool weak = sent.etag.rfind("W/", 0) == 0;
    return (value == sent.etag && !weak) || value == sent.lastModified;
}

std::string ValidatorHeaders(const FileValidators& sent) {
    std::string headers;
    if (!sent.etag.empty()) {
        headers += "ETag: " + sent.etag + "\r\n";
    }
    if (!sent.lastModified.empty()) {
        headers += "Last-Modified: " + sent.lastModified + "\r\n";
    }
    return headers;
}
