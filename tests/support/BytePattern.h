// Test content whose bytes differ at every offset, so a block written at the wrong place
// shows in a byte comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dltest {

inline std::string Pattern(size_t size, uint32_t seed = 1) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 24);
    }
    return s;
}

}  // namespace dltest
