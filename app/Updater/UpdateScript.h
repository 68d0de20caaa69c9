// The update script's version numbers and the one line of the script the main window reads.
//
// A version text is three decimal parts "major.minor.patch" (2.1.600). Parsed numbers carry a
// valid flag in the top bit of build, so an all-zero number means "not a version"; every
// comparison with such a number is false. Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct VersionNumber {
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    uint16_t build = 0;  // 0x8000: valid; low 15 bits: build number

    static constexpr uint16_t kValidFlag = 0x8000;
    bool IsValid() const { return (build & kValidFlag) != 0; }
};

// Reads " %d.%d.%d " as the wide C runtime scan would: white space may lead the text and each
// number (which may carry a sign), the dots must follow the numbers directly, and nothing but
// white space may follow the third number. Each part must lie in 0..65534. Anything else
// gives the invalid (all-zero) number.
VersionNumber ParseVersion(std::u16string_view text);

// True only when both numbers are valid and a comes before b (major, minor, patch, then the
// build numbers).
bool VersionLess(const VersionNumber& a, const VersionNumber& b);

// Whether a version text may become part of a file name: one or more groups of decimal digits
// joined by single dots ("2.1.600"), nothing else.
bool IsVersionText(std::u16string_view text);

// Orders two version texts (IsVersionText) group by group as numbers of any length, a missing
// group counting as 0: negative when a comes first, 0 when they are equal, else positive.
int CompareVersionText(std::u16string_view a, std::u16string_view b);

// The remote version of an update script body (UTF-8, LF or CR LF line ends): the trimmed
// value of the first line whose trimmed text before its first "=" is exactly "Version".
// Empty when there is no such line.
std::u16string FindScriptVersion(std::string_view body);
