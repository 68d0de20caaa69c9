// Reading the download-log posts: a multipart form with the fields "sign" and "data", where
// sign is the lower-case hex MD5 of the sign key immediately followed by the data text, and
// data is a JSON array of records.
#pragma once

#include <json/json.h>

#include <string>

struct DownloadLogPost {
    bool formOk = false;  // the body is a form holding "sign" and "data"
    bool signOk = false;
    bool dataOk = false;  // data parses as JSON
    std::string error;
    std::string sign;
    std::string expectedSign;
    std::string data;
    Json::Value records;
};

std::string DownloadLogSign(const std::string& signKey, const std::string& data);

DownloadLogPost ReadDownloadLogPost(const std::string& contentType, const std::string& body,
                                    const std::string& signKey);
