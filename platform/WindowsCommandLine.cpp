/*
 * Converts between a Windows command line and an argument vector, and from that vector to host
 * arguments. Splitting and joining follow the same quoting rules and must be changed together, or
 * joined lines will no longer split back into the same arguments. The program name in front has
 * simpler rules than the rest: backslashes never escape anything there. The host conversion works
 * on arguments that are already split, and rewrites only drive paths it recognises and can map.
 */
#include "platform/WindowsCommandLine.h"

#include "platform/CodePage.h"
#include "platform/Paths.h"

namespace platform {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// A letter, a colon and a slash of either kind are required, so "C:file" and UNC paths do not
// match.
bool LooksLikeWindowsAbsolute(std::u16string_view text) {
    return text.size() >= 3 &&
           ((text[0] >= u'A' && text[0] <= u'Z') || (text[0] >= u'a' && text[0] <= u'z')) &&
           text[1] == u':' && (text[2] == u'\\' || text[2] == u'/');
}

}  // namespace

std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view s) {
    std::vector<std::u16string> argv;
    size_t i = 0;
    size_t n = s.size();
    {
        // A line of blanks alone gives no arguments. With text after leading blanks, the program
        // becomes an empty string and the text starts at argument one.
        size_t probe = 0;
        while (probe < n && IsBlank(s[probe])) {
            ++probe;
        }
        if (probe == n) {
            return argv;
        }
    }
    // The program: special rules.
    std::u16string program;
    // The program ends at the next quote, or at the first blank when it is not quoted. Text
    // directly after the closing quote starts the next argument.
    if (i < n && s[i] == u'"') {
        ++i;
        while (i < n) {
            if (s[i] == u'"') {
                ++i;
                break;
            }
            program.push_back(s[i++]);
        }
    } else {
        while (i < n && !IsBlank(s[i])) {
            program.push_back(s[i++]);
        }
    }
    argv.push_back(std::move(program));
    while (i < n && IsBlank(s[i])) {
        ++i;
    }
    if (i >= n) {
        return argv;
    }
    std::u16string current;
    int quotes = 0;      // odd: inside a quoted part
    size_t slashes = 0;  // backslashes seen just before
    while (i < n) {
        char16_t c = s[i];
        if (IsBlank(c) && quotes == 0) {
            argv.push_back(std::move(current));
            current.clear();
            while (i < n && IsBlank(s[i])) {
                ++i;
            }
            slashes = 0;
            // Blanks at the end of the line must not add an empty argument.
            if (i >= n) {
                return argv;
            }
            continue;
        }
        // Backslashes are stored at once and counted; only a quote following them decides whether
        // some are taken back.
        if (c == u'\\') {
            current.push_back(c);
            ++slashes;
            ++i;
            continue;
        }
        if (c == u'"') {
            // An even run is halved and the quote is a delimiter: two backslashes and a quote
            // leave one backslash. An odd run also escapes the quote: three backslashes and a
            // quote leave one backslash and a literal quote.
            if (slashes % 2 == 0) {
                current.resize(current.size() - slashes / 2);
                ++quotes;
            } else {
                current.resize(current.size() - slashes / 2 - 1);
                current.push_back(u'"');
            }
            ++i;
            slashes = 0;
            // Counts further quotes in the same run; the third one becomes a literal quote and
            // closes the quoted part. So "a""b" gives a"b, the quote after a being counted as two
            // and the next as three.
            while (i < n && s[i] == u'"') {
                if (++quotes == 3) {
                    current.push_back(u'"');
                    quotes = 0;
                }
                ++i;
            }
            // Two quotes opened and closed a part, so blanks separate again. This is how "" yields
            // an empty argument.
            if (quotes == 2) {
                quotes = 0;
            }
            continue;
        }
        current.push_back(c);
        slashes = 0;
        ++i;
    }
    // The last argument ends with the line, even inside an open quote.
    argv.push_back(std::move(current));
    return argv;
}

std::u16string QuoteWindowsArgument(std::u16string_view argument) {
    // An empty argument needs quotes, or it would vanish when the line is split.
    if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string_view::npos) {
        return std::u16string(argument);
    }
    std::u16string out = u"\"";
    size_t slashes = 0;
    for (char16_t c : argument) {
        if (c == u'\\') {
            ++slashes;
            out.push_back(c);
            continue;
        }
        if (c == u'"') {
            // The run before a quote is already in out once; adding as many again plus one makes
            // it odd. For a\"b that is three backslashes before the quote, which split back to one
            // and a literal quote.
            out.append(slashes + 1, u'\\');
        }
        slashes = 0;
        out.push_back(c);
    }
    // Doubles a trailing run so that it does not escape the closing quote.
    out.append(slashes, u'\\');
    out.push_back(u'"');
    return out;
}

std::u16string JoinWindowsCommandLine(const std::vector<std::u16string>& argv) {
    std::u16string out;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i == 0) {
            // The program is only wrapped, never escaped, because the splitter reads its
            // backslashes literally.
            bool quote = argv[0].empty() || argv[0].find_first_of(u" \t") != std::u16string::npos;
            out += quote ? u"\"" + argv[0] + u"\"" : argv[0];
        } else {
            out += u" " + QuoteWindowsArgument(argv[i]);
        }
    }
    return out;
}

std::vector<std::string> WindowsArgvToHost(const std::vector<std::u16string>& argv,
                                           bool* programMapped) {
    std::vector<std::string> out;
    if (programMapped) {
        *programMapped = false;
    }
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::u16string& arg = argv[i];
        std::string host;
        // A path that no drive maps falls through and is passed on as plain UTF-8.
        if (LooksLikeWindowsAbsolute(arg) && ToHostPath(arg, host)) {
            if (i == 0 && programMapped) {
                *programMapped = true;
            }
            out.push_back(host);
            continue;
        }
        size_t eq = arg.find(u'=');
        // Handles switches with a path value: in /log=C:\x the part up to and including "=" is
        // kept and only C:\x is mapped. Finding "=" also proves that arg[0] exists.
        if (i > 0 && eq != std::u16string::npos && (arg[0] == u'/' || arg[0] == u'-') &&
            LooksLikeWindowsAbsolute(std::u16string_view(arg).substr(eq + 1)) &&
            ToHostPath(std::u16string_view(arg).substr(eq + 1), host)) {
            out.push_back(WideToUtf8(std::u16string_view(arg).substr(0, eq + 1)) + host);
            continue;
        }
        out.push_back(WideToUtf8(arg));
    }
    return out;
}

}  // namespace platform
