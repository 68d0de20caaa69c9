// Whether standard output is a terminal, and how wide it is (command-line tools draw a
// progress bar there and print plain lines otherwise).
#pragma once

namespace platform {

bool IsStdoutTerminal();
// Columns of the terminal on standard output; 80 when unknown.
int TerminalColumns();

}  // namespace platform
