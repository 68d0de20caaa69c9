/*
 * Expands printf-style formats against a list of typed arguments, converting each argument by its
 * stored kind when it does not match the specification. Run copies plain text and, at each percent
 * sign, lets ParseSpec read the specification and Convert append the result to m_out. Numbers go
 * to the C library through AppendPrintf with a rebuilt specification, while texts and characters
 * are cut and padded in AppendText. The read position and the argument index only move forward, so
 * arguments are used up in the order the format asks for them. A missing argument prints nothing.
 */
#include "commonlib/util/Format.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "commonlib/util/CommonUtils.h"

// Lets any argument serve an integer conversion or a * width. Text kinds fall to the default and
// count as 0.
int64_t FormatArg::AsInt() const {
    switch (m_kind) {
        case Kind::Int:
            return m_int;
        case Kind::UInt:
        case Kind::Char:
        case Kind::Pointer:
            return static_cast<int64_t>(m_uint);
        case Kind::Double:
            if (std::isnan(m_double)) {
                return 0;
            }
            // This is 2^63, one more than the largest int64_t. Converting a double that is out of
            // range or NaN is undefined in C++, so these cases are answered before the cast.
            if (m_double >= 9.2233720368547758e18) {
                return std::numeric_limits<int64_t>::max();
            }
            if (m_double <= -9.2233720368547758e18) {
                return std::numeric_limits<int64_t>::min();
            }
            return static_cast<int64_t>(m_double);
        default:
            return 0;
    }
}

double FormatArg::AsDouble() const {
    switch (m_kind) {
        case Kind::Double:
            return m_double;
        case Kind::Int:
            return static_cast<double>(m_int);
        case Kind::UInt:
        case Kind::Char:
        case Kind::Pointer:
            return static_cast<double>(m_uint);
        default:
            return 0.0;
    }
}

