// kxget's --limit-rate value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Bytes a second: a whole number, optionally followed by K (x 1024) or M (x 1024 * 1024), in
// either case; 0 is no cap. Nothing when the text is not such a number (empty, signed, a
// fraction, another unit, more than 64 bits hold).
std::optional<int64_t> ParseLimitRate(std::string_view text);
