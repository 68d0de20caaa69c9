#include "commonlib/util/FileUtils.h"

#include "platform/CurrentProcess.h"
#include "platform/Paths.h"

std::u16string GetExeDir() {
    std::string exe = platform::GetExecutableHostPath();
    std::u16string path;
    if (!platform::ToWindowsPath(exe, path)) {
        return {};
    }
    size_t slash = path.rfind(u'\\');
    return slash == std::u16string::npos ? path : path.substr(0, slash);
}
