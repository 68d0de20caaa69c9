// String and number helpers: code page conversions, formatting, number texts, trimming,
// replacing and splitting. Stateless, thread-safe, never fail towards the caller.
//
// Wide text is UTF-16 (std::u16string). The "ANSI code page" of this build is UTF-8, so
// the ANSI and UTF-8 conversions share one rule; they differ only in what stands in for
// text that cannot be converted (a space for WideToAnsi, U+FFFD otherwise).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "commonlib/util/Format.h"

std::string WideToAnsi(std::u16string_view text);
std::u16string AnsiToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

std::u16string UIntToWide(uint32_t value);
std::u16string Int64ToWide(int64_t value);
std::string IntToNarrow(int32_t value);
std::string UIntToNarrow(uint32_t value);
std::string Int64ToNarrow(int64_t value);

// C runtime atoi rules: leading white space, optional sign, decimal digits up to the first
// other character; 0 when there are none. Out-of-range values clamp to the type's limits.
int32_t WideToInt(std::u16string_view text);
int64_t WideToInt64(std::u16string_view text);

// The C runtime's white-space test for wide characters.
bool IsWideSpace(char16_t c);

std::u16string ToLowerWide(std::u16string_view text);
std::u16string TrimWide(std::u16string_view text);
std::u16string TrimQuotes(std::u16string_view text);
std::u16string ReplaceAllWide(std::u16string_view source, std::u16string_view from,
                              std::u16string_view to);

// Cuts source at every delimiter; an empty delimiter yields the whole source.
void SplitWide(std::u16string_view source, std::vector<std::u16string>& out,
               std::u16string_view delimiter, bool skipEmpty);
void SplitSemicolonList(std::u16string_view source, std::list<std::u16string>& out);
void SplitSemicolonNarrow(std::string_view source, std::vector<std::string>& out);
