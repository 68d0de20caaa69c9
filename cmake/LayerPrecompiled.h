// Standard headers most sources of the layers include, compiled once per build
// (KxLayers.cmake). Only the standard library belongs here: a system library's macros would
// reach every source, and a header of ours would rebuild every layer when it changes.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
