/*
 * Keeps an INI file as a list of lines, each with its exact text and line end plus the kind, name
 * and value read from it, so an edit leaves the other lines' layout and comments alone. Parse
 * decodes the bytes and passes each line through Classify; Serialise joins the texts again in the
 * encoding that was found. Lookups and edits get a range of line indexes from FindSection and
 * search it for the key. Inserting or erasing lines shifts these indexes, so a range must not be
 * used after an edit.
 */
#include "platform/IniDocument.h"

#include "platform/AsciiCase.h"
#include "platform/CodePage.h"

namespace platform {
namespace {

bool IsIniSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\n';
}

std::u16string_view Trim(std::u16string_view text) {
    size_t begin = 0;
    while (begin < text.size() && IsIniSpace(text[begin])) {
        ++begin;
    }
    size_t end = text.size();
    while (end > begin && IsIniSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Folds one character to one character, so lengths never change. Latin-1, Greek and the main
// Cyrillic capitals lie 0x20 below their small letters (0xC4 becomes 0xE4), those from 0x400 lie
// 0x50 below (0x401 becomes 0x451). 0xD7 is the multiplication sign and 0x3A2 is unassigned, hence
// the gaps. Letters outside these ranges match only themselves.
char16_t FoldCase(char16_t c) {
    if (c == u'\r' || c == u'\n') {
        return u' ';  // written names have their line ends turned into blanks
    }
    if (c < 0x80) {
        return AsciiLower(c);
    }
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return static_cast<char16_t>(c + 0x20);
    }
    if (c >= 0x400 && c <= 0x40F) {
        return static_cast<char16_t>(c + 0x50);
    }
    return c;
}

// A line end inside a name or value would start a second line when the file is next parsed. The
// swap is one for one, so a CR LF pair gives two blanks.
std::u16string Flatten(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) {
        if (c == u'\r' || c == u'\n') {
            c = u' ';
        }
    }
    return out;
}

std::u16string DecodeUtf16(std::string_view bytes, bool littleEndian) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        out.push_back(littleEndian ? static_cast<char16_t>(b0 | (b1 << 8))
                                   : static_cast<char16_t>((b0 << 8) | b1));
    }
    return out;
}

std::string EncodeUtf16(std::u16string_view text, bool littleEndian) {
    std::string out;
    out.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
        char lo = static_cast<char>(c & 0xFF);
        char hi = static_cast<char>((c >> 8) & 0xFF);
        if (littleEndian) {
            out.push_back(lo);
            out.push_back(hi);
        } else {
            out.push_back(hi);
            out.push_back(lo);
        }
    }
    return out;
}

}  // namespace