namespace {

// One parsed conversion specification.
struct Spec {
    std::string flags;
    // -1 means not given, which must differ from 0: a precision of 0 cuts a text to nothing.
    int width = -1;
    int precision = -1;
    // Without a length modifier an integer is cut to 32 bits, so %d prints 5000000000 as
    // 705032704.
    int bits = 32;  // integer width chosen by the length modifier
    char conversion = 0;
};

// The 0 counts as a flag, so "%08d" has the flag 0 and the width 8.
bool IsFlag(char32_t c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

// Does one expansion for one output type: char gives UTF-8, char16_t gives UTF-16. It only views
// the format and the arguments, which must outlive it, and Run moves the result out, so an
// instance is good for a single Run.
template <class CharT>
class Formatter {
public:
    using String = std::basic_string<CharT>;
    using View = std::basic_string_view<CharT>;

    Formatter(View format, std::span<const FormatArg> args) : m_format(format), m_args(args) {}

    String Run() {
        size_t i = 0;
        while (i < m_format.size()) {
            CharT c = m_format[i];
            if (c != '%') {
                m_out.push_back(c);
                ++i;
                continue;
            }
            size_t start = i++;
            Spec spec;
            if (!ParseSpec(i, spec)) {
                // An incomplete or unknown specification is copied as it stands.
                m_out.append(m_format.substr(start, i - start));
                continue;
            }
            Convert(spec);
        }
        return std::move(m_out);
    }

private:
    // Null once the list is used up; callers then take 0 for a * width or precision, or print
    // nothing.
    const FormatArg* NextArg() { return m_next < m_args.size() ? &m_args[m_next++] : nullptr; }

    int ReadNumber(size_t& i) {
        int value = 0;
        while (i < m_format.size() && m_format[i] >= '0' && m_format[i] <= '9') {
            // Later digits are skipped but still consumed, so a huge number can neither overflow
            // nor leak into the output: "12345678" reads as 123456.
            if (value < 100000) {
                value = value * 10 + (m_format[i] - '0');
            }
            ++i;
        }
        return value;
    }

    bool Starts(size_t i, const char* text) const {
        for (size_t k = 0; text[k]; ++k) {
            if (i + k >= m_format.size() || m_format[i + k] != static_cast<CharT>(text[k])) {
                return false;
            }
        }
        return true;
    }

    bool ParseSpec(size_t& i, Spec& spec) {
        const auto end = m_format.size();
        while (i < end && IsFlag(m_format[i])) {
            spec.flags.push_back(static_cast<char>(m_format[i++]));
        }
        if (i < end && m_format[i] == '*') {
            ++i;
            const FormatArg* a = NextArg();
            int w = a ? static_cast<int>(a->AsInt()) : 0;
            // As in C, a negative * width means left alignment: -8 acts like the flag - with width
            // 8.
            if (w < 0) {
                spec.flags.push_back('-');
                w = -w;
            }
            spec.width = std::min(w, 100000);
        } else if (i < end && m_format[i] >= '0' && m_format[i] <= '9') {
            spec.width = ReadNumber(i);
        }
        if (i < end && m_format[i] == '.') {
            ++i;
            if (i < end && m_format[i] == '*') {
                ++i;
                const FormatArg* a = NextArg();
                int p = a ? static_cast<int>(a->AsInt()) : 0;
                // A negative * precision counts as not given, again as in C.
                spec.precision = p < 0 ? -1 : std::min(p, 100000);
            } else {
                // A dot without digits gives precision 0, because ReadNumber returns 0 when it
                // finds none.
                spec.precision = ReadNumber(i);
            }
        }
        // The longer modifiers must be tried before the single letters; otherwise "I64" would be
        // read as I, and the 6 would then fail as a conversion.
        if (Starts(i, "I64") || Starts(i, "ll")) {
            spec.bits = 64;
            i += Starts(i, "I64") ? 3 : 2;
        } else if (Starts(i, "I32")) {
            i += 3;
        } else if (Starts(i, "hh")) {
            spec.bits = 8;
            i += 2;
        } else if (i < end) {
            switch (m_format[i]) {
                case 'h':
                    spec.bits = 16;
                    ++i;
                    break;
                case 'I':
                case 'j':
                case 'z':
                case 't':
                case 'q':
                case 'L':
                    spec.bits = 64;
                    ++i;
                    break;
                // Stays at 32 bits, the size of a long on Windows, even where the host's long is
                // wider.
                case 'l':
                case 'w':
                    ++i;
                    break;
                default:
                    break;
            }
        }
        // A format that ends inside a specification, such as "50%", gets here and keeps its
        // percent sign.
        if (i >= end) {
            return false;
        }
        char32_t conv = m_format[i];
        switch (conv) {
            case '%':
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
            case 'c':
            case 'C':
            case 's':
            case 'S':
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
            case 'p':
            case 'n':
                spec.conversion = static_cast<char>(conv);
                ++i;
                return true;
            default:
                return false;
        }
    }

    // printf into a small buffer with a specification rebuilt from the parsed one, so the
    // C library sees exactly the type it expects.
    template <class T>
    void AppendPrintf(const Spec& spec, const char* length, char conversion, T value) {
        std::string f = "%" + spec.flags;
        if (spec.width >= 0) {
            f += std::to_string(spec.width);
        }
        if (spec.precision >= 0) {
            f += "." + std::to_string(spec.precision);
        }
        f += length;
        f.push_back(conversion);
        // The first call measures and the second writes. The buffer has one extra char for the
        // terminator, which the resize drops again.
        int n = std::snprintf(nullptr, 0, f.c_str(), value);
        // Negative is an error; 0 is a valid empty result, such as the value 0 with "%.0d".
        if (n <= 0) {
            return;
        }
        std::string buffer(static_cast<size_t>(n) + 1, '\0');
        std::snprintf(buffer.data(), buffer.size(), f.c_str(), value);
        buffer.resize(static_cast<size_t>(n));
        AppendAscii(buffer);
    }

    void AppendAscii(const std::string& text) {
        for (char ch : text) {
            // The step through unsigned char keeps a byte above 0x7F from being sign-extended into
            // a 16-bit unit.
            m_out.push_back(static_cast<CharT>(static_cast<unsigned char>(ch)));
        }
    }

    // The value is cut to the requested width first, so %hhd prints 300 as 44. After that the ll
    // modifier always matches the long long that is passed.
    void AppendSigned(const Spec& spec, int64_t v) {
        switch (spec.bits) {
            case 8:
                v = static_cast<int8_t>(v);
                break;
            case 16:
                v = static_cast<int16_t>(v);
                break;
            case 32:
                v = static_cast<int32_t>(v);
                break;
            default:
                break;
        }
        AppendPrintf(spec, "ll", 'd', static_cast<long long>(v));
    }

    // Cutting before printing keeps sign bits out of the result: 64 set bits print as ffffffff
    // with a plain %x.
    void AppendUnsigned(const Spec& spec, char conversion, uint64_t v) {
        switch (spec.bits) {
            case 8:
                v = static_cast<uint8_t>(v);
                break;
            case 16:
                v = static_cast<uint16_t>(v);
                break;
            case 32:
                v = static_cast<uint32_t>(v);
                break;
            default:
                break;
        }
        AppendPrintf(spec, "ll", conversion, static_cast<unsigned long long>(v));
    }

    // Strings are padded and cut here: width and precision count code units of the output,
    // and a cut never splits a character.
    void AppendText(const Spec& spec, String text) {
        if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision)) {
            size_t cut = static_cast<size_t>(spec.precision);
            // text[cut] is the first unit to be dropped. If it continues a character, the cut
            // moves back to that character's start: an "a" followed by a three-byte character, at
            // precision 2, leaves just "a".
            while (cut > 0 && IsTrailingUnit(text[cut])) {
                --cut;
            }
            text.resize(cut);
        }
        // Text is padded with spaces alone; the 0 flag has no effect here. A text longer than the
        // width is not cut.
        size_t pad = spec.width > 0 && text.size() < static_cast<size_t>(spec.width)
                         ? static_cast<size_t>(spec.width) - text.size()
                         : 0;
        bool left = spec.flags.find('-') != std::string::npos;
        if (!left) {
            m_out.append(pad, static_cast<CharT>(' '));
        }
        m_out.append(text);
        if (left) {
            m_out.append(pad, static_cast<CharT>(' '));
        }
    }

