// DownloadLog: one statistics record per finished download, uploaded as a signed form
// ("sign", "data") to the download-log server. A record is the download's statistics value
// plus the identity of this machine and program. Init installs the upload as the
// destination of the task log reports; Teardown removes it.
//
// Upload starts only when a record is added: records added while an upload is in flight go
// out with the next record. A failed upload is only logged.
//
// Main thread (task log reports and the API engine); the lock guards the queue and the
// start of an upload.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <json/json.h>

#include "commonlib/core/ProtoValue.h"
#include "commonlib/thread/Lock.h"
#include "commonlib/thread/Singleton.h"

class CHttpCommand;

// 32 lower-case hex characters: MD5 of key immediately followed by data.
std::string SignDownloadLog(std::string_view key, std::string_view data);

// The download engine's entry point to the log: initialises the upload with logUrl,
// versionText and productText. False when any argument is null. The caller tears the log
// down at exit (DownloadLog::Teardown), before UninitDownloadEngine.
bool InitDownloadLog(const char16_t* productText, const char16_t* logUrl,
                     const char16_t* versionText);

class DownloadLog : public CSingleton<DownloadLog> {
public:
    // Creates the queue and the command, keeps the texts and reads the machine identity.
    bool Init(const std::u16string& url, const std::u16string& version,
              const std::u16string& productId);
    // Builds and queues the record of stats, then uploads. Nothing before Init or with an
    // empty url.
    void AddTaskLog(const ProtoValue& stats);
    // stats as JSON (null when it has no JSON form) with the identity members replacing
    // members of the same name.
    Json::Value BuildRecord(const ProtoValue& stats) const;
    // Posts the queue as one signed form and empties it (also when the POST cannot start).
    // False without Init, while an upload is in flight, or with nothing queued.
    bool Upload();
    // Exit: drops the queue, the command (and an upload in flight) and the report hook.
    void Teardown();

    bool sending() const { return m_sending; }
    Json::ArrayIndex pendingCount() const;

private:
    friend class CSingleton<DownloadLog>;
    DownloadLog();
    ~DownloadLog();

    static void OnUploadDone(void* userData, const std::string& body, int32_t kind, int32_t code);

    std::unique_ptr<Json::Value> m_pending;
    std::unique_ptr<CHttpCommand> m_command;
    std::u16string m_url;
    std::u16string m_version;
    std::u16string m_productId;
    std::u16string m_os;
    std::u16string m_mac;
    std::string m_loginIp;
    int32_t m_id = 0;
    bool m_sending = false;
    CLock m_lock;
};
