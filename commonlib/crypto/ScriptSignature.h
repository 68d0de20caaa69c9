// Signed update scripts, checked against an Ed25519 public key (OpenSSL's EVP interface).
//
// A signed script ends with one line
//     Signature=<base64 of the 64-byte Ed25519 signature>
// which may be followed by one line end (CR LF or LF) and nothing else. The signature
// covers every byte before that line exactly as served: the line end of the line before it
// included, no line ends converted, no white space trimmed. A script whose line ends were
// changed after signing (CR LF to LF or back) is refused. INI readers skip the unknown key.
//
// A public key is the base64 text of the 32 raw key bytes (the form the build settings
// take). Stateless and thread-safe.
#pragma once

#include <string_view>

inline constexpr std::string_view kScriptSignatureKey = "Signature=";

struct SignedScriptParts {
    bool found = false;            // the last line is a signature line
    std::string_view signedBytes;  // everything before that line
    std::string_view signature;    // the text after "Signature=", line end removed
};

// Splits a script at its last line. found is false when that line is not a signature line.
SignedScriptParts SplitSignedScript(std::string_view script);

enum class ScriptVerdict {
    kNoKeyConfigured,  // accepted: the build checks no signatures
    kValid,            // accepted
    kUnsigned,         // no signature line at the end
    kBadSignature,     // not base64 of 64 bytes, or not made by the key over these bytes
    kBadPublicKey,     // the configured key is not base64 of 32 bytes
};

// kNoKeyConfigured when publicKey is empty.
ScriptVerdict VerifyScriptSignature(std::string_view script, std::string_view publicKey);
bool IsAccepted(ScriptVerdict verdict);
// A short English reason for logs and tool messages.
const char* ScriptVerdictText(ScriptVerdict verdict);
