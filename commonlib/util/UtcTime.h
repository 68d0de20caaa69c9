// UTC times as signed scripts carry them: "2027-01-15T08:00:00Z" (ISO 8601, seconds, a "Z").
// One spelling only, so what the publisher signs and what the installer reads cannot differ
// by a time zone or a format. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::string FormatUtcTime(int64_t unixSeconds);
// Nothing for any other spelling, a field out of its range (month 13, 31 April) or a year
// outside 1970-9999.
std::optional<int64_t> ParseUtcTime(std::string_view text);
