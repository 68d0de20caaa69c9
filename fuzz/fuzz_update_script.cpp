// libFuzzer target: an update script body as the updater reads it into the package
// description: written as a UTF-16 INI file and read back with the profile reader. Checks:
// any body gives a description or a file error, never a crash, and a body without a single
// key gives an empty description.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "app/Updater/PackageDescription.h"
#include "fuzz/FuzzCheck.h"
#include "platform/Paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzDriveC();
    const std::string body(reinterpret_cast<const char*>(bytes), size);
    PackageDescription package;
    int32_t kind = 0;
    int32_t code = 0;
    if (WriteAndReadPackage(u"C:\\kxinstall_1.ini", body, package, kind, code)) {
        if (body.find('=') == std::string::npos) {
            Check(package.url.empty() && package.md5.empty() && package.size == 0);
        }
    } else {
        Check(kind == 1);
    }
    return 0;
}
