// What stands in for the Windows profile-string functions (GetPrivateProfileString,
// WritePrivateProfileString, GetPrivateProfileSection, GetPrivateProfileSectionNames).
// Paths are in Windows form and go through the drive map; the *Host variants take host paths
// (used below the drive map, e.g. for the settings file that defines the drives).
// Parsing and lookup rules are those of IniDocument.h.
//
// - A missing file, section or key reads as the default. The default loses trailing blanks,
//   as in Windows.
// - bufferChars, when not 0, is the caller's buffer size in characters: the result is cut to
//   bufferChars - 1 characters like the Windows call would cut it.
// - Writes read the file, change it and replace it atomically (temporary file, fsync, rename):
//   a crash leaves the old or the new file, never half of one. The file keeps its encoding
//   and byte order mark; a file created by a write is UTF-16LE and starts with FF FE (the
//   rule for INI files the program creates). The folder must exist.
// - Calls are serialised within the process by one lock, so concurrent writers from several
//   threads do not lose each other's keys. Other processes are not locked out.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/File.h"

namespace platform {

std::u16string GetProfileString(std::u16string_view section, std::u16string_view key,
                                std::u16string_view defaultValue, std::u16string_view iniPath,
                                size_t bufferChars = 0);
std::u16string GetProfileStringHost(std::u16string_view section, std::u16string_view key,
                                    std::u16string_view defaultValue, const std::string& hostPath,
                                    size_t bufferChars = 0);
// The same lookup in the bytes of a file already read (one that had to pass checks first).
std::u16string GetProfileStringOfBytes(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, std::string_view bytes,
                                       size_t bufferChars = 0);

// True on success; *error (when given) receives the errno value of a failure. The file's mode
// follows exposure (WriteHostFileAtomically, AtomicFile.h).
bool WriteProfileString(std::u16string_view section, std::u16string_view key,
                        std::u16string_view value, std::u16string_view iniPath,
                        int* error = nullptr);
bool WriteProfileStringHost(std::u16string_view section, std::u16string_view key,
                            std::u16string_view value, const std::string& hostPath,
                            int* error = nullptr, Exposure exposure = Exposure::Shared);
// WritePrivateProfileString with a null value / a null key. Deleting from a missing file, or
// something that is not there, succeeds without writing.
bool DeleteProfileKey(std::u16string_view section, std::u16string_view key,
                      std::u16string_view iniPath);
bool DeleteProfileSection(std::u16string_view section, std::u16string_view iniPath);

// The keys and values (quotes kept) of a section in file order; empty for a missing file or
// section.
std::vector<std::pair<std::u16string, std::u16string>> GetProfileSection(
    std::u16string_view section, std::u16string_view iniPath);
std::vector<std::pair<std::u16string, std::u16string>> GetProfileSectionHost(
    std::u16string_view section, const std::string& hostPath);
std::vector<std::u16string> GetProfileSectionNames(std::u16string_view iniPath);

}  // namespace platform
