/*
 * Stores one command line per name as a desktop entry file and reads it back. Writing splits the
 * Windows command line, converts it to host arguments and quotes them into Exec, with the original
 * text kept under a key of its own. Reading prefers that key and rebuilds a command line from Exec
 * only when it is absent. Exec carries two layers, argument quoting inside and string escapes
 * outside, so they must be undone in the reverse order. No state is held between calls; everything
 * lives in the files.
 */
#include "platform/Autostart.h"

#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/SpecialFolders.h"
#include "platform/WindowsCommandLine.h"

namespace platform {
namespace {

// One such character puts the whole argument in quotes. "%" is not in the set because it is
// doubled with or without quotes.
bool IsReserved(char c) {
    static const std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    return reserved.find(c) != std::string_view::npos;
}

// Makes the name a single path component: "a/b" becomes "a_b", ".." becomes "_.." and an empty
// name becomes "_". A slash left in would point into another folder, and a zero would cut the path
// short at the system call.
std::string FileNameOf(std::u16string_view name) {
    std::string file = WideToUtf8(name);
    for (char& c : file) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    if (file.empty() || file == "." || file == "..") {
        file = "_" + file;
    }
    return file;
}

// Value of key in the [Desktop Entry] group (raw, not unescaped); false when missing.
bool DesktopValue(const std::string& text, std::string_view key, std::string& value) {
    bool inGroup = false;
    size_t pos = 0;
    // A last line without a newline sets pos to size + 1, which ends the loop. Text ending in a
    // newline gives one more, empty line, which is skipped.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        pos = end + 1;
        if (!line.empty() && line[0] == '[') {
            // Any other group header switches matching off, so an Exec line in a later group is
            // not taken for the main one.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup || line.empty() || line[0] == '#') {
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        std::string_view name = line.substr(0, eq);
        // Blanks on both sides of "=" are ignored, so "Exec = app" yields "app". Blanks at the end
        // of the value stay, and the first matching line wins.
        while (!name.empty() && name.back() == ' ') {
            name.remove_suffix(1);
        }
        if (name == key) {
            std::string_view v = line.substr(eq + 1);
            while (!v.empty() && v.front() == ' ') {
                v.remove_prefix(1);
            }
            value.assign(v);
            return true;
        }
    }
    return false;
}

}  // namespace

std::string EscapeDesktopString(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                out += i == 0 ? "\\s" : " ";  // a leading blank would be trimmed
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string UnescapeDesktopString(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        char next = text[++i];
        switch (next) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                // An unknown escape keeps its backslash, because it may belong to the quoting
                // layer that ArgvFromDesktopExec handles next.
                out.push_back('\\');
                out.push_back(next);
        }
    }
    return out;
}

// Quotes each argument, joins them with blanks, then escapes the whole line. The argument 50% $x
// is first quoted as "50%% \$x", and the final step doubles the backslash, so the file holds "50%%
// \\$x".
std::string DesktopExecFromArgv(const std::vector<std::string>& argv) {
    std::string exec;
    for (size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        std::string quoted;
        // An empty argument has to be written as "", or it would vanish when the line is split
        // again.
        bool quote = arg.empty();
        for (char c : arg) {
            quote = quote || IsReserved(c);
        }
        if (quote) {
            quoted.push_back('"');
        }
        for (char c : arg) {
            if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
                quoted.push_back('\\');
            }
            quoted.push_back(c);
            if (c == '%') {
                quoted.push_back('%');
            }
        }
        if (quote) {
            quoted.push_back('"');
        }
        if (i > 0) {
            exec.push_back(' ');
        }
        exec += quoted;
    }
    return EscapeDesktopString(exec);
}

