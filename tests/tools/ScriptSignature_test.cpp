// Signed update scripts: the verifier against scripts signed by kxpublish's signer with the
// development key and with a second key, changed in every way a network path could.
#include "commonlib/crypto/ScriptSignature.h"

#include <gtest/gtest.h>

#include <string>

#include "BuildSettings.h"
#include "tests/support/DevelopmentScriptKey.h"
#include "tools/kxpublish/ScriptSigner.h"

namespace {

// The public half of the key that SignExactlyWithDevelopmentKey signs with. The first test proves
// that the two belong together; if it fails, failures in the other tests say little about the
// verifier.
const std::string kDevelopmentPublicKey = kx::build::Keys::ScriptPublicKey;
// Ends with a line end, so that an appended signature starts a line of its own. There is no
// Expires line and the signed text still counts as valid: the verifier judges the signature, not
// which keys a script has.
const std::string kScriptCrLf =
    "[Install]\r\nUrl=http://127.0.0.1:8080/nvinstaller.exe\r\nSize=1000\r\n"
    "Md5=0123456789abcdef0123456789abcdef\r\nVersion=2.1.600\r\n";

// Drops each CR, which is enough here because the scripts have them only in their line ends.
std::string ToLf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') {
            out += c;
        }
    }
    return out;
}

// The search starts one character before the final line feed, so it finds the end of the line
// before. For "a\r\nb\r\n", of size 6, it starts at index 4, finds index 2 and returns "a\r\n". A
// single line gives an empty string, as npos plus 1 is 0. The text needs at least two characters.
std::string WithoutLastLine(const std::string& text) {
    const size_t end = text.rfind('\n', text.size() - 2);
    return text.substr(0, end + 1);
}

TEST(ScriptSignature, TheDevelopmentKeyPairMatchesTheBuildSettings) {
    ASSERT_FALSE(kDevelopmentPublicKey.empty());
    const std::string signedScript = SignExactlyWithDevelopmentKey(kScriptCrLf);
    ASSERT_FALSE(signedScript.empty());
    EXPECT_EQ(ScriptVerdict::kValid, VerifyScriptSignature(signedScript, kDevelopmentPublicKey));
}

