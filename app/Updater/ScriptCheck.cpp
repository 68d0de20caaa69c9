#include "app/Updater/ScriptCheck.h"

#include "BuildSettings.h"
#include "commonlib/crypto/ScriptSignature.h"

std::string CheckUpdateScript(const std::string& body) {
    const ScriptVerdict verdict = VerifyScriptSignature(body, kx::build::Keys::ScriptPublicKey);
    return IsAccepted(verdict)
               ? std::string()
               : std::string("update script refused: ") + ScriptVerdictText(verdict);
}
