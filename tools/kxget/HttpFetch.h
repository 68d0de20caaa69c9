// What kxget fetches beside the download (block hashes, a chunk map): small answers over the
// same transport settings and proxy as the engine's, bounded in size and time. Blocking, on the
// calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "commonlib/http/ProxyRoutes.h"

bool IsUrl(const std::string& text);

// How a fetch goes: the part of the file, the proxy, when to give up.
struct FetchTerms {
    // With length > 0 only the bytes [offset, offset + length): a server that ignores the
    // range and sends the whole file is cut down to them.
    int64_t offset = 0;
    int64_t length = 0;
    // The proxy route (ProxyRoutes.h) found before, for a fetch off the main thread; none: it
    // is found now, which only the main thread may do.
    std::optional<ProxyRoute> route;
    // Set: the transfer ends at once.
    const std::atomic<bool>* stop = nullptr;
};

// The body of url into text, refused past maxBytes ("longer than N bytes"). False with the
// reason in error.
bool FetchUrl(const std::string& url, int64_t maxBytes, std::string& text, std::string& error,
              const FetchTerms& terms = {});

// A file of at most maxBytes (one byte more is read, so a parser can refuse a longer one).
bool ReadSmallFile(const std::string& path, int64_t maxBytes, std::string& text,
                   std::string& error);
