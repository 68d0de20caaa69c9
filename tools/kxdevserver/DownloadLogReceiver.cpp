/*
 * Unpacks a posted form, checks its sign and parses its records, reporting each result in a
 * separate flag. A body that is no form, or lacks a field, returns early with formOk false. After
 * that a bad sign does not stop the parse, so the records can still be shown.
 */
#include "tools/kxdevserver/DownloadLogReceiver.h"

#include <memory>
#include <vector>

#include "commonlib/crypto/MD5.h"
#include "tools/kxdevserver/JsonText.h"
#include "tools/kxdevserver/MultipartForm.h"

std::string DownloadLogSign(const std::string& signKey, const std::string& data) {
    std::string keyAndData = signKey + data;
    return MD5(keyAndData.data(), keyAndData.size()).hex_digest();
}

DownloadLogPost ReadDownloadLogPost(const std::string& contentType, const std::string& body,
                                    const std::string& signKey) {
    DownloadLogPost post;
    std::vector<FormField> fields;
    if (!ParseMultipartForm(contentType, body, fields, post.error)) {
        return post;
    }
    bool haveSign = false, haveData = false;
    // Other fields are ignored, and a repeated one overwrites the earlier value.
    for (const FormField& field : fields) {
        if (field.name == "sign") {
            post.sign = field.value;
            haveSign = true;
        } else if (field.name == "data") {
            post.data = field.value;
            haveData = true;
        }
    }
    if (!haveSign || !haveData) {
        post.error = "the form lacks \"sign\" or \"data\"";
        return post;
    }
    post.formOk = true;
    // The sign covers the data text exactly as received; re-serialised JSON could differ in
    // spacing and give another digest.
    post.expectedSign = DownloadLogSign(signKey, post.data);
    post.signOk = post.sign == post.expectedSign;
    std::string parseError;
    post.dataOk = ParseJsonText(post.data, post.records, parseError);
    // When both checks fail, error names the JSON problem and signOk alone tells of the sign.
    if (!post.dataOk) {
        post.error = "data is not JSON: " + parseError;
    } else if (!post.signOk) {
        post.error = "bad sign";
    }
    return post;
}
