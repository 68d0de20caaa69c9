#include "commonlib/util/CommonUtils.h"

#include <limits>

namespace {

void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes `replacement`.
std::string EncodeUtf8(std::u16string_view text, uint32_t replacement) {
    std::string out;
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = replacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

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
    return value == std::numeric_limits<Int>::min() ? std::numeric_limits<Int>::max() : -value;
}

}  // namespace

std::string WideToAnsi(std::u16string_view text) {
    return EncodeUtf8(text, u' ');
}

std::u16string AnsiToWide(std::string_view text) {
    return Utf8ToWide(text);
}

std::string WideToUtf8(std::u16string_view text) {
    return EncodeUtf8(text, 0xFFFD);
}

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b0 = static_cast<unsigned char>(text[i]);
        uint32_t code = 0xFFFD;
        size_t length = 1;
        size_t need = b0 < 0x80                  ? 0
                      : b0 >= 0xC2 && b0 <= 0xDF ? 1
                      : b0 >= 0xE0 && b0 <= 0xEF ? 2
                      : b0 >= 0xF0 && b0 <= 0xF4 ? 3
                                                 : 99;  // not a lead byte
        if (need == 0) {
            code = b0;
        } else if (need != 99) {
            uint32_t c = b0 & (0x3F >> need);
            bool valid = true;
            for (size_t k = 1; k <= need; ++k) {
                if (i + k >= text.size() ||
                    (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                    // A cut-off sequence stands as one replacement character.
                    valid = false;
                    length = k;
                    break;
                }
                c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
            bool overlong = (need == 2 && c < 0x800) || (need == 3 && c < 0x10000);
            bool outside = c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
            if (valid && !overlong && !outside) {
                code = c;
                length = need + 1;
            }
        }
        if (code >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}

std::u16string UIntToWide(uint32_t value) {
    return FormatWide(u"%u", value);
}

std::u16string Int64ToWide(int64_t value) {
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
    std::u16string out(text);
    for (auto& c : out) {
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
    }
    return out;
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
    if (from.empty()) {
        return std::u16string(source);
    }
    std::u16string out;
    size_t pos = 0;
    for (size_t hit; (hit = source.find(from, pos)) != std::u16string_view::npos;
         pos = hit + from.size()) {
        out.append(source.substr(pos, hit - pos));
        out.append(to);
    }
    out.append(source.substr(pos));
    return out;
}

namespace {

template <class String, class View, class Out>
void SplitInto(View source, Out& out, View delimiter, bool skipEmpty) {
    out.clear();
    if (source.empty()) {
        if (!skipEmpty) {
            out.push_back(String());
        }
        return;
    }
    if (delimiter.empty()) {
        out.push_back(String(source));
        return;
    }
    size_t pos = 0;
    for (size_t hit; (hit = source.find(delimiter, pos)) != View::npos;
         pos = hit + delimiter.size()) {
        if (hit > pos || !skipEmpty) {
            out.push_back(String(source.substr(pos, hit - pos)));
        }
    }
    if (pos < source.size() || !skipEmpty) {
        out.push_back(String(source.substr(pos)));
    }
}

}  // namespace

void SplitWide(std::u16string_view source, std::vector<std::u16string>& out,
               std::u16string_view delimiter, bool skipEmpty) {
    SplitInto<std::u16string>(source, out, delimiter, skipEmpty);
}

void SplitSemicolonList(std::u16string_view source, std::list<std::u16string>& out) {
    SplitInto<std::u16string>(source, out, std::u16string_view(u";"), false);
}

void SplitSemicolonNarrow(std::string_view source, std::vector<std::string>& out) {
    SplitInto<std::string>(source, out, std::string_view(";"), false);
}
