// The block hashes kxget checks a download against: a file, or a URL fetched before the
// download starts over the same transport settings and proxy as the engine's (at most
// kMaxBlockHashFileBytes; a longer answer is refused unread). Main thread; blocking, bounded by
// a time-out.
#pragma once

#include <optional>
#include <string>

#include "commonlib/crypto/BlockHashes.h"

struct BlockHashSourceResult {
    std::optional<BlockHashes> hashes;
    // Set when there are none: the text was had but is not block hashes (parsed false), or
    // it could not be had at all (read or fetch failed).
    bool unreadable = false;
    bool fromUrl = false;  // the source was a URL
    std::string error;
};

BlockHashSourceResult LoadBlockHashes(const std::string& fileOrUrl);
