/*
 * Converts between UTF-16 and UTF-8 with its own arithmetic, independent of the process locale.
 * Both narrowing functions run through EncodeUtf8 and both widening ones through Utf8ToWide.
 * Malformed input is replaced on the way and conversion continues behind it, so callers get no
 * error signal.
 */
#include "platform/CodePage.h"

#include <cstdint>

namespace {

// Picks the shortest form for the code: U+20AC needs three bytes, E2 82 AC. Surrogate values are
// not checked here; EncodeUtf8 has to replace or combine them first.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes `replacement`.
std::string EncodeUtf8(std::u16string_view text, uint32_t replacement) {
    std::string out;
    // Three bytes per unit is the upper bound, since a surrogate pair takes four bytes for two
    // units.
    out.reserve(text.size() * 3);
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600 (hex). The
            // extra step of i consumes the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = replacement;
        }
        AppendUtf8(out, c);
    }
    return out;
}

}  // namespace

std::string WideToAnsi(std::u16string_view text) {
    return EncodeUtf8(text, u' ');
}

std::u16string AnsiToWide(std::string_view text) {
    return Utf8ToWide(text);
}

std::string WideToUtf8(std::u16string_view text) {
    return EncodeUtf8(text, 0xFFFD);
}

std::u16string Utf8ToWide(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b0 = static_cast<unsigned char>(text[i]);
        // These defaults are the failure result: one replacement character, one byte consumed.
        // Only a fully valid sequence overwrites both.
        uint32_t code = 0xFFFD;
        size_t length = 1;
        // Counts the continuation bytes to expect. C0 and C1 could only start overlong forms, and
        // F5 upwards would pass U+10FFFF, so they are no lead bytes.
        size_t need = b0 < 0x80                  ? 0
                      : b0 >= 0xC2 && b0 <= 0xDF ? 1
                      : b0 >= 0xE0 && b0 <= 0xEF ? 2
                      : b0 >= 0xF0 && b0 <= 0xF4 ? 3
                                                 : 99;  // not a lead byte
        if (need == 0) {
            code = b0;
        } else if (need != 99) {
            // The mask keeps the payload bits of the lead byte: 1F, 0F or 07 for one, two or three
            // continuation bytes.
            uint32_t c = b0 & (0x3F >> need);
            bool valid = true;
            for (size_t k = 1; k <= need; ++k) {
                if (i + k >= text.size() ||
                    (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                    // A cut-off sequence stands as one replacement character.
                    valid = false;
                    // Consumes only the bytes that fitted, so the offending one is read again as a
                    // new start: E2 82 41 gives U+FFFD and then "A".
                    length = k;
                    break;
                }
                c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            }
            // A complete sequence rejected here keeps length 1, so its continuation bytes are
            // replaced one by one: ED A0 80 gives three U+FFFD.
            bool overlong = (need == 2 && c < 0x800) || (need == 3 && c < 0x10000);
            bool outside = c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
            if (valid && !overlong && !outside) {
                code = c;
                length = need + 1;
            }
        }
        if (code >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return out;
}
