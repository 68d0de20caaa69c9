// The operating system's name and version and the machine's network identity.
//
// What the Windows-shaped values mean on Linux:
// - OS name: PRETTY_NAME of /etc/os-release (e.g. "Debian GNU/Linux 12 (bookworm)"), else
//   NAME and VERSION_ID, else uname's "sysname release" ("Linux 6.1.0-18-amd64"); empty only
//   when none of these can be read.
// - Major / minor version: the kernel's version from uname's release ("6.1.0-18" gives 6 and
//   1), standing in for the Windows NT version; both are 6 when it cannot be read (the
//   documented fall-back).
// - Server: Linux has no workstation / server product type. A system counts as a server
//   when /etc/os-release says so (VARIANT_ID "server", as Fedora Server and similar set it);
//   every other system is a workstation.
// - 64-bit: uname's machine is a 64-bit architecture (x86_64, aarch64, ...), standing in for
//   "a 32-bit process on 64-bit Windows" (this build is native).
#pragma once

#include <string>

namespace platform {

std::u16string GetOSDisplayName();
// False when the kernel version cannot be read.
bool GetOSVersion(int& major, int& minor);
bool IsServerSystem();
bool Is64BitSystem();

// 12 lower-case hex digits of the hardware address of the first interface (getifaddrs order)
// that is up, is not a loopback interface and has a six-byte hardware address that is not all
// zero; empty when none qualifies.
std::string GetFirstMacAddress();
// The first IPv4 address of the host name (gethostname + getaddrinfo), dotted; empty on
// failure.
std::string GetHostIPv4Address();

}  // namespace platform
