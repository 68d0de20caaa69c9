// The installer's command line: options n/none, h/hide, i/id, r/run, p/path, k/kx.
// Parsing never fails towards the caller: on an error the options stored so far stay, the
// rest of the command line is ignored, and the message and error code are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct OptionSpec {
    int32_t letter;        // short letter; 0 ends the table
    const char16_t* name;  // long name
    int32_t minValues;
    int32_t maxValues;
};

// The option table, in order, ending with an all-zero row.
extern const OptionSpec kOptionTable[];

enum ParseError : int32_t {
    kParseOk = 0,
    kParseCountOutOfRange = 1,
    kParseUnrecognized = 2,
    kParseNoArguments = 3,
};

class CommandLine {
public:
    using Occurrence = std::vector<std::u16string>;
    struct Entry {
        int32_t key;  // the row's letter; 0 for an unrecognised option
        std::vector<Occurrence> occurrences;
    };

    // Parses at once; argv[0] is the program path.
    CommandLine(int argc, const std::u16string* argv);
    explicit CommandLine(const std::vector<std::u16string>& args);

    bool HasOption(char16_t letter) const;
    // The first value of the first occurrence.
    bool GetValue(char16_t letter, std::u16string& out) const;

    const std::vector<Entry>& entries() const { return m_entries; }
    const std::u16string& message() const { return m_message; }
    ParseError error() const { return m_error; }

private:
    void Parse(int argc, const std::u16string* argv);
    void Append(int32_t key, Occurrence occurrence);
    const Entry* Find(int32_t key) const;

    std::vector<Entry> m_entries;
    std::u16string m_message;  // at most 127 characters, like its 128-character buffer
    ParseError m_error = kParseOk;
};
