// String and number helpers: formatting, number texts, trimming and replacing. Stateless,
// thread-safe, never fail towards the caller. Wide text is UTF-16 (std::u16string).
//
// The code page conversions and the splitters live in platform/, which needs them itself;
// this header brings them along so its users see one set of string helpers.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#include "commonlib/util/Format.h"
#include "platform/CodePage.h"
#include "platform/TextSplit.h"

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
