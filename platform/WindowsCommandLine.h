// Windows command lines: splitting by the rules of CommandLineToArgvW, quoting arguments so
// that they split back unchanged, and turning an argument vector into host form for exec.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// CommandLineToArgvW rules (as Windows implements them):
// - argv[0], the program, ends at the next quote when it starts with one (no escapes inside)
//   and otherwise at the first space or tab.
// - Other arguments are separated by spaces and tabs outside quotes. 2n backslashes before a
//   quote give n backslashes and the quote toggles quoting; 2n+1 backslashes before a quote
//   give n backslashes and a literal quote; backslashes not followed by a quote are literal.
//   In a run of quotes inside a quoted part every third quote is a literal one ("" inside
//   quotes gives one literal quote and ends the quoted part).
// An empty or all-blank command line gives no arguments (Windows would return the path of the
// running program instead).
std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view commandLine);

// One argument quoted (only when needed) so that SplitWindowsCommandLine gives it back.
std::u16string QuoteWindowsArgument(std::u16string_view argument);
// argv[0] is put in quotes when it holds a space or tab (it cannot hold a quote); the others
// through QuoteWindowsArgument.
std::u16string JoinWindowsCommandLine(const std::vector<std::u16string>& argv);

// Host form of an argument vector, as UTF-8: argv[0] is turned into a host path through the
// drive map (left as it is when it is not an absolute path on a mapped drive). Of the other
// arguments, those that are an absolute Windows path on a mapped drive ("D:\\Games") or an
// option with such a value ("/unpack=D:\\Games", "--dir=D:\\Games") are converted too; all
// others stay as they are. *programMapped (when given) says whether argv[0] was converted.
std::vector<std::string> WindowsArgvToHost(const std::vector<std::u16string>& argv,
                                           bool* programMapped = nullptr);

}  // namespace platform
