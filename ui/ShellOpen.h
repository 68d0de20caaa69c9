// The shell's "open" of a web address: the person's default browser shows it.
#pragma once

#include <string_view>

namespace ui {

// False when no handler could be started for the address (no desktop session, say).
bool OpenUrlInBrowser(std::u16string_view url);

}  // namespace ui
