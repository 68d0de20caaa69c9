// A digest fed piece by piece through OpenSSL's EVP interface, for bytes read once: MD5 or
// SHA-256, as lower-case hexadecimal characters. An object belongs to one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct evp_md_ctx_st;

class EvpDigest {
public:
    enum class Algorithm { kMd5, kSha256 };

    explicit EvpDigest(Algorithm algorithm);
    void Update(const void* bytes, size_t size);
    // The digest of everything fed; empty when OpenSSL failed at any step. Once only: the
    // object is spent afterwards (a later call gives an empty string).
    std::string FinishHex();

private:
    std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> m_context;
    bool m_failed = false;
};
