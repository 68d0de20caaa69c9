/*
 * Gets a block-hash text from a URL or from disk and parses it; unreadable is set only when the
 * text could not be had, so a caller can tell that from a bad format.
 */
#include "tools/kxget/BlockHashSource.h"

#include "tools/kxget/HttpFetch.h"

BlockHashSourceResult LoadBlockHashes(const std::string& fileOrUrl) {
    BlockHashSourceResult result;
    std::string text;
    result.fromUrl = IsUrl(fileOrUrl);
    const bool had = result.fromUrl
                         ? FetchUrl(fileOrUrl, kMaxBlockHashFileBytes, text, result.error)
                         : ReadSmallFile(fileOrUrl, kMaxBlockHashFileBytes, text, result.error);
    if (!had) {
        result.unreadable = true;
        return result;
    }
    result.hashes = ParseBlockHashes(text, result.error);
    return result;
}
