// What a second installer started while one runs tells the person before it exits.
#pragma once

#include "ui/WindowBackend.h"

// A box with only OK, without a parent, run modally; nothing when nobody could see it (hidden
// mode, or a backend without a screen). The line in the log is written either way.
void ShowSecondInstanceNotice(ui::IWindowBackend& backend, bool interactive, bool hidden);
