// libFuzzer target: the Windows command-line splitter (platform/WindowsCommandLine.h) and the
// installer's option parser (app/CommandLine.h) on arbitrary UTF-16 text.
// Checks: nothing crashes; quoting an argument vector and splitting it again gives the same
// vector.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "platform/WindowsCommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::u16string text;
    for (size_t i = 0; i + 1 < size; i += 2) {
        text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    std::vector<std::u16string> argv = platform::SplitWindowsCommandLine(text);
    CommandLine parsed(argv);
    std::u16string value;
    for (char16_t letter : std::u16string(u"nhirpkx")) {
        parsed.HasOption(letter);
        parsed.GetValue(letter, value);
    }
    if (!argv.empty()) {
        std::u16string joined = platform::JoinWindowsCommandLine(argv);
        if (platform::SplitWindowsCommandLine(joined) != argv) {
            std::abort();
        }
    }
    // The parser also sees vectors the splitter cannot produce (empty argv[0], quotes in it).
    std::vector<std::u16string> raw;
    std::u16string current;
    for (char16_t c : text) {
        if (c == 0) {
            raw.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    raw.push_back(current);
    CommandLine parsedRaw(raw);
    parsedRaw.GetValue(u'p', value);
    return 0;
}
