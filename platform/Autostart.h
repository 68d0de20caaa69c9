// What stands in for the per-user Run key ("HKCU\Software\Microsoft\Windows\CurrentVersion\Run"):
// one XDG autostart entry per value, $XDG_CONFIG_HOME/autostart/<name>.desktop.
//
// The entry is a valid desktop entry:
//   [Desktop Entry]
//   Type=Application
//   Name=<name>
//   Exec=<the command line in host form, quoted per the desktop entry specification>
//   X-Norvo-RunValue=<the Windows command line as it was set>
//   X-GNOME-Autostart-enabled=true
// Exec is built by splitting the Windows value by the Windows rules and converting the
// program and path arguments through the drive map (WindowsCommandLine.h). The value as
// set is kept in X-Norvo-RunValue so reading gives back exactly what was written; an entry
// written by someone else (no such key) is read back from Exec, with the program turned into
// Windows form. Files are replaced atomically.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string AutostartEntryHostPath(std::u16string_view name);

// False when the entry cannot be written (the folder cannot be created or the write fails).
// A program on no mapped drive is written as it stands.
bool SetAutostartValue(std::u16string_view name, std::u16string_view windowsCommandLine);
// The Windows command line of the entry; false when there is no entry or no Exec.
bool GetAutostartValue(std::u16string_view name, std::u16string& windowsCommandLine);
bool DeleteAutostartValue(std::u16string_view name);

// Desktop entry Exec quoting (exposed for tests): arguments holding reserved characters are
// put in double quotes with ", `, $ and \ escaped by a backslash, "%" is doubled, and the
// result is escaped as a desktop-entry string value (\\ \n \t \r \s).
std::string DesktopExecFromArgv(const std::vector<std::string>& argv);
// The reverse: a raw Exec value (as in the file) into argv; false on a syntax error
// (an unterminated quote). Field codes (%f, %u, ...) are dropped, "%%" becomes "%".
bool ArgvFromDesktopExec(std::string_view rawExec, std::vector<std::string>& argv);
// Desktop-entry string escapes (\s \n \t \r \\), both ways.
std::string EscapeDesktopString(std::string_view text);
std::string UnescapeDesktopString(std::string_view text);

}  // namespace platform
