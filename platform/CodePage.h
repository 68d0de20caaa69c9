// Code page conversions between UTF-16 wide text (std::u16string) and narrow text.
// Stateless, thread-safe, never fail towards the caller.
//
// The "ANSI code page" of this build is UTF-8, so the ANSI and UTF-8 conversions share one
// rule; they differ only in what stands in for text that cannot be converted (a space for
// WideToAnsi, U+FFFD otherwise).
#pragma once

#include <string>
#include <string_view>

std::string WideToAnsi(std::u16string_view text);
std::u16string AnsiToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);
