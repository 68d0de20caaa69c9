/*
 * Decides whether a fetched update script is taken and remembers the highest version taken on each
 * channel. ScriptGate::Check reads that record, passes it with the current time to CheckScript,
 * stores the outcome and raises the record if the script was taken. CheckScript itself touches
 * neither the clock nor the record, so its verdict follows from its arguments. With a public key
 * it verifies the raw body before parsing it, then has CheckSignedValues test the parsed values.
 * Each Check replaces what clockSuspect() and taken() report.
 */
#include "app/Updater/ScriptCheck.h"

#include <ctime>

#include "BuildSettings.h"
#include "app/Updater/PackageDescription.h"
#include "app/Updater/UpdateScript.h"
#include "commonlib/crypto/ScriptSignature.h"
#include "commonlib/crypto/Sha256.h"
#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "commonlib/util/UtcTime.h"
#include "platform/OwnFolders.h"
#include "platform/Profile.h"

namespace {

// The section holds one key per channel, so a high version on the test channel does not hold back
// another channel.
constexpr char16_t kRecordSection[] = u"HighestVersion";
constexpr char kClockHint[] = "; check the system clock";

// The package in a refused result stays empty here, and the clock hint is appended only when the
// caller suspects the clock.
ScriptCheckResult Refused(std::string reason, bool clockSuspect = false) {
    ScriptCheckResult result;
    result.refusal = "update script refused: " + reason + (clockSuspect ? kClockHint : "");
    result.clockSuspect = clockSuspect;
    return result;
}

std::string Quoted(std::u16string_view text) {
    return "\"" + WideToUtf8(text) + "\"";
}

// The checks beyond the signature, on the verified values.
ScriptCheckResult CheckSignedValues(const PackageDescription& script, const ScriptRules& rules,
                                    int64_t now, std::u16string_view highestTaken) {
    const std::optional<int64_t> expires = ParseUtcTime(WideToUtf8(script.expires));
    if (!expires) {
        return Refused(script.expires.empty()
                           ? "no Expires"
                           : "Expires " + Quoted(script.expires) + " is not a UTC time");
    }
    // The moment of expiry itself is too late: with Expires at 1000, a clock at 999 passes and one
    // at 1000 is refused.
    if (*expires <= now) {
        return Refused(
            "expired at " + WideToUtf8(script.expires) + ", the clock says " + FormatUtcTime(now),
            true);
    }
    if (!script.issued.empty()) {
        const std::optional<int64_t> issued = ParseUtcTime(WideToUtf8(script.issued));
        if (!issued) {
            return Refused("Issued " + Quoted(script.issued) + " is not a UTC time");
        }
        // The limit itself still passes: with the clock at 1000000, an Issued time of 1086400 is
        // accepted and 1086401 is refused.
        if (*issued > now + kIssuedAheadSeconds) {
            return Refused("issued at " + WideToUtf8(script.issued) + ", after the clock's " +
                               FormatUtcTime(now),
                           true);
        }
    }
    if (script.channel != rules.channel) {
        return Refused("for the channel " + Quoted(script.channel) + ", this build takes " +
                       Quoted(rules.channel));
    }
    if (!IsSha256Hex(WideToUtf8(script.sha256))) {
        return Refused(script.sha256.empty()
                           ? "no Sha256"
                           : "Sha256 " + Quoted(script.sha256) + " is not 64 hexadecimal digits");
    }
    // Both texts must already be version texts: CheckScript tests the script's, HighestTaken the
    // record's. An equal version passes, so the same script can be taken again. After 2.1.600,
    // 2.1.599 is refused, while 2.1.1000 passes because groups compare as numbers.
    if (!script.version.empty() && !highestTaken.empty() &&
        CompareVersionText(script.version, highestTaken) < 0) {
        return Refused("version " + WideToUtf8(script.version) + " is lower than " +
                       WideToUtf8(highestTaken) + ", taken before");
    }
    return {};
}

}  // namespace

