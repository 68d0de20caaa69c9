// SHA-256 digests through OpenSSL's EVP interface, as 64 lower-case hexadecimal characters.
// Stateless and thread-safe.
#pragma once

#include <istream>
#include <string>
#include <string_view>

std::string Sha256Hex(std::string_view bytes);
// The digest of everything left in a binary stream; empty when a read fails before its end.
std::string Sha256HexOfStream(std::istream& stream);
// True for 64 hexadecimal characters of either case.
bool IsSha256Hex(std::string_view text);
