// ASCII case, as protocol words (schemes, header names and values, hosts, tokens) and the
// Windows names the system keeps are compared: only A-Z change, every other character stays
// as it is, whatever the locale. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char16_t AsciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
std::string AsciiLower(std::string_view text);
std::u16string AsciiLower(std::u16string_view text);

// Whether text begins with prefix, A-Z and a-z alike.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
