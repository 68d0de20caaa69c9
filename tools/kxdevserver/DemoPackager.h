// Packs the demo platform into one self-unpacking installer: the shell script
// DIR/installer.sh with its payload line replaced by the files under DIR/platform/, each as
// base64 text with its mode, followed by the call that writes lmupdate.ini with version.
#pragma once

#include <string>

// The line of installer.sh the payload replaces.
inline constexpr const char* kDemoPayloadMarker = "#@KX_PAYLOAD@";

// False with a message when installer.sh or platform/ is missing or the marker is absent.
bool PackDemoInstaller(const std::string& demoDir, const std::string& version,
                       std::string& installer, std::string& error);
