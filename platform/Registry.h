// What stands in for the registry keys under HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE: one
// INI-style store per root, $XDG_CONFIG_HOME/norvo-registry/HKEY_CURRENT_USER.ini and
// .../HKEY_LOCAL_MACHINE.ini (UTF-8). A key is a section named by its path
// ("Software\NorvoLauncher"), a value a "name=text" line in it; names compare without regard
// to case as in the registry. Only string values (REG_SZ) exist. Characters that the INI form
// cannot hold (line ends, "%", blanks at either end, quotes at either end, and in names "=",
// a leading "[" or ";") are written as %XX; the default value (empty name) is stored as "@".
// Every change replaces the store file atomically (Profile.h rules) and is serialised within
// the process. Keys are created on the first write into them; a key exists when its section
// or a subkey's exists.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

// Host path of a root's store file.
std::string RegistryStoreHostPath(RegistryRoot root);

bool RegistryKeyExists(RegistryRoot root, std::u16string_view keyPath);
// Reads a string value. False when the key or value is missing.
bool RegistryGetString(RegistryRoot root, std::u16string_view keyPath,
                       std::u16string_view valueName, std::u16string& value);
// Writes a string value, creating the key and the store folder. False when the store
// cannot be written.
bool RegistrySetString(RegistryRoot root, std::u16string_view keyPath,
                       std::u16string_view valueName, std::u16string_view value);
bool RegistryDeleteValue(RegistryRoot root, std::u16string_view keyPath,
                         std::u16string_view valueName);
// Deletes a key with its values and subkeys.
bool RegistryDeleteKey(RegistryRoot root, std::u16string_view keyPath);
// Names of the values of a key, in store order.
std::vector<std::u16string> RegistryValueNames(RegistryRoot root, std::u16string_view keyPath);

}  // namespace platform
