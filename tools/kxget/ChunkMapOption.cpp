/*
 * Turns a --chunk-map argument into a ChunkMapSource, from a local file in one read or from a URL
 * in steps. The URL path asks for the fixed-size header, learns from it how long the head is,
 * fetches the head, and leaves a callback for the entries. In both, a null source means failure,
 * and unreadable tells a failed read from bytes that do not parse.
 */
#include "tools/kxget/ChunkMapOption.h"

#include <optional>

#include "commonlib/delta/ChunkMap.h"
#include "tools/kxget/HttpFetch.h"

namespace {

ChunkMapOptionResult FromFile(const std::string& path) {
    ChunkMapOptionResult result;
    std::string bytes;
    if (!ReadSmallFile(path, kMaxChunkMapBytes, bytes, result.error)) {
        result.unreadable = true;
        return result;
    }
    std::optional<ChunkList> map = ParseChunkMap(bytes, result.error);
    if (map) {
        result.source = std::make_shared<ChunkMapSource>();
        result.source->map = std::move(*map);
    }
    return result;
}

ChunkMapOptionResult FromUrl(const std::string& url) {
    ChunkMapOptionResult result;
    result.fromUrl = true;
    std::string header;
    // Found here, on the main thread: the entries are fetched on the seeding thread.
    const ProxyRoute route = WaitForProxyRoute(url);
    if (!FetchUrl(url, kMaxChunkMapBytes, header, result.error,
                  {.length = kChunkMapHeaderBytes, .route = route})) {
        result.unreadable = true;
        return result;
    }
    const std::optional<ChunkMapLayout> layout = ReadChunkMapHeader(header, result.error);
    if (!layout) {
        return result;
    }
    // This request starts at offset 0 again, so head holds the header bytes too and the parser
    // gets one contiguous piece.
    std::string head;
    if (!FetchUrl(url, kMaxChunkMapBytes, head, result.error,
                  {.length = static_cast<int64_t>(layout->headBytes), .route = route})) {
        result.unreadable = true;
        return result;
    }
    std::optional<ChunkList> map = ParseChunkMapHead(head, result.error);
    if (!map) {
        return result;
    }
    result.source = std::make_shared<ChunkMapSource>();
    result.source->map = std::move(*map);
    // url and route are captured by value because the callback outlives this call. Handing the
    // route over keeps FetchUrl from calling WaitForProxyRoute on the seeding thread.
    result.source->fetchEntries = [url, route](ByteSpan where, std::string& bytes,
                                               std::string& error, const std::atomic<bool>& stop) {
        return FetchUrl(
            url, kMaxChunkMapBytes, bytes, error,
            {.offset = where.offset, .length = where.length, .route = route, .stop = &stop});
    };
    return result;
}

}  // namespace

ChunkMapOptionResult LoadChunkMapOption(const std::string& fileOrUrl) {
    return IsUrl(fileOrUrl) ? FromUrl(fileOrUrl) : FromFile(fileOrUrl);
}
