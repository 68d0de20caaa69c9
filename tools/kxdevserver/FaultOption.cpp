#include "tools/kxdevserver/FaultOption.h"

#include <charconv>
#include <functional>
#include <map>

namespace {

// The number must fill the whole text. A minus sign is allowed, which shifts and deltas can use; a
// leading plus, a space, trailing characters or an overflow make it fail.
bool ToInt64(const std::string& text, int64_t& value) {
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

// Reads through 64 bits so that a value too large for int is refused, not cut off: 3000000000
// fails and value stays as it was.
bool ToInt(const std::string& text, int& value) {
    int64_t wide = 0;
    if (!ToInt64(text, wide) || wide < INT32_MIN || wide > INT32_MAX) {
        return false;
    }
    value = static_cast<int>(wide);
    return true;
}

using Setter = std::function<bool(FaultOption&, const std::string&)>;

// A key without a value that turns a fault on.
Setter Flag(bool FaultSpec::*member) {
    return [member](FaultOption& o, const std::string& v) {
        o.fault.*member = true;
        return v.empty();
    };
}

const std::map<std::string, Setter>& Setters() {
    static const std::map<std::string, Setter> setters = {
        {"delay", [](FaultOption& o, const std::string& v) { return ToInt(v, o.fault.delayMs); }},
        {"status", [](FaultOption& o, const std::string& v) { return ToInt(v, o.fault.status); }},
        {"body",
         [](FaultOption& o, const std::string& v) {
             o.fault.statusBody = v;
             return true;
         }},
        {"location",
         [](FaultOption& o, const std::string& v) {
             o.fault.location = v;
             return true;
         }},
        {"ignore-range", Flag(&FaultSpec::ignoreRange)},
        {"reset-after",
         [](FaultOption& o, const std::string& v) { return ToInt64(v, o.fault.resetAfter); }},
        {"stall-after",
         [](FaultOption& o, const std::string& v) { return ToInt64(v, o.fault.stallAfter); }},
        {"stall-ms",
         [](FaultOption& o, const std::string& v) { return ToInt(v, o.fault.stallMs); }},
        {"length-delta",
         [](FaultOption& o, const std::string& v) {
             return ToInt64(v, o.fault.contentLengthDelta);
         }},
        {"range-shift",
         [](FaultOption& o, const std::string& v) { return ToInt64(v, o.fault.rangeStartShift); }},
        {"total",
         [](FaultOption& o, const std::string& v) { return ToInt64(v, o.fault.totalOverride); }},
        {"rate",
         [](FaultOption& o, const std::string& v) { return ToInt64(v, o.fault.bytesPerSecond); }},
        {"pace-after",
         [](FaultOption& o, const std::string& v) { return ToInt64(v, o.fault.paceAfter); }},
        {"retry-after",
         [](FaultOption& o, const std::string& v) {
             o.fault.retryAfter = v;
             return !v.empty();
         }},
        {"no-validators", Flag(&FaultSpec::noValidators)},
        {"weak-etag", Flag(&FaultSpec::weakEtag)},
        {"close", Flag(&FaultSpec::closeAfter)},
        {"unsized-keep-open", Flag(&FaultSpec::unsizedKeepOpen)},
        {"gzip", Flag(&FaultSpec::gzip)},
        {"flip-at",
         [](FaultOption& o, const std::string& v) { return ToInt64(v, o.fault.flipAt); }},
        {"flip-bytes",
         [](FaultOption& o, const std::string& v) {
             return ToInt64(v, o.fault.flipBytes) && o.fault.flipBytes > 0;
         }},
        {"times", [](FaultOption& o, const std::string& v) { return ToInt(v, o.times); }},
    };
    return setters;
}

// The end of the item at pos: the next comma that a space does not follow, so an HTTP date
// ("Tue, 15 Dec 2026 10:00:05 GMT") stays one value.
size_t ItemEnd(const std::string& text, size_t pos) {
    size_t comma = text.find(',', pos);
    // The rule holds for any value: "body=a, b,times=2" splits into "body=a, b" and "times=2". A
    // comma at the very end has no follower and counts as a separator.
    while (comma != std::string::npos && comma + 1 < text.size() && text[comma + 1] == ' ') {
        comma = text.find(',', comma + 1);
    }
    return comma;
}

}  // namespace

bool ParseFaultOption(const std::string& text, FaultOption& out, std::string& error) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) {
        error = "--fault wants PATH:key=value,...: " + text;
        return false;
    }
    FaultOption option;
    option.path = text.substr(0, colon);
    std::string rest = text.substr(colon + 1);
    size_t pos = 0;
    // After the last item pos is set to one past the size, which ends the loop; up to then it
    // never exceeds the size, as substr requires. Empty items are skipped, so "/x:" and a trailing
    // comma are accepted.
    while (pos <= rest.size()) {
        size_t comma = ItemEnd(rest, pos);
        std::string item = rest.substr(pos, comma == std::string::npos ? comma : comma - pos);
        pos = comma == std::string::npos ? rest.size() + 1 : comma + 1;
        if (item.empty()) {
            continue;
        }
        // Only the first equals sign separates, so "location=/b?x=1" keeps its query. Without one,
        // npos makes the whole item the key.
        size_t equals = item.find('=');
        std::string key = item.substr(0, equals);
        std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
        auto setter = Setters().find(key);
        if (setter == Setters().end() || !setter->second(option, value)) {
            error = "--fault: bad item \"" + item + "\" in " + text;
            return false;
        }
    }
    out = option;
    return true;
}

const char* FaultOptionHelp() {
    return "      delay=MS          wait before the status line\n"
           "      status=CODE       answer with this status instead (body=TEXT, location=URL)\n"
           "      ignore-range      answer 200 with the whole file to a ranged request\n"
           "      reset-after=N     send N body bytes, then reset the connection\n"
           "      stall-after=N     send N body bytes, then wait stall-ms=MS\n"
           "      length-delta=N    announce Content-Length + N, send the true body\n"
           "      range-shift=N     serve the asked range shifted by N bytes\n"
           "      total=N           announce N as the total in Content-Range\n"
           "      rate=BYTES        pace the body at BYTES a second\n"
           "      pace-after=N      with rate: send N body bytes at full speed, pace the rest\n"
           "      flip-at=N         send body byte N (and flip-bytes=M - 1 more) inverted\n"
           "      retry-after=TEXT  with status: a Retry-After header (seconds or an HTTP date)\n"
           "      no-validators     send a file without ETag and Last-Modified (If-Range then\n"
           "                        never matches)\n"
           "      weak-etag         send the file's ETag as W/\"...\" (If-Range never matches\n"
           "                        it; Last-Modified still does)\n"
           "      close             close the connection after the response\n"
           "      unsized-keep-open no Content-Length, and the connection stays open after\n"
           "                        the body: only a Content-Range says where it ends\n"
           "      gzip              answer 200 with the whole file gzip-compressed\n"
           "                        (Content-Encoding: gzip), ranges or not\n"
           "      times=N           how many requests get it (-1: every one; default 1)\n";
}
