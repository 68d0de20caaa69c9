// The update script's signature check with the build's public key ([Keys] ScriptPublicKey),
// for the update module's fetch and the main window's version check alike. A build with an
// empty key accepts every script. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

// A body check for CHttpCommand: empty when the script is accepted, else the reason.
std::string CheckUpdateScript(const std::string& body);

// The longest script taken: a few hundred bytes are the norm, and a plain-HTTP answer must not
// grow a buffer without end before the signature is checked.
constexpr int32_t kMaxScriptBytes = 64 * 1024;
