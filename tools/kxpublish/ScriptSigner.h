// The signing side of update scripts (see commonlib/crypto/ScriptSignature.h for the format):
// Ed25519 key pairs and the signature line, through OpenSSL's EVP interface. Only release
// tools and test hosts link this; the installer only verifies.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

using PrivateKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// A fresh key pair.
PrivateKey GenerateScriptKey();
// The private key as PKCS #8 PEM text.
std::string PrivateKeyPem(EVP_PKEY* key);
// The public half in the form the build settings take: base64 of the 32 key bytes.
std::string PublicKeyText(EVP_PKEY* key);
// An Ed25519 private key from a PEM file; null with a message in error otherwise.
PrivateKey LoadScriptKey(const std::string& path, std::string& error);

// text with its signature line appended ("Signature=<base64>" and CR LF). A text that does
// not end with a line end gets CR LF first, so the signature line is a line of its own.
// Nothing when signing fails.
std::optional<std::string> SignScript(std::string_view text, EVP_PKEY* key);
