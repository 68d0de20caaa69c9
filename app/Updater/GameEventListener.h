// What the update module tells the main window. Every call arrives on the main thread.
#pragma once

#include <cstdint>
#include <string>

class IGameEventListener {
public:
    virtual ~IGameEventListener() = default;
    // The script request ended: (0, 0) and the package's version and MD5, or the failure.
    virtual void OnUpdateInfo(int32_t result, int32_t detail, const std::u16string& version,
                              const std::u16string& md5) = 0;
    virtual void OnDownloadProgress(int64_t total, int64_t complete, uint32_t speed,
                                    int32_t reserved) = 0;
    // The download ended: (et, ec) of the download engine; message "安装失败" on failure.
    virtual void OnDownloadFinished(int32_t result, int32_t detail,
                                    const std::u16string& message) = 0;
};
