/*
 * Reads and changes INI files through an IniDocument parsed afresh for each call; nothing is
 * cached in between. The functions that take a Windows path map it to a host path first, then load
 * the file under one process-wide lock. Lookups fall back to the default or an empty list when
 * mapping or loading fails. Changes go through Modify, which holds the lock across load, edit and
 * atomic write, so two writers cannot both start from the same old contents.
 */
#include "platform/Profile.h"

#include <errno.h>

#include <mutex>

#include "platform/AtomicFile.h"
#include "platform/IniDocument.h"
#include "platform/Paths.h"

namespace platform {
namespace {

// Not recursive: Modify runs its edit with the lock held, so an edit that called one of the
// locking functions here would deadlock.
std::mutex g_profileMutex;

// Leaves doc as it was when the read fails, which Modify relies on to start a new file from its
// own empty document. Callers hold g_profileMutex.
bool Load(const std::string& hostPath, IniDocument& doc, int* error = nullptr) {
    std::string bytes;
    if (!ReadHostFile(hostPath, bytes, error)) {
        return false;
    }
    doc = IniDocument::Parse(bytes);
    return true;
}

// Counts UTF-16 units and keeps one for the terminator a Windows caller would have: with
// bufferChars 4, "abcdef" becomes "abc"; with 1 the result is empty. 0 means no limit and is
// tested first, since 0 - 1 would wrap around.
std::u16string CutToBuffer(std::u16string text, size_t bufferChars) {
    if (bufferChars != 0 && text.size() > bufferChars - 1) {
        text.resize(bufferChars - 1);
    }
    return text;
}

std::u16string TrimTrailingBlanks(std::u16string_view text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == u' ' || text[end - 1] == u'\t')) {
        --end;
    }
    return std::u16string(text.substr(0, end));
}

// Loads (or starts) the document, lets edit change it and writes it back when edit says so.
template <class Edit>
bool Modify(const std::string& hostPath, bool createIfMissing, int* error, Edit edit,
            Exposure exposure = Exposure::Shared) {
    std::lock_guard<std::mutex> lock(g_profileMutex);
    // This encoding counts only for a file that does not exist yet; a successful Load replaces the
    // whole document.
    IniDocument doc(TextEncoding::Utf16Le);
    int loadError = 0;
    if (!Load(hostPath, doc, &loadError)) {
        // Only a missing file may count as empty. Going on after, say, a permission error would
        // replace the existing file with one holding just the new key.
        if (loadError != ENOENT) {
            if (error) {
                *error = loadError;
            }
            return false;
        }
        if (!createIfMissing) {
            return true;
        }
    }
    // An edit that returns false has nothing to write, which is reported as success.
    if (!edit(doc)) {
        return true;
    }
    return WriteHostFileAtomically(hostPath, doc.Serialise(), error, exposure);
}

// A path the drive map cannot place is reported as ENOENT, the same as a missing file.
bool HostOf(std::u16string_view iniPath, std::string& hostPath, int* error) {
    if (!ToHostPath(iniPath, hostPath)) {
        if (error) {
            *error = ENOENT;
        }
        return false;
    }
    return true;
}

// The value of key in doc, or the default, as GetPrivateProfileString gives it.
std::u16string ValueIn(const IniDocument* doc, std::u16string_view section, std::u16string_view key,
                       std::u16string_view defaultValue, size_t bufferChars) {
    std::u16string value;
    // Only the default is trimmed here; a found value is passed on as GetValue gives it.
    if (doc == nullptr || !doc->GetValue(section, key, value)) {
        return CutToBuffer(TrimTrailingBlanks(defaultValue), bufferChars);
    }
    return CutToBuffer(std::move(value), bufferChars);
}

}  // namespace

