// SHA-256 digests through OpenSSL's EVP interface, as 64 lower-case hexadecimal characters.
// The free functions are stateless and thread-safe; a Sha256 object belongs to one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "commonlib/crypto/EvpDigest.h"

struct evp_md_ctx_st;
struct evp_md_st;

// A SHA-256 fed piece by piece, for bytes that are read once for several digests.
class Sha256 : public EvpDigest {
public:
    Sha256() : EvpDigest(Algorithm::kSha256) {}
};

// One digest after another of many short inputs (the chunks of a file): the context and the
// algorithm are set up once, which is most of the cost of a digest of a few hundred bytes.
class Sha256Digester {
public:
    using Digest = std::array<uint8_t, 32>;
    Sha256Digester();
    ~Sha256Digester();
    Sha256Digester(const Sha256Digester&) = delete;
    Sha256Digester& operator=(const Sha256Digester&) = delete;

    // The digest of size bytes; false when OpenSSL failed (digest is then all zero).
    [[nodiscard]] bool DigestOf(const void* bytes, size_t size, Digest& digest);

private:
    evp_md_st* m_algorithm;
    evp_md_ctx_st* m_context;
};

std::string Sha256Hex(std::string_view bytes);
// The digest of everything left in a binary stream; empty when a read fails before its end.
std::string Sha256HexOfStream(std::istream& stream);
// True for 64 hexadecimal characters of either case.
bool IsSha256Hex(std::string_view text);
