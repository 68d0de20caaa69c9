/*
 * Splits off an optional unit letter, reads the rest as a whole decimal number and multiplies the
 * two, refusing anything left over.
 */
#include "tools/kxget/LimitRateOption.h"

#include <charconv>
#include <limits>

std::optional<int64_t> ParseLimitRate(std::string_view text) {
    int64_t unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
            case 'k':
            case 'K':
                unit = 1024;
                break;
            case 'm':
            case 'M':
                unit = 1024 * 1024;
                break;
            default:
                break;
        }
    }
    const std::string_view digits = unit == 1 ? text : text.substr(0, text.size() - 1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
        return std::nullopt;  // from_chars would take a minus sign
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Dividing the limit keeps the multiplication from overflowing: 9007199254740991K fits, one
    // more does not. For 1.5M from_chars stops at the dot, so end shows the leftover.
    if (error != std::errc() || end != digits.data() + digits.size() ||
        value > std::numeric_limits<int64_t>::max() / unit) {
        return std::nullopt;
    }
    return value * unit;
}
