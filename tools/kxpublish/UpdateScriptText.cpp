/*
 * Builds the text of an update script and of the two files published beside a package.
 * DescribePackage computes sizes, digests, times and file names from the package bytes and its
 * URL, and BuildUpdateScript turns the result into an [Install] section. The digests are taken
 * from text made by BlockHashFileText and ChunkMapFileText, so the published files must hold
 * exactly what these return for the same bytes. No signature line is written here.
 */
#include "tools/kxpublish/UpdateScriptText.h"

#include "commonlib/crypto/BlockHashes.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/delta/ChunkList.h"
#include "commonlib/delta/ChunkMap.h"
#include "commonlib/util/UtcTime.h"

namespace {

// The last component of url's path with suffix: a file published beside the package.
std::string NameBeside(const std::string& url, const char* suffix) {
    // The query and fragment go first, since a slash inside them would otherwise be taken for the
    // last path separator. "a/pkg.bin?v=1/2" with ".chunkmap" gives "pkg.bin.chunkmap". Without a
    // slash, rfind returns npos, and adding 1 wraps to 0, which keeps the whole path.
    std::string path = url.substr(0, url.find_first_of("?#"));
    return path.substr(path.rfind('/') + 1) + suffix;
}

void AddLine(std::string& text, const char* key, const std::string& value) {
    text += key;
    text += "=";
    text += value;
    text += "\r\n";
}

void AddLineIfSet(std::string& text, const char* key, const std::string& value) {
    if (!value.empty()) {
        AddLine(text, key, value);
    }
}

}  // namespace

ScriptPackage DescribePackage(const std::string& url, const std::string& bytes,
                              const std::string& version, int64_t now) {
    // now is in seconds: the expiry adds kDefaultScriptDays times 86400 to it.
    ScriptPackage package;
    package.url = url;
    package.size = static_cast<int64_t>(bytes.size());
    package.md5 = MD5(bytes.data(), bytes.size()).hex_digest();
    package.sha256 = Sha256Hex(bytes);
    package.version = version;
    package.issued = FormatUtcTime(now);
    package.expires = FormatUtcTime(now + kDefaultScriptDays * 24 * 3600);
    package.channel = kReleaseChannel;
    package.blockHashes = BlockHashFileName(url);
    package.blockHashesSha256 = Sha256Hex(BlockHashFileText(bytes));
    package.chunkMapSha256 = ChunkMapHeadSha256(ChunkMapFileText(bytes));
    // An empty digest means no map could be made. The name then stays empty too, so the script
    // leaves out both chunk-map lines instead of naming a file it can't pin.
    if (!package.chunkMapSha256.empty()) {
        package.chunkMap = ChunkMapFileName(url);
    }
    return package;
}

std::string BlockHashFileText(const std::string& bytes) {
    return FormatBlockHashes(HashBlocks(bytes));
}

std::string BlockHashFileName(const std::string& url) {
    return NameBeside(url, ".blockhashes");
}

std::string ChunkMapFileText(const std::string& bytes) {
    ChunkList list;
    // Hashing fails only when OpenSSL does; an empty map is refused wherever it is read.
    return ChunkListOfBytes(bytes, list) ? EncodeChunkMap(list) : std::string();
}

std::string ChunkMapFileName(const std::string& url) {
    return NameBeside(url, ".chunkmap");
}

std::string ChunkMapHeadSha256(std::string_view map) {
    std::string error;
    const std::optional<ChunkMapLayout> layout = ReadChunkMapHeader(map, error);
    // The length test keeps a cut-off map from being hashed as if its head were whole.
    return layout && map.size() >= layout->headBytes ? Sha256Hex(map.substr(0, layout->headBytes))
                                                     : std::string();
}

std::string BuildUpdateScript(const ScriptPackage& package) {
    std::string text = "[Install]\r\n";
    // Url, Size, Md5 and Version are written even when empty; the other keys are left out when
    // they have no value.
    AddLine(text, "Url", package.url);
    AddLine(text, "Size", std::to_string(package.size));
    AddLine(text, "Md5", package.md5);
    AddLineIfSet(text, "Sha256", package.sha256);
    AddLine(text, "Version", package.version);
    AddLineIfSet(text, "Issued", package.issued);
    AddLineIfSet(text, "Expires", package.expires);
    AddLineIfSet(text, "Channel", package.channel);
    AddLineIfSet(text, "BlockHashes", package.blockHashes);
    AddLineIfSet(text, "BlockHashesSha256", package.blockHashesSha256);
    AddLineIfSet(text, "ChunkMap", package.chunkMap);
    AddLineIfSet(text, "ChunkMapSha256", package.chunkMapSha256);
    AddLineIfSet(text, "ThirdCDNHost", package.thirdCdnHost);
    AddLineIfSet(text, "ThirdCDNMinSpeed", package.thirdCdnMinSpeed);
    AddLineIfSet(text, "SSLUrl", package.sslUrl);
    return text;
}
