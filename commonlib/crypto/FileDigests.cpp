/*
 * Feeds each block read from an open file to an MD5 and a SHA-256 object and publishes the
 * progress, until a read returns no bytes. Both hex digests are stored only after the whole file
 * was read, so a failed read leaves them unchanged.
 */
#include "commonlib/crypto/FileDigests.h"

#include <vector>

#include "commonlib/crypto/MD5.h"
#include "commonlib/crypto/Sha256.h"

namespace {

constexpr size_t kReadBlock = 64 * 1024;

}  // namespace

bool DigestOpenFile(platform::FileHandle file, FileDigests& digests, uint32_t& error) {
    MD5 md5;
    Sha256 sha256;
    std::vector<unsigned char> block(kReadBlock);
    uint64_t readSoFar = 0;
    for (;;) {
        size_t got = 0;
        if (!platform::ReadFile(file, block.data(), block.size(), got, error)) {
            return false;
        }
        if (got == 0) {
            break;
        }
        md5.update(block.data(), got);
        sha256.Update(block.data(), got);
        readSoFar += got;
        MD5::ReportFileProgress(readSoFar);
    }
    md5.finalize();
    digests.md5 = md5.hex_digest();
    digests.sha256 = sha256.FinishHex();
    // An empty text is how a SHA-256 failure shows; the MD5 text is already stored by then.
    if (digests.sha256.empty()) {
        error = platform::kErrorGenFailure;
        return false;
    }
    error = platform::kErrorSuccess;
    return true;
}
