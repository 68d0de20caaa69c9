#include "commonlib/util/SystemUtils.h"

#include <cerrno>

#include "commonlib/logger/Log.h"
#include "commonlib/util/CommonUtils.h"
#include "platform/Autostart.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"

std::u16string GetSpecialFolder(int csidl) {
    std::u16string folder = platform::GetSpecialFolderPath(csidl);
    if (folder.empty()) {
        LOG(LOG_ERROR, u"special folder %d: none that can be made and has a Windows form", csidl);
    }
    return folder;
}

uint64_t GetDiskFreeSpace(std::u16string_view path) {
    uint64_t bytes = 0;
    // A failed query and a full drive both give 0, so callers cannot tell them apart.
    return platform::GetDiskFreeBytes(path, bytes) ? bytes : 0;
}

bool SetRunValue(std::u16string_view value, std::u16string_view name) {
    // The platform call takes the name first, the reverse of this function; both are string views,
    // so a swap would still compile.
    return platform::SetAutostartValue(name, value);
}

std::u16string GetRunValue(std::u16string_view name) {
    std::u16string value;
    // The length is tested before trimming, so surrounding blanks count towards the 255.
    if (!platform::GetAutostartValue(name, value) || value.size() > 255) {
        return {};
    }
    // Trimming comes first so that a trailing blank is not taken for the last space, and quotes go
    // last because the closing one may sit before that space: "C:\App\a.exe" -auto becomes
    // C:\App\a.exe.
    value = TrimWide(value);
    size_t space = value.rfind(u' ');
    if (space != std::u16string::npos) {
        value.resize(space);
    }
    return TrimQuotes(value);
}

std::u16string GetOSName() {
    return platform::GetOSDisplayName();
}

int32_t GetOSMajorVersion() {
    int major = 6;
    int minor = 6;
    return platform::GetOSVersion(major, minor) ? major : 6;
}

int32_t GetOSMinorVersion() {
    int major = 6;
    int minor = 6;
    return platform::GetOSVersion(major, minor) ? minor : 6;
}

bool IsServerOS() {
    return platform::IsServerSystem();
}

std::u16string GetMacAddress() {
    // A function-local static is initialised once even when several threads make the first call
    // together.
    static const std::u16string cached = Utf8ToWide(platform::GetFirstMacAddress());
    return cached;
}

std::string GetLocalIp() {
    return platform::GetHostIPv4Address();
}

uint32_t RunProgram(std::u16string_view application, std::u16string_view commandLine,
                    ProcessInfo* info) {
    return static_cast<uint32_t>(platform::StartProcess(application, commandLine, info));
}

uint32_t RunProgramFromFile(platform::FileHandle file, std::u16string_view commandLine,
                            ProcessInfo* info) {
    return static_cast<uint32_t>(platform::StartProcessFromFile(file, commandLine, info));
}

uint32_t RunOwnProgram(std::u16string_view application, std::u16string_view commandLine,
                       ProcessInfo* info) {
    uint32_t error = 0;
    const platform::ScopedFileHandle program(platform::OpenOwnRegularFile(application, error));
    if (!program.valid()) {
        LOG(LOG_ERROR,
            u"%s not started: not this user's own regular file that no one else may write "
            u"(error %u)",
            application, error);
        return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound
                   ? static_cast<uint32_t>(ENOENT)
                   : static_cast<uint32_t>(EACCES);
    }
    return RunProgramFromFile(program.get(), commandLine, info);
}

bool WaitForProgram(uint32_t processId, int timeoutMs, int* exitCode) {
    // A timeout and a failed wait both give false, so the caller still has to wait again or
    // release the process.
    return platform::WaitForProcess(processId, timeoutMs, exitCode) == platform::WaitResult::Exited;
}

void ReleaseProgram(uint32_t processId) {
    platform::ReleaseChildProcess(processId);
}

bool TerminateProgram(uint32_t processId) {
    return platform::TerminateProcess(processId);
}

uint32_t FindProcessInFolder(std::u16string_view path) {
    return platform::FindProcessInFolder(path);
}

int32_t KillProcessesByName(std::u16string_view exeName) {
    platform::KillResult result = platform::KillProcessesByName(exeName);
    for (size_t i = 0; i < result.failed.size(); ++i) {
        LOG(LOG_ERROR, u"OpenProcess Error!");
    }
    // Counts matches, not kills: three matches with one failure log one line and return 3.
    return result.matched;
}

bool EnableDebugPrivilege() {
    return platform::EnableDebugPrivilege();
}
