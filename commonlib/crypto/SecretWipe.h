// Overwriting secrets before their memory is given back: a login typed by the person must not
// outlive its use in freed memory of this process (or in a core file). Any thread.
#pragma once

#include <string>

// Overwrites every byte text holds, up to its capacity (OPENSSL_cleanse, which the compiler
// cannot leave out), then empties it.
void WipeSecret(std::string& text);
void WipeSecret(std::u16string& text);
