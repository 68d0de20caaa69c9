#include "commonlib/download/FileVersion.h"

#include <algorithm>

#include "commonlib/http/CurlHttp.h"

std::u16string FileVersion::ValidatorOf(const ProtoValue& headers) {
    const std::u16string etag = ResponseHeader(headers, u"ETag");
    if (!etag.empty() && etag.rfind(u"W/", 0) != 0 && IsValidatorText(etag)) {
        return etag;
    }
    const std::u16string modified = ResponseHeader(headers, u"Last-Modified");
    return IsValidatorText(modified) ? modified : std::u16string();
}

bool FileVersion::IsValidatorText(const std::u16string& text) {
    // It goes back to servers in a header line.
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x20 && c <= 0x7e; });
}

void FileVersion::Reset() {
    m_validator.clear();
    m_noRangesReason.clear();
    m_left.clear();
}

void FileVersion::Resume(const std::u16string& validator) {
    m_validator = IsValidatorText(validator) ? validator : u"";
}

FileVersion::Answer FileVersion::Judge(const std::u16string& validator) {
    if (!validator.empty() && m_validator.empty()) {
        m_validator = validator;
        return Answer::kFirst;
    }
    if (validator.empty() || validator == m_validator) {
        return Answer::kSame;
    }
    // A version this run has left already: the mirror is behind the others, and starting again
    // for it would only make the others the odd ones out.
    if (std::find(m_left.begin(), m_left.end(), validator) != m_left.end()) {
        return Answer::kBehind;
    }
    m_left.push_back(m_validator);
    return Answer::kChanged;
}

void FileVersion::Adopt(const std::u16string& validator) {
    m_validator = validator;
    m_noRangesReason.clear();
}

bool FileVersion::NoteNoRanges(const std::u16string& reason) {
    if (!m_noRangesReason.empty()) {
        return false;
    }
    m_noRangesReason = reason;
    return true;
}
