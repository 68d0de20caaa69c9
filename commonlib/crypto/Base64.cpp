/*
 * Turns bytes into padded base64 text and back through OpenSSL's block functions. Decoding checks
 * length, padding and alphabet itself before OpenSSL sees the text, then encodes the result again
 * and compares, so it depends on the encoder giving the one canonical text.
 */
#include "commonlib/crypto/Base64.h"

#include <openssl/evp.h>

namespace {

bool IsAlphabet(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
    // Four characters per started group of three: 5 bytes give 4 * ((5 + 2) / 3) = 8. The zero
    // that EVP_EncodeBlock appends falls on the string's own terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                        reinterpret_cast<const unsigned char*>(bytes.data()),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(written));
    return text;
}

std::optional<std::string> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    for (size_t i = 0; i + padding < text.size(); ++i) {
        if (!IsAlphabet(text[i])) {
            return std::nullopt;
        }
    }
    std::string bytes(3 * (text.size() / 4), '\0');
    // EVP_DecodeBlock counts the padding as decoded zero bytes; they are dropped here.
    const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<size_t>(decoded) < padding) {
        return std::nullopt;
    }
    bytes.resize(static_cast<size_t>(decoded) - padding);
    // Unused low bits of the last character must be zero: one byte sequence, one text.
    if (EncodeBase64(bytes) != text) {
        // "TQ==" and "TR==" both decode to "M", but only the first equals the text encoded from
        // it.
        return std::nullopt;
    }
    return bytes;
}
