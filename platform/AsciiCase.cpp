/*
 * Lowers ASCII letters and matches prefixes without regard to ASCII case; the narrow and the
 * UTF-16 overloads forward to shared templates, so both widths follow one rule.
 */
#include "platform/AsciiCase.h"

namespace {

template <typename Char>
std::basic_string<Char> Lowered(std::basic_string_view<Char> text) {
    std::basic_string<Char> lower(text);
    for (Char& c : lower) {
        c = AsciiLower(c);
    }
    return lower;
}

template <typename Char>
bool PrefixNoCase(std::basic_string_view<Char> text, std::basic_string_view<Char> prefix) {
    // Tested first so the loop can index text at each position of prefix; an empty prefix matches
    // any text, even an empty one.
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(text[i]) != AsciiLower(prefix[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string AsciiLower(std::string_view text) {
    return Lowered(text);
}

std::u16string AsciiLower(std::u16string_view text) {
    return Lowered(text);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return PrefixNoCase(text, prefix);
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return PrefixNoCase(text, prefix);
}
