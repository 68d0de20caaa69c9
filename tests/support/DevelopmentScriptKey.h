// The development key pair of the update scripts: its public half is [Keys] ScriptPublicKey
// of the development build settings, its private half demo/development-script-private-key.pem.
// Tests sign the scripts they serve with it, as a release host signs with its own key.
#pragma once

#include <string>
#include <string_view>

std::string DevelopmentScriptKeyPath();
// script with its signature line; empty when the key cannot be read or signing fails.
std::string SignWithDevelopmentKey(std::string_view script);
