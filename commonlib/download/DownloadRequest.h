// DownloadRequest: what a download was asked for, as one value. Where the file is (its URL,
// the spare server addresses that serve the same URL, and the fallback CDN host with the speed
// below which the sources count as slow), where it goes, what it must be (its size, its MD5,
// its block hashes), the base record of its statistics, and whom to tell how it goes (the
// caller's context and callbacks).
//
// AddDownloadFile and CDownloadTask take it whole; the C-style AddDownloadFile of the download
// service fills one from its arguments. A plain value: copy it, keep it, any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commonlib/crypto/BlockHashes.h"

class CDigestFollower;

// Called on the main thread with the low 32 bits of the request's context, from a posted task.
using DownloadProgressCallback = void (*)(int32_t context, int64_t total, int64_t completed,
                                          uint32_t speed);
using DownloadCompletionCallback = void (*)(int32_t context, int32_t et, int32_t ec);

struct DownloadRequest {
    std::u16string url;
    // Server addresses the URL's host may be reached at; up to two get a source of their own.
    std::vector<std::u16string> spareIps;
    // The host that stands in for the URL's host in the fallback CDN source; empty: none.
    std::u16string cdnHost;
    // Bytes a second: sources slower than this for 20 s bring in the fallback CDN.
    int64_t cdnMinSpeed = 0;
    // The file's path in its Windows form ("C:\\dir\\name").
    std::u16string targetPath;
    int64_t size = 0;
    // The file's MD5 as the package gives it; it also tells the meta file of this download
    // from one of another file under the same name.
    std::u16string hash;
    // Every block is checked as it arrives (CDownloadTask::SetBlockHashes); none: no checks.
    std::optional<BlockHashes> blockHashes;
    // Hashes the data file while it downloads (DigestFollower.h); null: none.
    std::shared_ptr<CDigestFollower> follower;
    // The statistics' base record, a JSON object text (the caller's tag).
    std::string statsJson;
    int64_t userContext = 0;
    DownloadProgressCallback progress = nullptr;
    DownloadCompletionCallback completion = nullptr;
};

// A spare address list as the package and the settings write it: addresses separated by ";".
// Empty text: none.
std::vector<std::u16string> SplitSpareAddresses(std::u16string_view list);
