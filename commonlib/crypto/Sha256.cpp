#include "commonlib/crypto/Sha256.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr size_t kReadBlock = 64 * 1024;
constexpr size_t kHexLength = 64;

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext NewContext() {
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        context.reset();
    }
    return context;
}

std::string FinishHex(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1) {
        return {};
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace

std::string Sha256Hex(std::string_view bytes) {
    DigestContext context = NewContext();
    if (!context || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) {
        return {};
    }
    return FinishHex(context.get());
}

std::string Sha256HexOfStream(std::istream& stream) {
    DigestContext context = NewContext();
    if (!context) {
        return {};
    }
    std::string block(kReadBlock, '\0');
    while (stream) {
        stream.read(block.data(), static_cast<std::streamsize>(block.size()));
        const std::streamsize got = stream.gcount();
        if (got > 0 &&
            EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1) {
            return {};
        }
    }
    if (stream.bad()) {
        return {};
    }
    return FinishHex(context.get());
}

bool IsSha256Hex(std::string_view text) {
    return text.size() == kHexLength &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}
