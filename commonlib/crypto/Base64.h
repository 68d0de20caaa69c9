// Base64 (RFC 4648, standard alphabet, with padding) through OpenSSL. Stateless.
#pragma once

#include <optional>
#include <string>
#include <string_view>

std::string EncodeBase64(std::string_view bytes);
// The bytes of a padded base64 text; nothing when the text has a character outside the
// alphabet (white space included), a length that is not a multiple of four, misplaced
// padding, or unused bits that are not zero (so no two texts give the same bytes).
std::optional<std::string> DecodeBase64(std::string_view text);
