/*
 * Turns a server's Retry-After value or a count of failures into a wait in milliseconds, capped at
 * kMaxRetryAfterMs. A header value is trimmed and read as plain seconds, or failing that as an
 * HTTP date whose distance from the caller's clock becomes the seconds. The back-off is pure
 * arithmetic; its randomness arrives through the jitter argument.
 */
#include "commonlib/http/RetryDelay.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <random>

#include "commonlib/thread/MainThreadTask.h"

namespace {

bool ParseDigits(std::string_view text, int64_t& value) {
    // from_chars accepts a leading minus for a signed type, so the first character must be a
    // digit: "-5" fails here, as does an empty text.
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return false;
    }
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, which puts the leap day last. For 6 Nov 1994: era 4, yoe 394,
    // doy 245 + 5 = 250, doe 144155, and 4 * 146097 + 144155 - 719468 = 9075 days.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" as seconds since 1970.
std::optional<int64_t> ParseImfFixdate(std::string_view text) {
    static constexpr std::array<std::string_view, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The length is tested first, so the fixed positions and substr calls below stay inside the
    // text.
    if (text.size() != 29 || text[3] != ',' || text[4] != ' ' || text[7] != ' ' ||
        text[11] != ' ' || text[16] != ' ' || text[19] != ':' || text[22] != ':' ||
        text.substr(25) != " GMT") {
        return std::nullopt;
    }
    int64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
    const auto month = std::find(kMonths.begin(), kMonths.end(), text.substr(8, 3));
    if (month == kMonths.end() || !ParseDigits(text.substr(5, 2), day) ||
        !ParseDigits(text.substr(12, 4), year) || !ParseDigits(text.substr(17, 2), hour) ||
        !ParseDigits(text.substr(20, 2), minute) || !ParseDigits(text.substr(23, 2), second) ||
        day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    const int64_t days = DaysFromCivil(year, month - kMonths.begin() + 1, day);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

std::optional<uint32_t> ParseRetryAfterMs(std::string_view value, int64_t nowSeconds) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    int64_t seconds = 0;
    if (value.size() > 10 || !ParseDigits(value, seconds)) {
        const std::optional<int64_t> date = ParseImfFixdate(value);
        if (!date) {
            return std::nullopt;
        }
        seconds = std::max<int64_t>(0, *date - nowSeconds);
    }
    // Capping in seconds before multiplying keeps the product within uint32_t: 9999999999 becomes
    // 30, then 30000 ms.
    return static_cast<uint32_t>(std::min<int64_t>(seconds, kMaxRetryAfterMs / 1000) * 1000);
}

uint32_t BackoffMs(int32_t failures, double jitter) {
    // The upper bound keeps the shift within an int. With jitter 1.0, 3 failures give 500 * 4 =
    // 2000 ms and 7 give 32000, cut to 30000.
    const int32_t doublings = std::clamp(failures - 1, 0, 16);
    const double ms = 500.0 * static_cast<double>(1 << doublings) * jitter;
    return static_cast<uint32_t>(std::clamp(ms, 0.0, static_cast<double>(kMaxRetryAfterMs)));
}

double NextJitter() {
    assert(IsOnMainThread());
    static std::minstd_rand engine{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.5, 1.5)(engine);
}
