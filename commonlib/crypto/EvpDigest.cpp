#include "commonlib/crypto/EvpDigest.h"

#include <openssl/evp.h>

EvpDigest::EvpDigest(Algorithm algorithm) : m_context(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    const EVP_MD* md = algorithm == Algorithm::kMd5 ? EVP_md5() : EVP_sha256();
    m_failed = !m_context || !md || EVP_DigestInit_ex(m_context.get(), md, nullptr) != 1;
}

void EvpDigest::Update(const void* bytes, size_t size) {
    if (!m_failed && size > 0) {
        m_failed = EVP_DigestUpdate(m_context.get(), bytes, size) != 1;
    }
}

std::string EvpDigest::FinishHex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_failed || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1) {
        m_failed = true;
        return {};
    }
    m_failed = true;  // spent
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}
