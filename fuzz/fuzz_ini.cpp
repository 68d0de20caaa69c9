// libFuzzer target: the INI reader and writer (platform/IniDocument.h) on arbitrary bytes.
// Checks: parsing never crashes; serialising is stable (parse(serialise(d)) serialises to
// the same bytes); a value set through SetValue reads back as the reader's rules say.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "platform/IniDocument.h"

namespace {

bool IsIniSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\n';
}

// Works on its own copy. Text made up only of spaces ends up empty in the first loop, so begin
// stays 0 and substr is still valid.
std::u16string Trim(std::u16string text) {
    while (!text.empty() && IsIniSpace(text.back())) {
        text.pop_back();
    }
    size_t begin = 0;
    while (begin < text.size() && IsIniSpace(text[begin])) {
        ++begin;
    }
    return text.substr(begin);
}

std::u16string Flatten(std::u16string text) {
    for (auto& c : text) {
        if (c == u'\r' || c == u'\n') {
            c = u' ';
        }
    }
    return text;
}

// Draws a length up to maxUnits, but stops when the input runs out, so the result can be shorter
// than the length drawn.
std::u16string TakeWide(FuzzedDataProvider& data, size_t maxUnits) {
    size_t units = data.ConsumeIntegralInRange<size_t>(0, maxUnits);
    std::u16string out;
    for (size_t i = 0; i < units && data.remaining_bytes() > 0; ++i) {
        out.push_back(static_cast<char16_t>(data.ConsumeIntegral<uint16_t>()));
    }
    return out;
}

}  // namespace

// The three short texts are drawn first, because the file then takes all the bytes that are left.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider data(bytes, size);
    std::u16string section = TakeWide(data, 8);
    std::u16string key = TakeWide(data, 8);
    std::u16string value = TakeWide(data, 16);
    std::string file = data.ConsumeRemainingBytesAsString();

    platform::IniDocument doc = platform::IniDocument::Parse(file);
    std::string once = doc.Serialise();
    // Compared with the first serialisation, not with the input, so parsing may normalise the file
    // as long as a second pass changes nothing.
    Check(platform::IniDocument::Parse(once).Serialise() == once);
    for (const auto& name : doc.SectionNames()) {
        Check(doc.HasSection(name));
        for (const auto& [k, v] : doc.SectionEntries(name)) {
            std::u16string read;
            // Every listed entry must be found by lookup; the value it gives is not compared.
            Check(doc.GetRawValue(name, k, read));
        }
    }
    std::u16string ignored;
    doc.GetValue(section, key, ignored);

    // A value written under a well-formed name reads back.
    std::u16string keyName = Trim(Flatten(key));
    // Line breaks turn into spaces before trimming, so "\r\na\nb " becomes "a b".
    std::u16string sectionName = Trim(Flatten(section));
    bool wellFormed = !keyName.empty() && keyName.find(u'=') == std::u16string::npos &&
                      keyName[0] != u';' && keyName[0] != u'[' && !sectionName.empty();
    // Ill-formed names are written as well, to exercise the writer; only the comparison below is
    // limited to well-formed ones.
    doc.SetValue(section, key, value);
    std::string twice = doc.Serialise();
    platform::IniDocument reread = platform::IniDocument::Parse(twice);
    // UTF-8 is left out because the fuzzed units may include unpaired surrogates, which it cannot
    // represent.
    if (wellFormed && doc.encoding() != platform::TextEncoding::Utf8 &&
        doc.encoding() != platform::TextEncoding::Utf8Bom) {
        // UTF-16 keeps every code unit, so the written value must come back exactly.
        std::u16string expected = Trim(Flatten(value));
        // One pair of matching quotes is expected to go, and the spaces inside it stay. The size
        // test keeps a lone quote from counting as both ends.
        if (expected.size() >= 2 && (expected[0] == u'"' || expected[0] == u'\'') &&
            expected.back() == expected[0]) {
            expected = expected.substr(1, expected.size() - 2);
        }
        std::u16string got;
        // Looks up the raw section and key, not the trimmed names, so reading must treat them as
        // writing did.
        Check(reread.GetValue(section, key, got));
        Check(got == expected);
    }
    // Deletion runs for every input, whether or not the names exist, and the final Serialise
    // covers the document it leaves.
    reread.DeleteKey(section, key);
    reread.DeleteSection(section);
    reread.Serialise();
    return 0;
}
