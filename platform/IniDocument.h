// An INI text held as lines, with the lookup rules of the Windows profile-string functions
// (GetPrivateProfileString / WritePrivateProfileString). Pure: no file access; Profile.h and
// Registry.h put files around it.
//
// Reading rules (as Windows):
// - The bytes are decoded by their byte order mark: FF FE is UTF-16LE, FE FF UTF-16BE,
//   EF BB BF UTF-8; without a mark the text is UTF-8 (the "ANSI code page" of this build).
//   Invalid UTF-8 or lone surrogates decode to U+FFFD.
// - Lines end at CR LF, LF or CR. Leading and trailing white space of a line is ignored.
// - "[name]" starts a section; the name runs to the last "]" of the line. Lines before the
//   first section belong to the section with the empty name.
// - "key=value": the key is the trimmed text before the first "=", the value the trimmed text
//   after it. A line without "=" is a key with an empty value. Lines starting with ";" are
//   comments.
// - Section and key names are compared without regard to case (ASCII, Latin-1, Greek and
//   Cyrillic letters) after trimming; the first matching section and the first matching key
//   in it win.
// - GetValue strips one pair of matching surrounding quotes (" or ') from the value.
//
// Writing rules: untouched lines keep their exact text and line ends, so a file read and
// written again changes only where it was edited. A changed key keeps its line and spelling;
// a new key goes after the last non-blank line of its section; a new section is appended at
// the end. New lines take the file's first line end (CR LF when there is none). CR and LF
// inside written names and values become spaces (Windows would write them raw and break the
// file).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

enum class TextEncoding { Utf8, Utf8Bom, Utf16Le, Utf16Be };

class IniDocument {
public:
    explicit IniDocument(TextEncoding encoding = TextEncoding::Utf16Le) : m_encoding(encoding) {}

    static IniDocument Parse(std::string_view bytes);
    // The bytes of the document in its encoding, with its byte order mark.
    std::string Serialise() const;

    TextEncoding encoding() const { return m_encoding; }
    void set_encoding(TextEncoding encoding) { m_encoding = encoding; }

    bool HasSection(std::u16string_view section) const;
    // Value with surrounding quotes stripped (what GetPrivateProfileString returns).
    bool GetValue(std::u16string_view section, std::u16string_view key,
                  std::u16string& value) const;
    // Value as written after the "=", trimmed, quotes kept.
    bool GetRawValue(std::u16string_view section, std::u16string_view key,
                     std::u16string& value) const;
    // Section names in file order, each once (first spelling).
    std::vector<std::u16string> SectionNames() const;
    // Keys and raw values of the first matching section, in file order, comments skipped.
    std::vector<std::pair<std::u16string, std::u16string>> SectionEntries(
        std::u16string_view section) const;

    void SetValue(std::u16string_view section, std::u16string_view key, std::u16string_view value);
    // False when there was nothing to delete.
    bool DeleteKey(std::u16string_view section, std::u16string_view key);
    bool DeleteSection(std::u16string_view section);

    // Case-insensitive name comparison used for sections and keys (after trimming both).
    static bool NamesEqual(std::u16string_view a, std::u16string_view b);

private:
    enum class Kind { Blank, Comment, Section, Key };
    struct Line {
        std::u16string text;  // as in the file, without its line end
        std::u16string eol;   // "\r\n", "\n", "\r" or "" (last line without a line end)
        Kind kind = Kind::Blank;
        std::u16string name;   // section or key name, trimmed
        std::u16string value;  // key value, trimmed (raw)
    };
    // Lines of one section: its header (npos for the lines before the first header, which
    // the empty section name selects) and the range of lines after it.
    struct Range {
        bool found = false;
        size_t header = std::u16string::npos;
        size_t first = 0;
        size_t end = 0;
    };
    static Line Classify(std::u16string text, std::u16string eol);
    Range FindSection(std::u16string_view section) const;
    size_t FindKey(const Range& range, std::u16string_view key) const;
    std::u16string NewLineEnd() const;

    TextEncoding m_encoding;
    std::vector<Line> m_lines;
};

}  // namespace platform
