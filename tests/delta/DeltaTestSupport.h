// What the delta tests share: random bytes of a fixed seed, and chunk lists written as text so
// a row of a table shows the file it is about.
#pragma once

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "commonlib/delta/ChunkList.h"

namespace deltatest {

inline std::string RandomBytes(size_t size, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() >> 56);
    }
    return bytes;
}

inline constexpr uint32_t kChunkBytes = 1000;

// A chunk list from text: chunks are letters, each kChunkBytes long unless a length follows
// ("a", "b:4096"); groups are separated by "|". Equal letters are equal chunks (the letter is
// their hash), other letters other chunks.
inline ChunkList ListOf(std::string_view text) {
    ChunkListBuilder builder;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
            continue;
        }
        const uint64_t hash = static_cast<unsigned char>(text[i]);
        uint32_t length = kChunkBytes;
        if (i + 1 < text.size() && text[i + 1] == ':') {
            length = 0;
            for (i += 2; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]));
                 ++i) {
                length = length * 10 + static_cast<uint32_t>(text[i] - '0');
            }
            --i;
        }
        const size_t next = text.find_first_not_of(' ', i + 1);
        builder.AddEntry(ChunkEntry{(hash << kChunkLengthBits) | length},
                         next != std::string_view::npos && text[next] == '|');
    }
    return builder.Finish();
}

}  // namespace deltatest