bool IniDocument::NamesEqual(std::u16string_view a, std::u16string_view b) {
    a = Trim(a);
    b = Trim(b);
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

IniDocument::Line IniDocument::Classify(std::u16string text, std::u16string eol) {
    Line line;
    line.eol = std::move(eol);
    std::u16string_view trimmed = Trim(text);
    if (trimmed.empty()) {
        line.kind = Kind::Blank;
    } else if (trimmed[0] == u';') {
        line.kind = Kind::Comment;
    } else if (trimmed[0] == u'[' && trimmed.rfind(u']') != std::u16string_view::npos) {
        line.kind = Kind::Section;
        // The last ] ends the name: [a]b] c gives a]b, and what follows is ignored. A line that
        // opens with [ but has no ] is taken as a key.
        line.name = Trim(trimmed.substr(1, trimmed.rfind(u']') - 1));
    } else {
        line.kind = Kind::Key;
        // The first = splits: a=b=c has the name a and the value b=c. A ; after the value stays
        // part of it. Without = the whole line is the name and the value is empty.
        size_t eq = trimmed.find(u'=');
        if (eq == std::u16string_view::npos) {
            line.name = trimmed;
        } else {
            line.name = Trim(trimmed.substr(0, eq));
            line.value = Trim(trimmed.substr(eq + 1));
        }
    }
    // Moved last, because trimmed is a view into text and must not be used once text has been
    // emptied.
    line.text = std::move(text);
    return line;
}

IniDocument IniDocument::Parse(std::string_view bytes) {
    IniDocument doc(TextEncoding::Utf8);
    std::u16string text;
    auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    if (starts("\xFF\xFE")) {
        doc.m_encoding = TextEncoding::Utf16Le;
        text = DecodeUtf16(bytes.substr(2), true);
    } else if (starts("\xFE\xFF")) {
        doc.m_encoding = TextEncoding::Utf16Be;
        text = DecodeUtf16(bytes.substr(2), false);
    } else if (starts("\xEF\xBB\xBF")) {
        doc.m_encoding = TextEncoding::Utf8Bom;
        text = Utf8ToWide(bytes.substr(3));
    } else {
        text = Utf8ToWide(bytes);
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of(u"\r\n", pos);
        // The last line has no line end and keeps an empty eol, so writing does not add one.
        if (end == std::u16string::npos) {
            doc.m_lines.push_back(Classify(text.substr(pos), u""));
            break;
        }
        size_t eolLength =
            text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1;
        doc.m_lines.push_back(Classify(text.substr(pos, end - pos), text.substr(end, eolLength)));
        pos = end + eolLength;
    }
    return doc;
}

std::string IniDocument::Serialise() const {
    std::u16string text;
    for (const auto& line : m_lines) {
        text += line.text;
        text += line.eol;
    }
    switch (m_encoding) {
        case TextEncoding::Utf16Le:
            return "\xFF\xFE" + EncodeUtf16(text, true);
        case TextEncoding::Utf16Be:
            return "\xFE\xFF" + EncodeUtf16(text, false);
        case TextEncoding::Utf8Bom:
            return "\xEF\xBB\xBF" + WideToUtf8(text);
        case TextEncoding::Utf8:
            break;
    }
    return WideToUtf8(text);
}

// For the lines a=1, [S], b=2 the section S gives header 1, first 2 and end 3, and the empty name
// gives first 0 and end 1 without a header. When a name occurs twice, only the first section is
// used.
IniDocument::Range IniDocument::FindSection(std::u16string_view section) const {
    Range range;
    section = Trim(section);
    size_t i = 0;
    if (section.empty()) {
        // The lines before the first header, when they hold a key; else a "[]" header below;
        // else (for writing) the empty top.
        bool hasKey = false;
        while (i < m_lines.size() && m_lines[i].kind != Kind::Section) {
            hasKey = hasKey || m_lines[i].kind == Kind::Key;
            ++i;
        }
        range.found = true;
        range.first = 0;
        range.end = i;
        if (hasKey) {
            return range;
        }
        bool explicitHeader = false;
        for (size_t h = i; h < m_lines.size() && !explicitHeader; ++h) {
            explicitHeader = m_lines[h].kind == Kind::Section && m_lines[h].name.empty();
        }
        if (!explicitHeader) {
            return range;
        }
        // The search below starts at i, the first header, and must begin with nothing found so
        // that the [] header fills the range.
        range = Range();
    }
    for (; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Kind::Section && NamesEqual(m_lines[i].name, section)) {
            range.found = true;
            range.header = i;
            range.first = i + 1;
            size_t end = i + 1;
            while (end < m_lines.size() && m_lines[end].kind != Kind::Section) {
                ++end;
            }
            range.end = end;
            return range;
        }
    }
    return range;
}

size_t IniDocument::FindKey(const Range& range, std::u16string_view key) const {
    for (size_t i = range.first; i < range.end; ++i) {
        if (m_lines[i].kind == Kind::Key && NamesEqual(m_lines[i].name, key)) {
            return i;
        }
    }
    return std::u16string::npos;
}

bool IniDocument::HasSection(std::u16string_view section) const {
    Range range = FindSection(section);
    // FindSection reports the empty name as found even in an empty document, so found alone proves
    // nothing here.
    if (range.header != std::u16string::npos) {
        return true;
    }
    // The implicit top section exists only when it holds keys.
    for (size_t i = range.first; range.found && i < range.end; ++i) {
        if (m_lines[i].kind == Kind::Key) {
            return true;
        }
    }
    return false;
}

bool IniDocument::GetRawValue(std::u16string_view section, std::u16string_view key,
                              std::u16string& value) const {
    Range range = FindSection(section);
    if (!range.found) {
        return false;
    }
    size_t at = FindKey(range, key);
    if (at == std::u16string::npos) {
        return false;
    }
    value = m_lines[at].value;
    return true;
}