// Undoes the string escapes, then walks the text with three flags: inside an argument, inside
// quotes, and whether the argument has real content. The caller's argv is replaced only on
// success.
bool ArgvFromDesktopExec(std::string_view rawExec, std::vector<std::string>& argv) {
    std::string exec = UnescapeDesktopString(rawExec);
    std::vector<std::string> out;
    std::string current;
    bool inArg = false;
    bool literal = false;  // the argument holds more than field codes
    bool inQuote = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        char c = exec[i];
        if (inQuote) {
            // Within quotes a backslash escapes only these four characters; before anything else
            // it is an ordinary character and stays.
            if (c == '\\' && i + 1 < exec.size() &&
                std::string_view("\"`$\\").find(exec[i + 1]) != std::string_view::npos) {
                current.push_back(exec[++i]);
            } else if (c == '"') {
                inQuote = false;
            } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
                current.push_back('%');
                ++i;
            } else {
                current.push_back(c);
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inArg && literal) {
                out.push_back(std::move(current));
            }
            current.clear();
            inArg = false;
            literal = false;
            continue;
        }
        inArg = true;
        if (c == '"') {
            inQuote = true;
            // Opening a quote already counts as content, so "" produces an empty argument instead
            // of being dropped.
            literal = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            if (exec[i + 1] == '%') {
                current.push_back('%');
                literal = true;
            }
            // Skips the character after "%" in both cases. "app %U" gives just "app", while
            // "--f=%u" keeps "--f=" because that argument has other text.
            ++i;  // a field code: dropped (an argument of field codes only goes)
        } else {
            current.push_back(c);
            literal = true;
        }
    }
    if (inQuote) {
        return false;
    }
    if (inArg && literal) {
        out.push_back(std::move(current));
    }
    argv.swap(out);
    return true;
}

std::string AutostartEntryHostPath(std::u16string_view name) {
    return XdgConfigHome() + "/autostart/" + FileNameOf(name) + ".desktop";
}

bool SetAutostartValue(std::u16string_view name, std::u16string_view windowsCommandLine) {
    std::vector<std::string> argv = WindowsArgvToHost(SplitWindowsCommandLine(windowsCommandLine));
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + EscapeDesktopString(WideToUtf8(name)) + "\n";
    text += "Exec=" + DesktopExecFromArgv(argv) + "\n";
    // The value is stored unconverted, since splitting it and mapping paths need not lead back to
    // the same text.
    text += "X-Norvo-RunValue=" + EscapeDesktopString(WideToUtf8(windowsCommandLine)) + "\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    std::string path = AutostartEntryHostPath(name);
    // The folder has to exist before the temporary file can be created in it. FileNameOf leaves no
    // slash in the name, so the last slash ends the autostart folder.
    return MakeHostDirs(path.substr(0, path.rfind('/'))) && WriteHostFileAtomically(path, text);
}

bool GetAutostartValue(std::u16string_view name, std::u16string& windowsCommandLine) {
    std::string text;
    if (!ReadHostFile(AutostartEntryHostPath(name), text)) {
        return false;
    }
    std::string raw;
    if (DesktopValue(text, "X-Norvo-RunValue", raw)) {
        windowsCommandLine = Utf8ToWide(UnescapeDesktopString(raw));
        return true;
    }
    std::vector<std::string> argv;
    if (!DesktopValue(text, "Exec", raw) || !ArgvFromDesktopExec(raw, argv) || argv.empty()) {
        return false;
    }
    std::vector<std::u16string> wide;
    for (size_t i = 0; i < argv.size(); ++i) {
        std::u16string converted;
        // Only arguments starting with "/" are tried as paths. Options, and paths that cannot be
        // mapped, are passed on unchanged.
        if (!argv[i].empty() && argv[i][0] == '/' && ToWindowsPath(argv[i], converted)) {
            wide.push_back(converted);
        } else {
            wide.push_back(Utf8ToWide(argv[i]));
        }
    }
    windowsCommandLine = JoinWindowsCommandLine(wide);
    return true;
}

// A missing entry also gives false, because unlink fails on it.
bool DeleteAutostartValue(std::u16string_view name) {
    return unlink(AutostartEntryHostPath(name).c_str()) == 0;
}

}  // namespace platform
