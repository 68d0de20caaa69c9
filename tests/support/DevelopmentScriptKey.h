// The development key pair of the update scripts: its public half is [Keys] ScriptPublicKey
// of the development build settings, its private half demo/development-script-private-key.pem.
// Tests sign the scripts they serve with it, as a release host signs with its own key.
#pragma once

#include <string>
#include <string_view>

std::string DevelopmentScriptKeyPath();
// script as kxpublish publishes it: a script that names no Expires or no Channel gets the
// lines kxpublish signs by default (a day ahead of now, the release channel) before its
// signature line. Empty when the key cannot be read or signing fails.
std::string SignWithDevelopmentKey(std::string_view script);
// script signed exactly as it is.
std::string SignExactlyWithDevelopmentKey(std::string_view script);
