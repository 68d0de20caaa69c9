// The one read loop of the fixture servers: more of what a connection sent, appended to the
// bytes the server has read and not used yet, until a request's head is in or a body's length.
//
// Threads: the connection's.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Reads up to size bytes of the connection into data (plain or TLS): how many, 0 or less once
// it has ended or failed.
using ConnectionRead = std::function<long(char* data, size_t size)>;

// Reads until buffer holds marker; false when the connection ends first, or when more than
// limit bytes came without it.
bool ReadUntil(std::string& buffer, const ConnectionRead& read, std::string_view marker,
               size_t limit);
// Reads until buffer holds count bytes; false when the connection ends first.
bool ReadCount(std::string& buffer, const ConnectionRead& read, size_t count);
