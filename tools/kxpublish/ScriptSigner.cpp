/*
 * Makes Ed25519 key pairs, converts them to and from text, and signs script text with them, all
 * through OpenSSL. Keys are owned by PrivateKey, which frees the EVP_PKEY; the functions that take
 * a raw EVP_PKEY* only borrow it. Failures come back as a null key, an empty string or nullopt, so
 * a caller has to test the result before using it.
 */
#include "tools/kxpublish/ScriptSigner.h"

#include <openssl/pem.h>

#include "commonlib/crypto/Base64.h"
#include "commonlib/crypto/ScriptSignature.h"

namespace {

constexpr size_t kPublicKeyBytes = 32;
constexpr size_t kSignatureBytes = 64;

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using SignContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

}  // namespace

PrivateKey GenerateScriptKey() {
    return PrivateKey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
}

// No cipher or passphrase is passed, so the PEM text is unencrypted and whoever stores it must
// restrict access to it.
std::string PrivateKeyPem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    char* data = nullptr;
    // data points into the BIO's own buffer, so the bytes are copied into a string before bio is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::string PublicKeyText(EVP_PKEY* key) {
    unsigned char raw[kPublicKeyBytes];
    size_t size = sizeof(raw);
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1 || size != kPublicKeyBytes) {
        return {};
    }
    return EncodeBase64(std::string_view(reinterpret_cast<const char*>(raw), size));
}

PrivateKey LoadScriptKey(const std::string& path, std::string& error) {
    PrivateKey key(nullptr, &EVP_PKEY_free);
    Bio bio(BIO_new_file(path.c_str(), "r"), &BIO_free);
    if (!bio) {
        error = "cannot read the private key " + path;
        return key;
    }
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    // PEM can hold RSA and other key types that parse without error, hence the separate type test.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        error = path + " holds no Ed25519 private key in PEM form";
        key.reset();
    }
    return key;
}

std::optional<std::string> SignScript(std::string_view text, EVP_PKEY* key) {
    std::string signedBytes(text);
    if (!signedBytes.empty() && !signedBytes.ends_with('\n')) {
        signedBytes += "\r\n";
    }
    SignContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char signature[kSignatureBytes];
    size_t size = sizeof(signature);
    // The digest argument stays null because Ed25519 does its own hashing and signs the whole
    // message in one call.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), signature, &size,
                       reinterpret_cast<const unsigned char*>(signedBytes.data()),
                       signedBytes.size()) != 1) {
        return std::nullopt;
    }
    // The text returned is the exact bytes signed, added CR LF included; the signature does not
    // cover its own line.
    return signedBytes + std::string(kScriptSignatureKey) +
           EncodeBase64(std::string_view(reinterpret_cast<const char*>(signature), size)) + "\r\n";
}