    // Recognises UTF-8 continuation bytes (binary 10xxxxxx) or the low half of a UTF-16 surrogate
    // pair.
    static bool IsTrailingUnit(CharT unit) {
        if constexpr (sizeof(CharT) == 1) {
            return (static_cast<unsigned char>(unit) & 0xC0) == 0x80;
        } else {
            return unit >= 0xDC00 && unit <= 0xDFFF;
        }
    }

    // Converts only when the argument's encoding differs from the output's. Callers make sure
    // first that the argument is a text.
    static String TextOf(const FormatArg& a) {
        if constexpr (sizeof(CharT) == 1) {
            if (a.kind() == FormatArg::Kind::Wide) {
                return WideToUtf8(a.wide());
            }
            return String(a.narrow());
        } else {
            if (a.kind() == FormatArg::Kind::Narrow) {
                return Utf8ToWide(a.narrow());
            }
            return String(a.wide());
        }
    }

    static String CharOf(uint32_t code) {
        if constexpr (sizeof(CharT) == 1) {
            std::u16string wide;
            // Code points above 0xFFFF need a surrogate pair: 0x1F600 becomes 0xD83D 0xDE00. The
            // narrow output takes the same way and lets WideToUtf8 build the bytes.
            if (code >= 0x10000 && code <= 0x10FFFF) {
                wide.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
                wide.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
            } else {
                wide.push_back(static_cast<char16_t>(code));
            }
            return WideToUtf8(wide);
        } else {
            String s;
            if (code >= 0x10000 && code <= 0x10FFFF) {
                s.push_back(static_cast<CharT>(0xD800 + ((code - 0x10000) >> 10)));
                s.push_back(static_cast<CharT>(0xDC00 + ((code - 0x10000) & 0x3FF)));
            } else {
                s.push_back(static_cast<CharT>(code & 0xFFFF));
            }
            return s;
        }
    }

