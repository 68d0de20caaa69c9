/*
 * Both public functions are one loop with a different stop condition, which is tested before each
 * read, so bytes already in the buffer can satisfy a call without touching the connection.
 */
#include "tools/testserver/ReadLoop.h"

#include <limits>

namespace {

bool ReadWhile(std::string& buffer, const ConnectionRead& read,
               const std::function<bool()>& wanting, size_t limit) {
    char chunk[16384];
    while (wanting()) {
        // Checked only while the condition is unmet, so the buffer may pass limit by up to one
        // chunk and still succeed.
        if (buffer.size() > limit) {
            return false;
        }
        const long n = read(chunk, sizeof(chunk));
        if (n <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool ReadUntil(std::string& buffer, const ConnectionRead& read, std::string_view marker,
               size_t limit) {
    return ReadWhile(
        buffer, read, [&] { return buffer.find(marker) == std::string::npos; }, limit);
}

bool ReadCount(std::string& buffer, const ConnectionRead& read, size_t count) {
    return ReadWhile(
        buffer, read, [&] { return buffer.size() < count; }, std::numeric_limits<size_t>::max());
}
