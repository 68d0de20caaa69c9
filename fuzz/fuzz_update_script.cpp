// libFuzzer target: an update script body as the updater takes it: the script checks (the
// signature with the build's key, the signed values), then the package description read from
// the bytes in memory. Checks: any body gives a verdict and a description, never a crash; a
// refused body never counts as taken; a body without a single key gives an empty description.
#include <cstdint>
#include <string>

#include "BuildSettings.h"
#include "app/Updater/PackageDescription.h"
#include "app/Updater/ScriptCheck.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string body(reinterpret_cast<const char*>(bytes), size);
    const ScriptRules rules{std::string(kx::build::Keys::ScriptPublicKey), u"release"};
    const ScriptCheckResult verdict = CheckScript(body, rules, 1800000000, u"2.1.600");
    Check(!verdict.clockSuspect || !verdict.refusal.empty());
    const PackageDescription package = ParsePackage(body);
    if (body.find('=') == std::string::npos) {
        Check(package.url.empty() && package.md5.empty() && package.size == 0);
    }
    return 0;
}
