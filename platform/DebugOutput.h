// What stands in for the debugger output: standard error, only when KX_TRACE=1 is set.
#pragma once

#include <string_view>

namespace platform {

bool IsDebugOutputOn();
void OutputDebugString(std::u16string_view text);

}  // namespace platform
