/*
 * Checks an Ed25519 signature that a script carries in its own last line. The script is split into
 * the bytes before that line and the base64 text after the line's key; key and signature are
 * decoded and their sizes checked before OpenSSL compares them. The outcome is a verdict, which
 * two small functions turn into a yes or no and into words.
 */
#include "commonlib/crypto/ScriptSignature.h"

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>

#include "commonlib/crypto/Base64.h"

namespace {

constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

using KeyHandle = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using VerifyContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Removes one line end at most. CR LF is tested first, otherwise its CR would stay and become part
// of the signature text.
std::string_view WithoutLineEnd(std::string_view text) {
    if (text.ends_with("\r\n")) {
        text.remove_suffix(2);
    } else if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool SignatureMatches(const std::string& publicKey, std::string_view bytes,
                      const std::string& signature) {
    KeyHandle key(EVP_PKEY_new_raw_public_key(
                      EVP_PKEY_ED25519, nullptr,
                      reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()),
                  &EVP_PKEY_free);
    VerifyContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // No digest is named because Ed25519 hashes internally; for the same reason the message goes
    // in whole with one call below.
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Only 1 means a match; 0 and negative error results both count as no match.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size()) == 1;
}

}  // namespace

// Only the last line is considered. The returned parts are views into script, which must outlive
// them.
SignedScriptParts SplitSignedScript(std::string_view script) {
    const std::string_view body = WithoutLineEnd(script);
    const size_t newline = body.rfind('\n');
    // In "a\nb\n" followed by a signature line, the last line starts at 4, so the signed bytes are
    // "a\nb\n" with their final LF. A script of one line starts at 0 and has no signed bytes.
    const size_t lineStart = newline == std::string_view::npos ? 0 : newline + 1;
    const std::string_view lastLine = body.substr(lineStart);
    if (!lastLine.starts_with(kScriptSignatureKey)) {
        return {};
    }
    return {true, script.substr(0, lineStart), lastLine.substr(kScriptSignatureKey.size())};
}

ScriptVerdict VerifyScriptSignature(std::string_view script, std::string_view publicKey) {
    if (publicKey.empty()) {
        return ScriptVerdict::kNoKeyConfigured;
    }
    // The key is checked before the script is looked at, so an unusable key gives kBadPublicKey
    // even for an unsigned script.
    const std::optional<std::string> key = DecodeBase64(publicKey);
    if (!key || key->size() != kPublicKeyBytes) {
        return ScriptVerdict::kBadPublicKey;
    }
    const SignedScriptParts parts = SplitSignedScript(script);
    if (!parts.found) {
        return ScriptVerdict::kUnsigned;
    }
    // Text that does not decode, a wrong length and a real mismatch share one verdict. Spaces
    // after the signature also make the decoding fail.
    const std::optional<std::string> signature = DecodeBase64(parts.signature);
    if (!signature || signature->size() != kSignatureBytes ||
        !SignatureMatches(*key, parts.signedBytes, *signature)) {
        return ScriptVerdict::kBadSignature;
    }
    return ScriptVerdict::kValid;
}

bool IsAccepted(ScriptVerdict verdict) {
    return verdict == ScriptVerdict::kNoKeyConfigured || verdict == ScriptVerdict::kValid;
}

const char* ScriptVerdictText(ScriptVerdict verdict) {
    switch (verdict) {
        case ScriptVerdict::kNoKeyConfigured:
            return "not checked: no public key configured";
        case ScriptVerdict::kValid:
            return "signature valid";
        case ScriptVerdict::kUnsigned:
            return "no signature line at the end of the script";
        case ScriptVerdict::kBadSignature:
            return "the signature does not match the script and the public key";
        case ScriptVerdict::kBadPublicKey:
            return "the public key is not base64 of 32 bytes";
    }
    // Reached only by a value that matches none of the cases.
    return "unknown";
}
