/*
 * Cuts a form body into fields by stepping from one boundary delimiter to the next. The boundary
 * comes from the Content-Type header, a field's name from its part's headers, and its value is the
 * bytes after the blank line, unchanged.
 */
#include "tools/kxdevserver/MultipartForm.h"

namespace {

std::string BoundaryOf(const std::string& contentType) {
    if (contentType.rfind("multipart/form-data", 0) != 0) {
        return {};
    }
    size_t at = contentType.find("boundary=");
    if (at == std::string::npos) {
        return {};
    }
    // 9 is the length of "boundary="; the value ends at the next ';' or the end of the header, so
    // boundary="ab"; x=1 gives ab.
    std::string boundary = contentType.substr(at + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
        boundary = boundary.substr(1, boundary.size() - 2);
    }
    return boundary;
}

// The name="..." of a part's Content-Disposition header.
std::string NameOf(const std::string& headers) {
    size_t at = headers.find("name=\"");
    if (at == std::string::npos) {
        return {};
    }
    at += 6;
    size_t end = headers.find('"', at);
    return end == std::string::npos ? std::string() : headers.substr(at, end - at);
}

}  // namespace

bool ParseMultipartForm(const std::string& contentType, const std::string& body,
                        std::vector<FormField>& fields, std::string& error) {
    std::string boundary = BoundaryOf(contentType);
    if (boundary.empty()) {
        error = "not a multipart/form-data body with a boundary: " + contentType;
        return false;
    }
    const std::string delimiter = "--" + boundary;
    size_t pos = body.find(delimiter);
    if (pos == std::string::npos) {
        error = "the body does not hold its boundary";
        return false;
    }
    fields.clear();
    while (true) {
        // pos stands on a delimiter at the top of each round; the two bytes after it tell the end
        // from another part.
        pos += delimiter.size();
        if (body.compare(pos, 2, "--") == 0) {
            return true;  // the closing delimiter
        }
        if (body.compare(pos, 2, "\r\n") != 0) {
            break;
        }
        pos += 2;
        size_t headersEnd = body.find("\r\n\r\n", pos);
        // The CR LF before a delimiter belongs to the delimiter, so it is matched here and stays
        // out of the value.
        size_t next = body.find("\r\n" + delimiter, pos);
        if (headersEnd == std::string::npos || next == std::string::npos || headersEnd > next) {
            break;
        }
        FormField field;
        field.name = NameOf(body.substr(pos, headersEnd - pos));
        field.value = body.substr(headersEnd + 4, next - headersEnd - 4);
        fields.push_back(field);
        // Steps over that CR LF only, leaving pos on the dashes.
        pos = next + 2;
    }
    error = "the multipart body is cut short or malformed";
    return false;
}
