// What kxget fetches beside the download (block hashes, a chunk map): small answers over the
// same transport settings and proxy as the engine's, bounded in size and time. Blocking, on the
// calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

bool IsUrl(const std::string& text);

// The body of url into text, refused past maxBytes ("longer than N bytes"). With length > 0
// only the bytes [offset, offset + length): a server that ignores the range and sends the whole
// file is cut down to them. A set stop ends the transfer at once. False with the reason in
// error.
bool FetchUrl(const std::string& url, int64_t maxBytes, std::string& text, std::string& error,
              int64_t offset = 0, int64_t length = 0, const std::atomic<bool>* stop = nullptr);

// A file of at most maxBytes (one byte more is read, so a parser can refuse a longer one).
bool ReadSmallFile(const std::string& path, int64_t maxBytes, std::string& text,
                   std::string& error);