bool IniDocument::GetValue(std::u16string_view section, std::u16string_view key,
                           std::u16string& value) const {
    std::u16string raw;
    if (!GetRawValue(section, key, raw)) {
        return false;
    }
    // One matching pair goes: "a" gives a, but "a' stays as it is. The length test keeps a single
    // quote mark from being taken as both ends of a pair.
    if (raw.size() >= 2 && (raw[0] == u'"' || raw[0] == u'\'') && raw.back() == raw[0]) {
        raw = raw.substr(1, raw.size() - 2);
    }
    value = std::move(raw);
    return true;
}

std::vector<std::u16string> IniDocument::SectionNames() const {
    std::vector<std::u16string> names;
    for (const auto& line : m_lines) {
        if (line.kind != Kind::Section) {
            continue;
        }
        bool seen = false;
        for (const auto& name : names) {
            if (NamesEqual(name, line.name)) {
                seen = true;
                break;
            }
        }
        if (!seen) {
            names.push_back(line.name);
        }
    }
    return names;
}

std::vector<std::pair<std::u16string, std::u16string>> IniDocument::SectionEntries(
    std::u16string_view section) const {
    std::vector<std::pair<std::u16string, std::u16string>> entries;
    Range range = FindSection(section);
    for (size_t i = range.first; range.found && i < range.end; ++i) {
        if (m_lines[i].kind == Kind::Key) {
            // Values are raw, quotes included, and a repeated key is listed each time.
            entries.emplace_back(m_lines[i].name, m_lines[i].value);
        }
    }
    return entries;
}

std::u16string IniDocument::NewLineEnd() const {
    for (const auto& line : m_lines) {
        if (!line.eol.empty()) {
            return line.eol;
        }
    }
    return u"\r\n";
}

void IniDocument::SetValue(std::u16string_view section, std::u16string_view key,
                           std::u16string_view value) {
    std::u16string sectionName = Flatten(Trim(section));
    std::u16string keyName = Flatten(Trim(key));
    std::u16string valueText = Flatten(value);
    std::u16string eol = NewLineEnd();
    Range range = FindSection(sectionName);
    // The empty section is always found, so its keys go to the top or under an existing [] header,
    // and no [] header is ever added.
    if (range.found) {
        size_t at = FindKey(range, keyName);
        if (at != std::u16string::npos) {
            Line& line = m_lines[at];
            // The stored spelling of the name stays, while blanks around it go: "  Key = old"
            // becomes "Key=new". Going through Classify keeps text, name and value in step.
            line = Classify(line.name + u"=" + valueText, line.eol);
            return;
        }
        // The new key goes before blank lines that end the section, so they still part it from the
        // next header: with [A], x=1, a blank line and [B], end is 3 and the key is inserted at 2.
        size_t insertAt = range.end;
        while (insertAt > range.first && m_lines[insertAt - 1].kind == Kind::Blank) {
            --insertAt;
        }
        // Without a line end the previous line, which can be the header itself, would run into the
        // new one.
        if (insertAt > 0 && m_lines[insertAt - 1].eol.empty()) {
            m_lines[insertAt - 1].eol = eol;
        }
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                       Classify(keyName + u"=" + valueText, eol));
        return;
    }
    if (!m_lines.empty() && m_lines.back().eol.empty()) {
        m_lines.back().eol = eol;
    }
    m_lines.push_back(Classify(u"[" + sectionName + u"]", eol));
    m_lines.push_back(Classify(keyName + u"=" + valueText, eol));
}

bool IniDocument::DeleteKey(std::u16string_view section, std::u16string_view key) {
    Range range = FindSection(section);
    if (!range.found) {
        return false;
    }
    size_t at = FindKey(range, key);
    if (at == std::u16string::npos) {
        return false;
    }
    // Only the first match is erased, so a repeat of the key further down becomes the one that is
    // found.
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool IniDocument::DeleteSection(std::u16string_view section) {
    Range range = FindSection(section);
    // A top without lines has nothing to remove, though FindSection reports it as found. Otherwise
    // comments and blank lines in the range go together with the keys.
    if (!range.found || (range.header == std::u16string::npos && range.end == 0)) {
        return false;
    }
    size_t begin = range.header == std::u16string::npos ? 0 : range.header;
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(begin),
                  m_lines.begin() + static_cast<std::ptrdiff_t>(range.end));
    return true;
}

}  // namespace platform
