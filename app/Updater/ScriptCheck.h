// The update script's checks, for the update module's fetch and the main window's version
// check alike. A build with a key ([Keys] ScriptPublicKey) takes a script only when
// - its signature is valid (commonlib/crypto/ScriptSignature.h);
// - it names Expires, a UTC time (commonlib/util/UtcTime.h) still ahead of the clock, and its
//   Issued time, when given, is not more than a day ahead of the clock;
// - its Channel is the channel of the URLs it came from (ScriptChannelFor);
// - its Version is not lower than the highest version taken before on that channel, which is
//   kept in the user's state folder, so an old signed script cannot be replayed to hold the
//   platform at an old version;
// - it names the package's Sha256 (64 hexadecimal digits).
// A build with an empty key checks none of these. Whatever the key, a Version that is not
// digits and dots is refused, because it becomes part of a file name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/Updater/PackageDescription.h"

inline constexpr char16_t kTestScriptChannel[] = u"test";

// The longest script taken: a few hundred bytes are the norm, and a plain-HTTP answer must not
// grow a buffer without end before the signature is checked.
constexpr int32_t kMaxScriptBytes = 64 * 1024;

// How far ahead of the clock a script's Issued time may be before the clock is suspected.
constexpr int64_t kIssuedAheadSeconds = 24 * 3600;

struct ScriptRules {
    std::string publicKey;  // empty: nothing but the Version's spelling is checked
    std::u16string channel;
};

struct ScriptCheckResult {
    std::string refusal;         // empty: taken
    bool clockSuspect = false;   // the refusal may be this machine's clock
    PackageDescription package;  // the values the script gives
};

// The verdict on body at unix time now, highestTaken being the highest version taken before
// on the channel (empty: none).
ScriptCheckResult CheckScript(std::string_view body, const ScriptRules& rules, int64_t now,
                              std::u16string_view highestTaken);

// The channel of the scripts at urls: the test channel for the build's test script URL, else
// [Keys] ScriptChannel.
std::u16string ScriptChannelFor(const std::vector<std::u16string>& urls);

// The checks with the build's key, the system clock and the user's record of versions taken.
// Main thread (the body check of a command).
class ScriptGate {
public:
    // The channel of urls; the record is "<state folder>/norvo-mini/scripts.ini" (0600 in a
    // folder of 0700: another user who could write it could reset it).
    explicit ScriptGate(const std::vector<std::u16string>& urls);
    ScriptGate(ScriptRules rules, std::string recordHostPath);

    // A body check for CHttpCommand: empty when the script is taken (its version is recorded
    // then), else the reason, which names the system clock when that may be the cause.
    std::string Check(const std::string& body);
    // The last script checked was refused for a reason the clock may explain.
    bool clockSuspect() const { return m_clockSuspect; }
    // The values of the last script taken, read from the bytes that were checked.
    const PackageDescription& taken() const { return m_taken; }

private:
    // The record's folder is made or kept private (OpenPrivateFolder); false, logged, when it
    // cannot be: then the record is neither read nor written.
    bool RecordFolderIsPrivate() const;
    std::u16string HighestTaken() const;
    void RecordTaken(const std::u16string& version, const std::u16string& highest) const;

    ScriptRules m_rules;
    std::string m_record;
    bool m_clockSuspect = false;
    PackageDescription m_taken;
};
