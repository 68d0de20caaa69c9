#include "commonlib/util/CommonUtils.h"

#include <limits>

#include "platform/AsciiCase.h"

namespace {

template <class Int>
Int ParseDecimal(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && IsWideSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Accumulate as a negative number so the most negative value fits.
    Int value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        Int digit = static_cast<Int>(text[i] - u'0');
        // The division rounds toward zero, which gives the smallest value that can still take this
        // digit. For int32_t and digit 8 the limit is -214748364, so 2147483648 still fits as a
        // negative; with digit 9 the limit is -214748363 and the same prefix overflows.
        if (value < (std::numeric_limits<Int>::min() + digit) / 10) {
            overflow = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow) {
        return negative ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    }
    if (negative) {
        return value;
    }
    // "2147483648" reaches the minimum without setting overflow, and negating that would not fit,
    // so it clamps to 2147483647.
    return value == std::numeric_limits<Int>::min() ? std::numeric_limits<Int>::max() : -value;
}

}  // namespace

std::u16string UIntToWide(uint32_t value) {
    return FormatWide(u"%u", value);
}

std::u16string Int64ToWide(int64_t value) {
    // The ll is needed: the formatter cuts a plain %d to 32 bits.
    return FormatWide(u"%lld", value);
}

std::string IntToNarrow(int32_t value) {
    return FormatNarrow("%d", value);
}

std::string UIntToNarrow(uint32_t value) {
    return FormatNarrow("%u", value);
}

std::string Int64ToNarrow(int64_t value) {
    return FormatNarrow("%lld", value);
}

int32_t WideToInt(std::u16string_view text) {
    return ParseDecimal<int32_t>(text);
}

int64_t WideToInt64(std::u16string_view text) {
    return ParseDecimal<int64_t>(text);
}

bool IsWideSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::u16string ToLowerWide(std::u16string_view text) {
    // The C runtime lowers only A-Z in the "C" locale the program runs in.
    return AsciiLower(text);
}

std::u16string TrimWide(std::u16string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsWideSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && IsWideSpace(text[end - 1])) {
        --end;
    }
    return std::u16string(text.substr(begin, end - begin));
}

// Strips every quote at both ends, not one matching pair; quotes inside stay. Text made of quotes
// alone gives an empty string.
std::u16string TrimQuotes(std::u16string_view text) {
    size_t begin = text.find_first_not_of(u'"');
    if (begin == std::u16string_view::npos) {
        return {};
    }
    size_t end = text.find_last_not_of(u'"');
    return std::u16string(text.substr(begin, end - begin + 1));
}

std::u16string ReplaceAllWide(std::u16string_view source, std::u16string_view from,
                              std::u16string_view to) {
    // An empty search text would match at pos without ever moving it on, and the loop below would
    // not end.
    if (from.empty()) {
        return std::u16string(source);
    }
    std::u16string out;
    size_t pos = 0;
    // The search resumes behind the hit in source, so inserted text is not searched again:
    // replacing "a" with "aa" in "aba" gives "aabaa".
    for (size_t hit; (hit = source.find(from, pos)) != std::u16string_view::npos;
         pos = hit + from.size()) {
        out.append(source.substr(pos, hit - pos));
        out.append(to);
    }
    out.append(source.substr(pos));
    return out;
}
