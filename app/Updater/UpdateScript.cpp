/*
 * Handles version numbers in two independent ways. ParseVersion makes a fixed three-part number,
 * which VersionLess orders; IsVersionText and CompareVersionText stay with the text and so take
 * any number of groups of any length. CompareVersionText relies on IsVersionText having accepted
 * both of its arguments. FindScriptVersion picks the version line out of a script body and returns
 * its value unchecked.
 */
#include "app/Updater/UpdateScript.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "commonlib/util/CommonUtils.h"

namespace {

// Every part up to this limit fits uint16_t, so the casts at the end of ParseVersion lose nothing.
constexpr int64_t kMaxVersionPart = 0xFFFE;

void SkipSpaces(std::u16string_view text, size_t& pos) {
    while (pos < text.size() && IsWideSpace(text[pos])) {
        ++pos;
    }
}

// One "%d": white space, an optional sign, at least one digit. The value is clamped far
// above the part limit so a long run of digits cannot overflow.
std::optional<int64_t> ScanInt(std::u16string_view text, size_t& pos) {
    SkipSpaces(text, pos);
    bool negative = false;
    if (pos < text.size() && (text[pos] == u'+' || text[pos] == u'-')) {
        negative = text[pos] == u'-';
        ++pos;
    }
    size_t digitsStart = pos;
    int64_t value = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        // Before each step value is at most 2^40, about 1.1e12, so ten times that plus a digit
        // stays far inside int64_t. The clamped result is still well above kMaxVersionPart, so
        // PartFits refuses it.
        value = std::min<int64_t>(value * 10 + (text[pos] - u'0'), int64_t{1} << 40);
        ++pos;
    }
    // A sign alone, or no character at all, is not a number. pos may have moved by then, so the
    // caller has to give up rather than try again from it.
    if (pos == digitsStart) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

bool PartFits(int64_t value) {
    return value >= 0 && value <= kMaxVersionPart;
}

}  // namespace

VersionNumber ParseVersion(std::u16string_view text) {
    size_t pos = 0;
    SkipSpaces(text, pos);
    int64_t parts[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            // The dot is tested before any space is skipped, while ScanInt skips spaces after it:
            // "2. 1.600" is read as 2.1.600, but "2 .1.600" is refused.
            if (pos >= text.size() || text[pos] != u'.') {
                return {};
            }
            ++pos;
        }
        std::optional<int64_t> value = ScanInt(text, pos);
        if (!value || !PartFits(*value)) {
            return {};
        }
        parts[i] = *value;
    }
    SkipSpaces(text, pos);
    if (pos != text.size()) {
        return {};
    }
    return VersionNumber{static_cast<uint16_t>(parts[0]), static_cast<uint16_t>(parts[1]),
                         static_cast<uint16_t>(parts[2]), VersionNumber::kValidFlag};
}

bool VersionLess(const VersionNumber& a, const VersionNumber& b) {
    if (!a.IsValid() || !b.IsValid()) {
        return false;
    }
    // 0x8000 - 1 is 0x7FFF, which strips the valid flag and leaves the 15 bits of the build number
    // for the comparison.
    const uint16_t buildMask = VersionNumber::kValidFlag - 1;
    const uint16_t left[4] = {a.major, a.minor, a.patch,
                              static_cast<uint16_t>(a.build & buildMask)};
    const uint16_t right[4] = {b.major, b.minor, b.patch,
                               static_cast<uint16_t>(b.build & buildMask)};
    for (int i = 0; i < 4; ++i) {
        if (left[i] != right[i]) {
            return left[i] < right[i];
        }
    }
    return false;
}

std::u16string FindScriptVersion(std::string_view body) {
    std::vector<std::u16string> lines;
    SplitWide(Utf8ToWide(body), lines, u"\n", false);
    for (const std::u16string& raw : lines) {
        std::u16string line = TrimWide(raw);
        size_t equals = line.find(u'=');
        if (equals == std::u16string::npos) {
            continue;
        }
        // Section headings are not looked at, so a "Version" line counts in whichever section it
        // stands, whereas ParsePackage reads section "Install" only.
        if (TrimWide(std::u16string_view(line).substr(0, equals)) == u"Version") {
            return TrimWide(std::u16string_view(line).substr(equals + 1));
        }
    }
    return {};
}

bool IsVersionText(std::u16string_view text) {
    // True just after a digit. A dot needs it and clears it, so ".1" and "2..1" fail at the dot,
    // while "2." and the empty text fail at the end.
    bool digitBefore = false;
    for (char16_t c : text) {
        if (c >= u'0' && c <= u'9') {
            digitBefore = true;
        } else if (c == u'.' && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

namespace {

// The group of digits at pos (advanced past it and its dot), without leading zeros.
std::u16string_view NextGroup(std::u16string_view text, size_t& pos) {
    size_t end = text.find(u'.', pos);
    if (end == std::u16string_view::npos) {
        end = text.size();
    }
    // Once pos has reached the end the group is empty, and a group of zeros becomes empty too when
    // its zeros are stripped. That is how a missing group equals 0: "2.1" and "2.1.0" compare as
    // equal.
    std::u16string_view group = text.substr(pos, end - pos);
    pos = end < text.size() ? end + 1 : end;
    while (!group.empty() && group.front() == u'0') {
        group.remove_prefix(1);
    }
    return group;
}

}  // namespace

int CompareVersionText(std::u16string_view a, std::u16string_view b) {
    size_t posA = 0;
    size_t posB = 0;
    while (posA < a.size() || posB < b.size()) {
        const std::u16string_view groupA = NextGroup(a, posA);
        const std::u16string_view groupB = NextGroup(b, posB);
        // Without leading zeros the longer group is the larger number, so 2.10 comes after 2.9.
        // For groups of equal length the order of the characters is the order of the numbers, and
        // no conversion can overflow.
        if (groupA.size() != groupB.size()) {
            return groupA.size() < groupB.size() ? -1 : 1;
        }
        if (const int order = groupA.compare(groupB); order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}