// Covers the verdicts for whole scripts: which line ends matter, where the signature has to stand,
// and what a missing or unusable key means.
TEST(ScriptSignature, VerdictTable) {
    PrivateKey other = GenerateScriptKey();
    ASSERT_TRUE(other);
    const std::string signedCrLf = SignExactlyWithDevelopmentKey(kScriptCrLf);
    const std::string signedLf = SignExactlyWithDevelopmentKey(ToLf(kScriptCrLf));
    // A failed signing becomes an empty string, which the assertions below catch before it could
    // pass for an unsigned script in the table.
    const std::string signedByOther = SignScript(kScriptCrLf, other.get()).value_or("");
    ASSERT_FALSE(signedCrLf.empty());
    ASSERT_FALSE(signedLf.empty());
    ASSERT_FALSE(signedByOther.empty());
    // Signing leaves the text as it is and only appends, so what follows the original length is
    // the signature line with its line end.
    const std::string signatureLine = signedCrLf.substr(kScriptCrLf.size());
    const std::string tampered =
        "[Install]\r\nUrl=http://127.0.0.9/evil.exe\r\nSize=1000\r\n"
        "Md5=fedcba9876543210fedcba9876543210\r\nVersion=2.1.600\r\n" +
        signatureLine;

    // Line ends inside the signed text are covered by the signature, so converting them breaks it;
    // the one after the signature is not, so it may be LF or absent. The signature has to be the
    // last line: with anything after it the script counts as unsigned. A doubled line is refused
    // as a bad signature, because the first copy then belongs to the text being checked.
    struct Row {
        const char* name;
        std::string script;
        std::string key;
        ScriptVerdict verdict;
    } rows[] = {
        {"signed, CR LF", signedCrLf, kDevelopmentPublicKey, ScriptVerdict::kValid},
        {"signed, LF", signedLf, kDevelopmentPublicKey, ScriptVerdict::kValid},
        {"signature line without a line end", signedCrLf.substr(0, signedCrLf.size() - 2),
         kDevelopmentPublicKey, ScriptVerdict::kValid},
        {"signature line ending in LF only", signedCrLf.substr(0, signedCrLf.size() - 2) + "\n",
         kDevelopmentPublicKey, ScriptVerdict::kValid},
        {"signed CR LF, served with LF", ToLf(signedCrLf), kDevelopmentPublicKey,
         ScriptVerdict::kBadSignature},
        {"signed LF, served with CR LF", kScriptCrLf + signedLf.substr(ToLf(kScriptCrLf).size()),
         kDevelopmentPublicKey, ScriptVerdict::kBadSignature},
        {"Url and Md5 replaced, signature kept", tampered, kDevelopmentPublicKey,
         ScriptVerdict::kBadSignature},
        {"signature line removed", WithoutLastLine(signedCrLf), kDevelopmentPublicKey,
         ScriptVerdict::kUnsigned},
        {"never signed", kScriptCrLf, kDevelopmentPublicKey, ScriptVerdict::kUnsigned},
        {"a line after the signature", signedCrLf + "Url=http://127.0.0.9/evil.exe\r\n",
         kDevelopmentPublicKey, ScriptVerdict::kUnsigned},
        {"signature doubled", signedCrLf + signatureLine, kDevelopmentPublicKey,
         ScriptVerdict::kBadSignature},
        {"signed with another key", signedByOther, kDevelopmentPublicKey,
         ScriptVerdict::kBadSignature},
        {"signature not base64", kScriptCrLf + "Signature=not*base64\r\n", kDevelopmentPublicKey,
         ScriptVerdict::kBadSignature},
        {"empty script", "", kDevelopmentPublicKey, ScriptVerdict::kUnsigned},
        {"public key not 32 bytes", signedCrLf, "AAAA", ScriptVerdict::kBadPublicKey},
        {"no key configured, signed", signedCrLf, "", ScriptVerdict::kNoKeyConfigured},
        {"no key configured, unsigned", kScriptCrLf, "", ScriptVerdict::kNoKeyConfigured},
        {"no key configured, tampered", tampered, "", ScriptVerdict::kNoKeyConfigured},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const ScriptVerdict verdict = VerifyScriptSignature(row.script, row.key);
        EXPECT_EQ(row.verdict, verdict) << "row " << i << ": " << row.name;
        // With no key configured the verdict is the same for signed, unsigned and tampered
        // scripts, and IsAccepted lets it through. An unusable key, by contrast, is refused.
        const bool accepted =
            row.verdict == ScriptVerdict::kValid || row.verdict == ScriptVerdict::kNoKeyConfigured;
        EXPECT_EQ(accepted, IsAccepted(verdict)) << "row " << i << ": " << row.name;
    }
}

TEST(ScriptSignature, OneByteChangedAnywhereIsRefused) {
    const std::string signedScript = SignExactlyWithDevelopmentKey(kScriptCrLf);
    ASSERT_FALSE(signedScript.empty());
    // Every byte of the signed text and of the signature line, its line end included.
    for (size_t i = 0; i < signedScript.size(); ++i) {
        std::string changed = signedScript;
        // Flipping the lowest bit is sure to change the byte. LF, 0x0A, becomes 0x0B, so the last
        // line end is damaged here and not merely missing, which the table above allows.
        changed[i] = static_cast<char>(changed[i] ^ 0x01);
        // Only acceptance is checked, because the verdict depends on the place: damage to the word
        // Signature can make the script look unsigned, while damage elsewhere gives a bad
        // signature.
        EXPECT_FALSE(IsAccepted(VerifyScriptSignature(changed, kDevelopmentPublicKey)))
            << "byte " << i << " of " << signedScript.size();
    }
}

}  // namespace
