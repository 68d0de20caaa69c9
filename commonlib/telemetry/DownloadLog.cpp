#include "commonlib/telemetry/DownloadLog.h"

#include <cassert>
#include <ctime>
#include <sstream>

#include "BuildSettings.h"
#include "commonlib/crypto/MD5.h"
#include "commonlib/download/DownloadTaskLog.h"
#include "commonlib/http/HttpCommand.h"
#include "commonlib/logger/Log.h"
#include "commonlib/thread/MainThreadTask.h"
#include "commonlib/util/ProtoValueJsonConvertor.h"
#include "commonlib/util/SizeTimeTexts.h"
#include "commonlib/util/SystemUtils.h"
#include "platform/SystemInfo.h"

// Both updates feed one digest: key "ab" with data "c" hashes the same bytes as "abc".
std::string SignDownloadLog(std::string_view key, std::string_view data) {
    MD5 digest;
    digest.update(key.data(), key.size());
    digest.update(data.data(), data.size());
    digest.finalize();
    return digest.hex_digest();
}

DownloadLog::DownloadLog() = default;
DownloadLog::~DownloadLog() = default;

bool DownloadLog::Init(const std::u16string& url, const std::u16string& version,
                       const std::u16string& productId) {
    assert(IsOnMainThread());
    m_pending = std::make_unique<Json::Value>();
    m_command = std::make_unique<CHttpCommand>();
    m_url = url;
    m_version = version;
    m_productId = productId;
    m_os = GetOSName() + (platform::Is64BitSystem() ? u" x64" : u" x32");
    m_mac = GetMacAddress();
    m_loginIp = GetLocalIp();
    CDownloadTaskLog::SetUploader(
        [](const ProtoValue& stats) { DownloadLog::Instance().AddTaskLog(stats); });
    return true;
}

void DownloadLog::AddTaskLog(const ProtoValue& stats) {
    assert(IsOnMainThread());
    CAutoLock lock(m_lock);
    if (m_url.empty() || !m_pending) {
        return;
    }
    m_pending->append(BuildRecord(stats));
    Upload();
}

Json::Value DownloadLog::BuildRecord(const ProtoValue& stats) const {
    Json::Value record;
    std::u16string text;
    if (ProtoValueToJsonText(stats, text)) {
        Json::CharReaderBuilder builder;
        std::istringstream in(WideToUtf8(text));
        std::string errors;
        if (!Json::parseFromStream(builder, in, &record, &errors)) {
            record = Json::Value();
        }
    }
    // No JSON form, a parse error, or an array or number all become an empty object, because the
    // members below are set by name.
    if (!record.isObject()) {
        record = Json::Value(Json::objectValue);
    }
    record["upload_platform"] = "PC";
    record["product_id"] = WideToUtf8(m_productId);
    record["login_ip"] = m_loginIp;
    record["mac"] = WideToUtf8(m_mac);
    record["os"] = WideToUtf8(m_os);
    record["version"] = WideToUtf8(m_version);
    record["id"] = m_id;
    record["ftime"] = WideToUtf8(FormatLocalTime(std::time(nullptr)));
    return record;
}

bool DownloadLog::Upload() {
    CAutoLock lock(m_lock);
    if (!m_command || m_sending || !m_pending || m_pending->empty()) {
        return false;
    }
    Json::StyledWriter writer;
    const std::string data = writer.write(*m_pending);
    if (!data.empty()) {
        m_command->Stop();  // empties the form of the previous upload
        // Signs the exact text sent as "data", so both must come from the same serialisation.
        const std::string sign = SignDownloadLog(kx::build::Keys::SignKey, data);
        m_command->AddFormField("sign", sign);
        m_command->AddFormField("data", data);
        // False when the POST cannot start, which leaves the next Upload free to run.
        m_sending = m_command->Post("", m_url, &OnUploadDone);
        LOG(LOG_INFO, u"发送网络日志统计 url:%s data:%s sign:%s", m_url, data, sign);
    }
    *m_pending = Json::Value();
    return true;
}

void DownloadLog::OnUploadDone(void*, const std::string& body, int32_t kind, int32_t code) {
    LOG(LOG_INFO, u"下载日志统计上传结果 %d:%d %s", kind, code, body);
    DownloadLog::Instance().m_sending = false;
}

Json::ArrayIndex DownloadLog::pendingCount() const {
    return m_pending ? m_pending->size() : 0;
}

void DownloadLog::Teardown() {
    assert(IsOnMainThread());
    CAutoLock lock(m_lock);
    CDownloadTaskLog::SetUploader(nullptr);
    m_command.reset();
    m_pending.reset();
    m_sending = false;
}

bool InitDownloadLog(const char16_t* productText, const char16_t* logUrl,
                     const char16_t* versionText) {
    if (!productText || !logUrl || !versionText) {
        return false;
    }
    return DownloadLog::Instance().Init(logUrl, versionText, productText);
}