ScriptCheckResult CheckScript(std::string_view body, const ScriptRules& rules, int64_t now,
                              std::u16string_view highestTaken) {
    // The signature covers the body as received, so it is checked before anything is parsed from
    // it.
    if (!rules.publicKey.empty()) {
        const ScriptVerdict verdict = VerifyScriptSignature(body, rules.publicKey);
        if (!IsAccepted(verdict)) {
            return Refused(ScriptVerdictText(verdict));
        }
    }
    const PackageDescription script = ParsePackage(body);
    // An empty Version names nothing to download, which fails as such later.
    if (!script.version.empty() && !IsVersionText(script.version)) {
        return Refused("Version " + Quoted(script.version) + " is not digits and dots");
    }
    ScriptCheckResult result;
    if (!rules.publicKey.empty()) {
        result = CheckSignedValues(script, rules, now, highestTaken);
    }
    // Set even when CheckSignedValues refused the script, so callers must look at refusal before
    // they use the package.
    result.package = script;
    return result;
}

// The test channel needs the test URL to be the only one; a list that holds it beside another URL
// gets the build's channel.
std::u16string ScriptChannelFor(const std::vector<std::u16string>& urls) {
    if (urls.size() == 1 && urls.front() == kx::build::Urls::TestScriptUrlW) {
        return kTestScriptChannel;
    }
    return kx::build::Keys::ScriptChannelW;
}

ScriptGate::ScriptGate(const std::vector<std::u16string>& urls)
    : ScriptGate(ScriptRules{std::string(kx::build::Keys::ScriptPublicKey), ScriptChannelFor(urls)},
                 platform::StateFolderHostPath() + "/scripts.ini") {}

ScriptGate::ScriptGate(ScriptRules rules, std::string recordHostPath)
    : m_rules(std::move(rules)), m_record(std::move(recordHostPath)) {}

std::string ScriptGate::Check(const std::string& body) {
    // Read once, before the check, and used again by RecordTaken to see whether the new version is
    // higher.
    const std::u16string highest = HighestTaken();
    ScriptCheckResult result =
        CheckScript(body, m_rules, static_cast<int64_t>(std::time(nullptr)), highest);
    m_clockSuspect = result.clockSuspect;
    // A refusal empties the stored values, so those of an earlier script do not linger.
    m_taken = result.refusal.empty() ? std::move(result.package) : PackageDescription();
    if (!m_taken.version.empty() && !m_rules.publicKey.empty()) {
        RecordTaken(m_taken.version, highest);
    }
    return result.refusal;
}

bool ScriptGate::RecordFolderIsPrivate() const {
    std::string refusal;
    // The folder is everything before the last slash: "/a/b/scripts.ini" gives "/a/b".
    if (platform::OpenPrivateFolder(m_record.substr(0, m_record.rfind('/')), refusal).valid()) {
        return true;
    }
    LOG(LOG_ERROR, u"the record of script versions %s is not used: %s", m_record, refusal);
    return false;
}

std::u16string ScriptGate::HighestTaken() const {
    if (!RecordFolderIsPrivate()) {
        return {};
    }
    const std::u16string value =
        platform::GetProfileStringHost(kRecordSection, m_rules.channel, u"", m_record);
    // A record someone spoiled holds nothing to compare with.
    return IsVersionText(value) ? value : std::u16string();
}

void ScriptGate::RecordTaken(const std::u16string& version, const std::u16string& highest) const {
    // The record only rises: with 2.1.600 recorded, taking 2.1.600 again writes nothing. A failed
    // write below is logged, and the script stays taken.
    if (!highest.empty() && CompareVersionText(version, highest) <= 0) {
        return;
    }
    int writeError = 0;
    if (!RecordFolderIsPrivate()) {
        return;
    }
    if (!platform::WriteProfileStringHost(kRecordSection, m_rules.channel, version, m_record,
                                          &writeError, platform::Exposure::Private)) {
        LOG(LOG_ERROR, u"cannot record script version %s in %s: errno %d", version, m_record,
            writeError);
    }
}
