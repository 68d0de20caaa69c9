// The chunk map kxget seeds a download with (--chunk-map): a map file read whole, every
// group's entries known; or a URL, of which the head is fetched before the download starts
// and the entries the seeding wants later, each span by a range request.
#pragma once

#include <memory>
#include <string>

#include "commonlib/download/ChunkMapSource.h"

struct ChunkMapOptionResult {
    std::shared_ptr<ChunkMapSource> source;  // null when it could not be had
    bool fromUrl = false;
    bool unreadable = false;  // the file or the URL could not be read (else it did not parse)
    std::string error;
};

ChunkMapOptionResult LoadChunkMapOption(const std::string& fileOrUrl);