std::u16string GetProfileStringHost(std::u16string_view section, std::u16string_view key,
                                    std::u16string_view defaultValue, const std::string& hostPath,
                                    size_t bufferChars) {
    IniDocument doc;
    bool loaded = false;
    {
        // The lock covers reading and parsing only; the lookup below works on this call's own
        // document.
        std::lock_guard<std::mutex> lock(g_profileMutex);
        loaded = Load(hostPath, doc);
    }
    return ValueIn(loaded ? &doc : nullptr, section, key, defaultValue, bufferChars);
}

std::u16string GetProfileStringOfBytes(std::u16string_view section, std::u16string_view key,
                                       std::u16string_view defaultValue, std::string_view bytes,
                                       size_t bufferChars) {
    const IniDocument doc = IniDocument::Parse(bytes);
    return ValueIn(&doc, section, key, defaultValue, bufferChars);
}

std::u16string GetProfileString(std::u16string_view section, std::u16string_view key,
                                std::u16string_view defaultValue, std::u16string_view iniPath,
                                size_t bufferChars) {
    std::string hostPath;
    if (!ToHostPath(iniPath, hostPath)) {
        return CutToBuffer(TrimTrailingBlanks(defaultValue), bufferChars);
    }
    return GetProfileStringHost(section, key, defaultValue, hostPath, bufferChars);
}

bool WriteProfileStringHost(std::u16string_view section, std::u16string_view key,
                            std::u16string_view value, const std::string& hostPath, int* error,
                            Exposure exposure) {
    const auto edit = [&](IniDocument& doc) {
        std::u16string old;
        std::u16string flat(value);
        // A value with a line break skips this shortcut and goes through SetValue, even when the
        // stored text compares equal.
        if (doc.GetRawValue(section, key, old) && old == flat &&
            flat.find_first_of(u"\r\n") == std::u16string::npos) {
            return false;  // unchanged: skip the write
        }
        doc.SetValue(section, key, value);
        return true;
    };
    return Modify(hostPath, true, error, edit, exposure);
}

bool WriteProfileString(std::u16string_view section, std::u16string_view key,
                        std::u16string_view value, std::u16string_view iniPath, int* error) {
    std::string hostPath;
    return HostOf(iniPath, hostPath, error) &&
           WriteProfileStringHost(section, key, value, hostPath, error);
}

bool DeleteProfileKey(std::u16string_view section, std::u16string_view key,
                      std::u16string_view iniPath) {
    std::string hostPath;
    return HostOf(iniPath, hostPath, nullptr) &&
           Modify(hostPath, false, nullptr,
                  [&](IniDocument& doc) { return doc.DeleteKey(section, key); });
}

bool DeleteProfileSection(std::u16string_view section, std::u16string_view iniPath) {
    std::string hostPath;
    return HostOf(iniPath, hostPath, nullptr) &&
           Modify(hostPath, false, nullptr,
                  [&](IniDocument& doc) { return doc.DeleteSection(section); });
}

std::vector<std::pair<std::u16string, std::u16string>> GetProfileSectionHost(
    std::u16string_view section, const std::string& hostPath) {
    std::lock_guard<std::mutex> lock(g_profileMutex);
    IniDocument doc;
    if (!Load(hostPath, doc)) {
        return {};
    }
    return doc.SectionEntries(section);
}

std::vector<std::pair<std::u16string, std::u16string>> GetProfileSection(
    std::u16string_view section, std::u16string_view iniPath) {
    std::string hostPath;
    if (!ToHostPath(iniPath, hostPath)) {
        return {};
    }
    return GetProfileSectionHost(section, hostPath);
}

std::vector<std::u16string> GetProfileSectionNames(std::u16string_view iniPath) {
    std::string hostPath;
    if (!ToHostPath(iniPath, hostPath)) {
        return {};
    }
    std::lock_guard<std::mutex> lock(g_profileMutex);
    IniDocument doc;
    if (!Load(hostPath, doc)) {
        return {};
    }
    return doc.SectionNames();
}

}  // namespace platform
