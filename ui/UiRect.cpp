/*
 * Converts between number texts and the integer, rectangle and size types. ParseRect and ParseSize
 * go through ParseIntList, which hands each piece between commas to ParseInt. Outputs are written
 * only after the whole text has been accepted.
 */
#include "ui/UiRect.h"

#include <charconv>
#include <vector>

#include "commonlib/util/CommonUtils.h"

namespace ui {
namespace {

// An empty piece fails in ParseInt, so "1,,2" and "1,2," are both refused.
bool ParseIntList(std::u16string_view text, size_t count, int* out) {
    std::vector<int> values;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(u',', start);
        int value = 0;
        // Without a further comma, npos is passed as the length and substr takes the rest of the
        // text.
        if (!ParseInt(
                text.substr(start, comma == std::u16string_view::npos ? comma : comma - start),
                value)) {
            return false;
        }
        values.push_back(value);
        if (comma == std::u16string_view::npos)
            break;
        start = comma + 1;
    }
    if (values.size() != count)
        return false;
    for (size_t i = 0; i < count; ++i)
        out[i] = values[i];
    return true;
}

}  // namespace

bool ParseInt(std::u16string_view text, int& out) {
    std::string narrow = WideToUtf8(TrimWide(text));
    if (narrow.empty())
        return false;
    const char* begin = narrow.data();
    // from_chars accepts a leading minus but not a plus.
    if (*begin == '+')
        ++begin;
    int value = 0;
    auto [end, error] = std::from_chars(begin, narrow.data() + narrow.size(), value);
    // Stopping early means trailing characters, as in "12px"; a number too large for int is
    // reported through error.
    if (error != std::errc() || end != narrow.data() + narrow.size())
        return false;
    out = value;
    return true;
}

bool ParseRect(std::u16string_view text, UiRect& out) {
    int values[4];
    if (!ParseIntList(text, 4, values))
        return false;
    out = UiRect{values[0], values[1], values[2], values[3]};
    return true;
}

bool ParseSize(std::u16string_view text, UiSize& out) {
    int values[2];
    if (!ParseIntList(text, 2, values))
        return false;
    out = UiSize{values[0], values[1]};
    return true;
}

std::u16string RectToText(const UiRect& rect) {
    return Utf8ToWide(std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                      std::to_string(rect.right) + "," + std::to_string(rect.bottom));
}

}  // namespace ui
