/*
 * Keeps registry values as escaped text in one INI file per root. Operations on a key clean its
 * path with KeySection, lock g_registryMutex, load the whole store and query or edit it; changes
 * go back through Save under the same lock, so no other thread's change is lost in between. Names
 * and values pass through Escape on the way in and Unescape on the way out, so the two must agree
 * on the form.
 */
#include "platform/Registry.h"

#include <errno.h>

#include <mutex>

#include "platform/AtomicFile.h"
#include "platform/IniDocument.h"
#include "platform/SpecialFolders.h"

namespace platform {
namespace {

std::mutex g_registryMutex;

const char16_t kHex[] = u"0123456789ABCDEF";

// isName adds what would be misread in the name part of a line: "=" anywhere, and "[", ";" or "@"
// at the start. A value really named "@" is stored as "%40", which keeps it apart from the default
// value.
bool NeedsEscape(std::u16string_view text, size_t i, bool isName) {
    char16_t c = text[i];
    if (c < 0x20 || c == u'%' || c == 0x7F) {
        return true;
    }
    bool edge = i == 0 || i + 1 == text.size();
    if (edge && (c == u' ' || c == u'"' || c == u'\'')) {
        return true;
    }
    if (isName && (c == u'=' || (i == 0 && (c == u'[' || c == u';' || c == u'@')))) {
        return true;
    }
    return false;
}

std::u16string Escape(std::u16string_view text, bool isName) {
    if (isName && text.empty()) {
        return u"@";
    }
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (NeedsEscape(text, i, isName) && text[i] < 0x100) {
            out.push_back(u'%');
            // High digit first: "=" is 0x3D, so the name "a=b" is stored as "a%3Db".
            out.push_back(kHex[(text[i] >> 4) & 0xF]);
            out.push_back(kHex[text[i] & 0xF]);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return -1;
}

std::u16string Unescape(std::u16string_view text, bool isName) {
    if (isName && text == u"@") {
        return {};
    }
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is kept as it stands. Decoded text is not looked
        // at again: "%2541" gives "%41", not "A".
        if (text[i] == u'%' && i + 2 < text.size() + 0 && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out.push_back(
                static_cast<char16_t>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// "\Software\\Norvo\" -> "Software\Norvo"
std::u16string KeySection(std::u16string_view keyPath) {
    std::u16string out;
    for (char16_t c : keyPath) {
        if (c == u'/') {
            c = u'\\';  // a registry key name cannot hold "\", "/" is taken as a separator
        }
        if (c == u'\\' && (out.empty() || out.back() == u'\\')) {
            continue;
        }
        // A line end or "]" would break the section's header line. The replacement is not undone
        // on reading, so "a]" and "a_" name the same key.
        if (c == u'\r' || c == u'\n' || c == u']') {
            c = u'_';
        }
        out.push_back(c);
    }
    // A path made only of separators ends up empty, which the callers treat as the root.
    while (!out.empty() && out.back() == u'\\') {
        out.pop_back();
    }
    return out;
}

bool Load(RegistryRoot root, IniDocument& doc) {
    std::string bytes;
    int error = 0;
    if (!ReadHostFile(RegistryStoreHostPath(root), bytes, &error)) {
        doc = IniDocument(TextEncoding::Utf8);
        // A missing store counts as an empty one, so the first write can create it. Any other
        // error gives false, and the writing callers stop there instead of replacing a store they
        // could not read.
        return error == ENOENT;
    }
    doc = IniDocument::Parse(bytes);
    return true;
}

bool Save(RegistryRoot root, const IniDocument& doc) {
    std::string path = RegistryStoreHostPath(root);
    std::string folder = path.substr(0, path.rfind('/'));
    return MakeHostDirs(folder) && WriteHostFileAtomically(path, doc.Serialise());
}

}  // namespace

std::string RegistryStoreHostPath(RegistryRoot root) {
    return XdgConfigHome() + "/norvo-registry/" +
           (root == RegistryRoot::CurrentUser ? "HKEY_CURRENT_USER.ini" : "HKEY_LOCAL_MACHINE.ini");
}

bool RegistryKeyExists(RegistryRoot root, std::u16string_view keyPath) {
    std::u16string key = KeySection(keyPath);
    if (key.empty()) {
        return true;  // the root itself
    }
    std::lock_guard<std::mutex> lock(g_registryMutex);
    IniDocument doc;
    // The result is not needed: after a failed load doc is empty and the key counts as missing.
    Load(root, doc);
    for (const auto& name : doc.SectionNames()) {
        // A subkey needs a backslash right after the prefix: "Software\Nor" is found through
        // "Software\Nor\Sub" but not through "Software\Norvo", where a "v" follows.
        if (IniDocument::NamesEqual(name, key) ||
            (name.size() > key.size() && name[key.size()] == u'\\' &&
             IniDocument::NamesEqual(std::u16string_view(name).substr(0, key.size()), key))) {
            return true;
        }
    }
    return false;
}

bool RegistryGetString(RegistryRoot root, std::u16string_view keyPath,
                       std::u16string_view valueName, std::u16string& value) {
    std::u16string key = KeySection(keyPath);
    if (key.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_registryMutex);
    IniDocument doc;
    std::u16string raw;
    // On false the caller's value is left unchanged.
    if (!Load(root, doc) || !doc.GetRawValue(key, Escape(valueName, true), raw)) {
        return false;
    }
    value = Unescape(raw, false);
    return true;
}

bool RegistrySetString(RegistryRoot root, std::u16string_view keyPath,
                       std::u16string_view valueName, std::u16string_view value) {
    std::u16string key = KeySection(keyPath);
    // The root has no section name to store a value under, so writing to it fails.
    if (key.empty()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(g_registryMutex);
    IniDocument doc;
    if (!Load(root, doc)) {
        return false;
    }
    doc.SetValue(key, Escape(valueName, true), Escape(value, false));
    return Save(root, doc);
}

bool RegistryDeleteValue(RegistryRoot root, std::u16string_view keyPath,
                         std::u16string_view valueName) {
    std::u16string key = KeySection(keyPath);
    std::lock_guard<std::mutex> lock(g_registryMutex);
    IniDocument doc;
    // Unlike in DeleteProfileKey, a value that is not there gives false; the store is not written
    // then.
    if (key.empty() || !Load(root, doc) || !doc.DeleteKey(key, Escape(valueName, true))) {
        return false;
    }
    return Save(root, doc);
}

bool RegistryDeleteKey(RegistryRoot root, std::u16string_view keyPath) {
    std::u16string key = KeySection(keyPath);
    std::lock_guard<std::mutex> lock(g_registryMutex);
    IniDocument doc;
    if (key.empty() || !Load(root, doc)) {
        return false;
    }
    bool changed = false;
    for (const auto& name : doc.SectionNames()) {
        if (IniDocument::NamesEqual(name, key) ||
            (name.size() > key.size() && name[key.size()] == u'\\' &&
             IniDocument::NamesEqual(std::u16string_view(name).substr(0, key.size()), key))) {
            // Repeats until no section of this name is left, in case the store holds it more than
            // once.
            while (doc.DeleteSection(name)) {
                changed = true;
            }
        }
    }
    // When no section matched, the result is false and the store is not rewritten.
    return changed && Save(root, doc);
}

std::vector<std::u16string> RegistryValueNames(RegistryRoot root, std::u16string_view keyPath) {
    std::u16string key = KeySection(keyPath);
    std::lock_guard<std::mutex> lock(g_registryMutex);
    IniDocument doc;
    std::vector<std::u16string> names;
    if (key.empty() || !Load(root, doc)) {
        return names;
    }
    for (const auto& [name, value] : doc.SectionEntries(key)) {
        // A stored "@" comes back as the empty name of the default value.
        names.push_back(Unescape(name, true));
    }
    return names;
}

}  // namespace platform
