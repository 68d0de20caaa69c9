// The error pairs of the download engine and its requests, in words for a person (English):
// the causes kxget prints and the download notices give.
#pragma once

#include <cstdint>
#include <string>

// What a source's (kind, code) means, as "the server answered HTTP 404 (not found)".
std::u16string DescribeDownloadError(int32_t kind, int32_t code);
// A system error code (the Windows numbering of platform/File.h) in words.
std::u16string DescribeSystemError(uint32_t code);
// A task's result (the completion's ec) in words; empty for 0 and for codes it does not know.
std::u16string DescribeTaskResult(int32_t ec);