    void Convert(const Spec& spec) {
        // Must come before NextArg, since "%%" uses up no argument.
        if (spec.conversion == '%') {
            m_out.push_back('%');
            return;
        }
        const FormatArg* a = NextArg();
        if (!a) {
            return;
        }
        using Kind = FormatArg::Kind;
        bool isText = a->kind() == Kind::Narrow || a->kind() == Kind::Wide;
        switch (spec.conversion) {
            case 'd':
            case 'i':
                // A text given to a numeric conversion is printed whole. The empty Spec drops
                // width, precision and flags, so "%05d" with "abc" gives "abc".
                if (isText) {
                    AppendText(Spec{}, TextOf(*a));
                } else {
                    AppendSigned(spec, a->AsInt());
                }
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                if (isText) {
                    AppendText(Spec{}, TextOf(*a));
                } else {
                    AppendUnsigned(spec, spec.conversion, a->AsUInt());
                }
                break;
            case 'c':
            case 'C':
                if (isText) {
                    AppendText(spec, TextOf(*a).substr(0, 1));
                } else {
                    AppendText(spec, CharOf(static_cast<uint32_t>(a->AsUInt())));
                }
                break;
            case 's':
            case 'S':
                if (isText) {
                    AppendText(spec, TextOf(*a));
                } else if (a->kind() == Kind::Pointer && a->AsUInt() == 0) {
                    AppendText(spec, CharsOf("(null)"));
                } else if (a->kind() == Kind::Double) {
                    AppendText(spec, CharsOf(FormatNarrow("%g", a->AsDouble())));
                } else if (a->kind() == Kind::Int) {
                    // Numbers under %s are printed from their full 64 bits, whatever the length
                    // modifier says; width and precision then apply to the digits as text.
                    AppendText(spec, CharsOf(std::to_string(a->AsInt())));
                } else {
                    AppendText(spec, CharsOf(std::to_string(a->AsUInt())));
                }
                break;
            case 'p': {
                // A pointer is always printed from all 64 bits, with the width set to 16 and zero
                // padding: 0x1234 gives 0000000000001234. A width in the format is overridden.
                Spec hex = spec;
                hex.bits = 64;
                hex.flags += '0';
                hex.width = 16;
                AppendUnsigned(hex, 'X', isText ? 0 : a->AsUInt());
                break;
            }
            // The argument has already been taken, so the specifications that follow still meet
            // their own arguments.
            case 'n':
                break;  // never writes through an argument
            default:
                if (isText) {
                    AppendText(Spec{}, TextOf(*a));
                } else {
                    // The floating-point conversions end here. AsDouble makes an integer argument
                    // fit them: 3 with "%.1f" prints 3.0.
                    AppendPrintf(spec, "", spec.conversion, a->AsDouble());
                }
                break;
        }
    }

    static String CharsOf(const std::string& ascii) { return String(ascii.begin(), ascii.end()); }

    View m_format;
    std::span<const FormatArg> m_args;
    // Shared by values and * fields, so "%*d" takes the width first and the number second.
    size_t m_next = 0;
    String m_out;
};

}  // namespace

std::u16string FormatWideArgs(std::u16string_view format, std::span<const FormatArg> args) {
    return Formatter<char16_t>(format, args).Run();
}

std::string FormatNarrowArgs(std::string_view format, std::span<const FormatArg> args) {
    return Formatter<char>(format, args).Run();
}
