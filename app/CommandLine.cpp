#include "app/CommandLine.h"

#include "commonlib/util/CommonUtils.h"

// The n row takes bare arguments. Its maximum must stay above 0: Parse moves past a bare argument
// only inside its value loop.
const OptionSpec kOptionTable[] = {
    {u'n', u"none", 0, 1}, {u'h', u"hide", 0, 0}, {u'i', u"id", 1, 1}, {u'r', u"run", 1, 1},
    {u'p', u"path", 1, 1}, {u'k', u"kx", 0, 0},   {0, nullptr, 0, 0},
};

namespace {

constexpr size_t kMessageChars = 127;

// Only a dash starts an option here: an argument beginning with "/" is a host path (the
// value of -p, say), which a slash switch would swallow and leave the option without a value.
bool IsSwitch(const std::u16string& arg) {
    return !arg.empty() && arg[0] == u'-';
}

const OptionSpec* RowOfLetter(char16_t letter) {
    for (const OptionSpec* row = kOptionTable; row->letter; ++row) {
        if (row->letter == letter) {
            return row;
        }
    }
    return nullptr;
}

const OptionSpec* RowOfName(std::u16string_view name) {
    for (const OptionSpec* row = kOptionTable; row->letter; ++row) {
        if (name == row->name) {
            return row;
        }
    }
    return nullptr;
}

const OptionSpec* ChooseRow(const std::u16string& arg) {
    if (!IsSwitch(arg)) {
        return RowOfLetter(u'n');
    }
    if (arg == u"-" || arg == u"--") {
        return RowOfLetter(u'n');
    }
    if (arg.size() > 2 && arg[1] == u'-') {
        return RowOfName(std::u16string_view(arg).substr(2));
    }
    return RowOfLetter(arg[1]);
}

std::u16string Limited(std::u16string text) {
    if (text.size() > kMessageChars) {
        text.resize(kMessageChars);
    }
    return text;
}

}  // namespace

CommandLine::CommandLine(int argc, const std::u16string* argv) {
    Parse(argc, argv);
}

CommandLine::CommandLine(const std::vector<std::u16string>& args) {
    Parse(static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
}

void CommandLine::Parse(int argc, const std::u16string* argv) {
    if (argc <= 0 || argv == nullptr) {
        m_message = u"no args were found";
        m_error = kParseNoArguments;
        return;
    }
    int i = IsSwitch(argv[0]) ? 0 : 1;
    while (i < argc) {
        const std::u16string& arg = argv[i];
        const OptionSpec* row = ChooseRow(arg);
        if (!row) {
            m_message = Limited(FormatWide(u"unrecognized option %s", arg));
            m_error = kParseUnrecognized;
            // The option text is kept with its values: "-x a b -h" stores {"-x", "a", "b"} under
            // key 0, and "-h" is not read.
            Occurrence rest{arg};
            for (++i; i < argc && !IsSwitch(argv[i]); ++i) {
                rest.push_back(argv[i]);
            }
            Append(0, std::move(rest));
            return;
        }
        if (IsSwitch(arg)) {
            ++i;
        }
        Occurrence values;
        int32_t taken = 0;
        while (taken < row->maxValues && i < argc && !IsSwitch(argv[i])) {
            // A blank argument is passed over without counting, so a later one can still fill the
            // option's minimum.
            if (!TrimWide(argv[i]).empty()) {
                values.push_back(argv[i]);
                ++taken;
            }
            ++i;
        }
        // "--id" followed by "-h" stops here with 0 taken against a minimum of 1, and nothing is
        // stored for it.
        if (taken < row->minValues || taken > row->maxValues) {
            m_message =
                Limited(FormatWide(u"--%s requires at least %d and at most %d args, yours: %d",
                                   row->name, row->minValues, row->maxValues, taken));
            m_error = kParseCountOutOfRange;
            return;
        }
        Append(row->letter, std::move(values));
    }
}

void CommandLine::Append(int32_t key, Occurrence occurrence) {
    for (auto& entry : m_entries) {
        if (entry.key == key) {
            entry.occurrences.push_back(std::move(occurrence));
            return;
        }
    }
    m_entries.push_back(Entry{key, {std::move(occurrence)}});
}

const CommandLine::Entry* CommandLine::Find(int32_t key) const {
    for (const auto& entry : m_entries) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

bool CommandLine::HasOption(char16_t letter) const {
    return Find(letter) != nullptr;
}

// With "-i 5 -i 7" this gives "5". An option stored without values returns false and leaves out
// untouched.
bool CommandLine::GetValue(char16_t letter, std::u16string& out) const {
    const Entry* entry = Find(letter);
    if (!entry || entry->occurrences.empty() || entry->occurrences.front().empty()) {
        return false;
    }
    out = entry->occurrences.front().front();
    return true;
}
