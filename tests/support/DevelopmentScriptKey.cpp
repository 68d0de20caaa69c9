/*
 * Both signing functions end in SignExactlyWithDevelopmentKey, which loads the key anew on each
 * call and gives an empty string on failure; SignWithDevelopmentKey first completes the text.
 */
#include "tests/support/DevelopmentScriptKey.h"

#include <ctime>

#include "commonlib/util/UtcTime.h"
#include "tools/kxpublish/PublishedScriptCheck.h"
#include "tools/kxpublish/ScriptSigner.h"
#include "tools/kxpublish/UpdateScriptText.h"

std::string DevelopmentScriptKeyPath() {
    return KX_DEVELOPMENT_SCRIPT_KEY;
}

std::string SignExactlyWithDevelopmentKey(std::string_view script) {
    std::string error;
    PrivateKey key = LoadScriptKey(DevelopmentScriptKeyPath(), error);
    if (!key) {
        return {};
    }
    return SignScript(script, key.get()).value_or(std::string());
}

std::string SignWithDevelopmentKey(std::string_view script) {
    std::string text(script);
    // Without the line break, a script ending in "a=1" would run on as "a=1Expires=...".
    if (!text.empty() && text.back() != '\n') {
        text += "\r\n";
    }
    // An Expires the script already names stays, even a past one.
    if (InstallValue(script, "Expires").empty()) {
        text += "Expires=" + FormatUtcTime(std::time(nullptr) + 24 * 3600) + "\r\n";
    }
    if (InstallValue(script, "Channel").empty()) {
        text += std::string("Channel=") + kReleaseChannel + "\r\n";
    }
    return SignExactlyWithDevelopmentKey(text);
}
