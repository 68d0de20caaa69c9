#include "tests/support/DevelopmentScriptKey.h"

#include "tools/kxpublish/ScriptSigner.h"

std::string DevelopmentScriptKeyPath() {
    return KX_DEVELOPMENT_SCRIPT_KEY;
}

std::string SignWithDevelopmentKey(std::string_view script) {
    std::string error;
    PrivateKey key = LoadScriptKey(DevelopmentScriptKeyPath(), error);
    if (!key) {
        return {};
    }
    return SignScript(script, key.get()).value_or(std::string());
}
