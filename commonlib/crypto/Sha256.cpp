#include "commonlib/crypto/Sha256.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr size_t kReadBlock = 64 * 1024;
constexpr size_t kHexLength = 64;

}  // namespace

Sha256Digester::Sha256Digester()
    : m_algorithm(EVP_MD_fetch(nullptr, "SHA256", nullptr)), m_context(EVP_MD_CTX_new()) {}

Sha256Digester::~Sha256Digester() {
    EVP_MD_CTX_free(m_context);
    EVP_MD_free(m_algorithm);
}

bool Sha256Digester::DigestOf(const void* bytes, size_t size, Digest& digest) {
    unsigned int length = 0;
    const bool done =
        m_algorithm && m_context && EVP_DigestInit_ex2(m_context, m_algorithm, nullptr) == 1 &&
        EVP_DigestUpdate(m_context, bytes, size) == 1 &&
        EVP_DigestFinal_ex(m_context, digest.data(), &length) == 1 && length == digest.size();
    if (!done) {
        digest.fill(0);
    }
    return done;
}

std::string Sha256Hex(std::string_view bytes) {
    Sha256 digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.FinishHex();
}

std::string Sha256HexOfStream(std::istream& stream) {
    Sha256 digest;
    std::string block(kReadBlock, '\0');
    while (stream) {
        stream.read(block.data(), static_cast<std::streamsize>(block.size()));
        // A short last read fails the stream yet still delivers bytes: 100 KiB come as 64 and then
        // 36.
        const std::streamsize got = stream.gcount();
        if (got > 0) {
            digest.Update(block.data(), static_cast<size_t>(got));
        }
    }
    // Reaching the end sets failbit as well, so only badbit marks a real read error.
    if (stream.bad()) {
        return {};
    }
    return digest.FinishHex();
}

bool IsSha256Hex(std::string_view text) {
    return text.size() == kHexLength &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}
