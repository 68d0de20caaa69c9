// A multipart/form-data body split into its named fields (RFC 7578), enough for the
// download-log form: text fields, no nested parts, any part headers ignored but the name.
#pragma once

#include <string>
#include <vector>

struct FormField {
    std::string name;
    std::string value;
};

// contentType is the request's Content-Type header (it carries the boundary). False with a
// message for another type, a missing boundary or a body that does not follow it.
bool ParseMultipartForm(const std::string& contentType, const std::string& body,
                        std::vector<FormField>& fields, std::string& error);
