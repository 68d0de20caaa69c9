#include "commonlib/download/TaskMetaFile.h"

#include <optional>
#include <vector>

#include "commonlib/core/FileEx.h"
#include "commonlib/core/ProtoValueCodec.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/download/RangeList.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/FileUtils.h"
#include "platform/File.h"

namespace {

constexpr char16_t kChecksumMember[] = u"ck";

// The checksum of value's members other than "ck", taken over their encoding as it decodes
// again; nothing when the value cannot be encoded or hashed.
std::optional<int64_t> ChecksumOf(const ProtoValue& value) {
    ProtoValue rest(ProtoValue::ObjectType);
    for (auto it = value.begin(); !it.atEnd(); ++it) {
        if (it.key() != kChecksumMember) {
            rest[it.key()] = it.value();
        }
    }
    std::string bytes;
    ProtoValue decoded;
    if (!EncodeProtoValue(rest, bytes) || !DecodeProtoValue(bytes, decoded) ||
        !EncodeProtoValue(decoded, bytes)) {
        return std::nullopt;
    }
    const std::string hex = Sha256Hex(bytes);
    if (hex.size() < 16) {
        return std::nullopt;
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < 16; ++i) {
        const char c = hex[i];
        sum = sum << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return static_cast<int64_t>(sum);
}

bool IsMissing(uint32_t error) {
    return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

}  // namespace

MetaLoad CTaskMetaFile::Damaged(std::u16string why) {
    m_damage = std::move(why);
    LOG(LOG_ERROR, u"断点信息已损坏 %s: %s", m_path, m_damage);
    return MetaLoad::kDamaged;
}

MetaLoad CTaskMetaFile::LoadFile(std::u16string_view path) {
    m_path = path;
    m_damage.clear();
    CFileEx file;
    CFileExException error;
    if (!file.Open(m_path, CFileEx::modeRead | CFileEx::shareDenyWrite | CFileEx::modeNoInherit,
                   &error)) {
        LOG(LOG_ERROR, u"[CTaskMetaFile::LoadFile]打开错误 %d:%d %s", 1, error.code(), m_path);
        m_errorKind = 1;
        m_errorCode = error.code();
        if (IsMissing(static_cast<uint32_t>(error.code()))) {
            return MetaLoad::kMissing;
        }
        return Damaged(FormatWide(u"it cannot be opened (error %d)", error.code()));
    }
    const int64_t size = GetFileSize(m_path);
    if (size <= 0) {
        LOG(LOG_ERROR, u"下载配置文件没有内容 %s", m_path);
        file.Abort();
        return Damaged(u"it is empty");
    }
    std::string bytes(static_cast<size_t>(size), '\0');
    uint32_t read = 0;
    try {
        while (read < bytes.size()) {
            uint32_t n = file.Read(bytes.data() + read, static_cast<uint32_t>(bytes.size() - read));
            if (n == 0) {
                break;
            }
            read += n;
        }
    } catch (CFileExException& e) {
        LOG(LOG_ERROR, u"下载配置Read失败 %s %d ", m_path, e.code());
        file.Abort();
        return Damaged(FormatWide(u"it cannot be read (error %d)", e.code()));
    }
    file.Abort();
    if (read < 1) {
        LOG(LOG_ERROR, u"下载配置Read失败 %s %d ", m_path, 0);
        return Damaged(u"it cannot be read");
    }
    bytes.resize(read);
    ProtoValue decoded;
    if (!DecodeProtoValue(bytes, decoded)) {
        LOG(LOG_ERROR, u"下载配置解码失败 %s %d", m_path, static_cast<int32_t>(read));
        return Damaged(u"it is not one whole saved state (cut short or overwritten)");
    }
    if (decoded.has(kChecksumMember)) {
        const std::optional<int64_t> sum = ChecksumOf(decoded);
        if (!sum || decoded.get(kChecksumMember).type() != ProtoValue::IntegerType ||
            decoded.get(kChecksumMember).integer() != *sum) {
            return Damaged(u"its checksum does not match (changed on the disk)");
        }
    }
    m_value.swap(decoded);
    return MetaLoad::kLoaded;
}

std::string CTaskMetaFile::Seal() const {
    if (m_value.size() == 0) {
        return {};
    }
    ProtoValue sealed = m_value;
    // Without a checksum it loads as an older version's state: believed, but still whole.
    if (const std::optional<int64_t> sum = ChecksumOf(m_value)) {
        sealed[kChecksumMember] = *sum;
    }
    std::string bytes;
    EncodeProtoValue(sealed, bytes);
    return bytes;
}

bool WriteMetaFile(const std::u16string& path, const std::string& bytes,
                   MetaWriteFailure& failure) {
    const std::u16string temp = path + u".mbk";
    CFileEx file;
    CFileExException error;
    // Truncated on open: a longer stale ".mbk" must not leave bytes after the new value.
    if (!file.Open(temp,
                   CFileEx::modeReadWrite | CFileEx::modeCreate | CFileEx::modePrivate |
                       CFileEx::shareDenyWrite | CFileEx::modeNoInherit,
                   &error)) {
        failure = {u"create", static_cast<uint32_t>(error.code())};
        DeleteFileRetry(temp, 0);  // made, then refused (a full disk may do that)
        return false;
    }
    const char16_t* step = u"write";
    try {
        file.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        step = u"flush";
        file.Flush();
        step = u"close";
        file.Close();
    } catch (CFileExException& e) {
        file.Abort();
        DeleteFileRetry(temp, 0);
        failure = {step, static_cast<uint32_t>(e.code())};
        return false;
    }
    uint32_t moveError = 0;
    if (!MoveFileRetry(temp, path, 0, &moveError)) {
        DeleteFileRetry(temp, 0);
        failure = {u"rename", moveError};
        return false;
    }
    return true;
}

bool CTaskMetaFile::Save() {
    const std::string bytes = Seal();
    if (bytes.empty()) {
        return false;
    }
    MetaWriteFailure failure;
    if (!WriteMetaFile(m_path, bytes, failure)) {
        LOG(LOG_ERROR, u"[CTaskMetaFile::Save]%s错误 %d:%d %s", failure.step, 1,
            static_cast<int32_t>(failure.error), m_path);
        m_errorKind = 1;
        m_errorCode = static_cast<int32_t>(failure.error);
        return false;
    }
    return true;
}

namespace {

// The saved gap list ("gl") as it stands.
RangeList SavedGaps(const ProtoValue& value) {
    RangeList gaps;
    const ProtoValue& gl = value.get(u"gl");
    if (gl.type() == ProtoValue::ArrayType) {
        // Going through AddRange merges overlapping entries and drops reversed ones. A missing
        // bound reads as 0, so an entry with only start 5 becomes 5-0 and is dropped.
        for (auto it = gl.begin(); !it.atEnd(); ++it) {
            AddRange(gaps, MetaInteger(it.value().get(u"start")),
                     MetaInteger(it.value().get(u"end")));
        }
    }
    return gaps;
}

}  // namespace

ProtoValue EncodeResumeState(const ResumeState& state) {
    ProtoValue value;
    value[u"ft"] = state.dataTime;
    value[u"fs"] = state.size;
    value[u"fh"] = state.hash;
    value[u"ps"] = state.p2pBytes;
    value[u"ct"] = state.costTime;
    value[u"is_cdn"] = int64_t{state.isCdn ? 1 : 0};
    if (!state.validator.empty()) {
        value[u"fv"] = state.validator;
    }
    if (state.noRanges) {
        value[u"nr"] = int64_t{1};
        value[u"nrw"] = state.noRangesReason;
    }
    if (!state.log.isNull()) {
        value[u"log"] = state.log;
    }
    ProtoValue& gl = value[u"gl"];
    gl = ProtoValue(ProtoValue::ArrayType);
    for (const Range& r : state.gaps) {
        ProtoValue range;
        range[u"start"] = r.start;
        range[u"end"] = r.end;
        gl.append(std::move(range));
    }
    return value;
}

ResumeState DecodeResumeState(const ProtoValue& value) {
    ResumeState state;
    state.dataTime = MetaInteger(value.get(u"ft"));
    state.size = MetaInteger(value.get(u"fs"));
    state.hash = MetaString(value.get(u"fh"));
    state.p2pBytes = MetaInteger(value.get(u"ps"));
    state.costTime = MetaInteger(value.get(u"ct"));
    state.isCdn = MetaInteger(value.get(u"is_cdn")) != 0;
    state.validator = MetaString(value.get(u"fv"));
    state.noRanges = MetaInteger(value.get(u"nr")) != 0;
    state.noRangesReason = MetaString(value.get(u"nrw"));
    state.log = value.get(u"log");
    state.gaps = SavedGaps(value);
    return state;
}

int64_t CTaskMetaFile::CompletedFromValue() const {
    const ResumeState state = DecodeResumeState(m_value);
    return state.size - MissingUpTo(state.gaps, state.size - 1);
}

bool AcceptResumeState(ResumeState& state, int64_t size, const std::u16string& hash) {
    if (state.size != size || state.hash != hash) {
        state.gaps.clear();
        return false;
    }
    SubtractRange(state.gaps, size, INT64_MAX);
    SubtractRange(state.gaps, INT64_MIN, -1);
    return true;
}
