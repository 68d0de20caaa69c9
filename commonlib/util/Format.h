// Type-safe printf-style formatting that takes the C runtime's format strings as they stand.
//
// Every argument is captured with its real type, so a format that does not match its
// arguments never reads memory it should not: a missing argument formats to nothing,
// a surplus one is ignored, and a mismatched one is converted (a number for "%s" prints
// as decimal, a string for "%d" prints as text). "%s" and "%S" take narrow (UTF-8) and
// wide (UTF-16) strings alike, in narrow and wide formats. Length modifiers ("%lld",
// "%I64d", "%hd", ...) choose the integer width the value is cut to, as the 32-bit
// original would have read it: no modifier and "l" mean 32 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class FormatArg {
public:
    enum class Kind { None, Int, UInt, Double, Char, Narrow, Wide, Pointer };

    FormatArg() = default;
    FormatArg(bool v) : m_kind(Kind::UInt), m_uint(v ? 1 : 0) {}
    FormatArg(char v) : m_kind(Kind::Char), m_uint(static_cast<unsigned char>(v)) {}
    FormatArg(char16_t v) : m_kind(Kind::Char), m_uint(v) {}
    FormatArg(char32_t v) : m_kind(Kind::Char), m_uint(v) {}
    FormatArg(wchar_t v) : m_kind(Kind::Char), m_uint(static_cast<uint32_t>(v)) {}
    template <class T>
    requires(std::is_integral_v<T>&& std::is_signed_v<T> && !std::is_same_v<T, char> &&
             !std::is_same_v<T, wchar_t>) FormatArg(T v)
        : m_kind(Kind::Int), m_int(v) {}
    template <class T>
    requires(std::is_integral_v<T>&& std::is_unsigned_v<T> && !std::is_same_v<T, bool> &&
             !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t> &&
             !std::is_same_v<T, char>) FormatArg(T v)
        : m_kind(Kind::UInt), m_uint(v) {}
    template <class T>
    requires std::is_enum_v<T> FormatArg(T v)
        : FormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    FormatArg(double v) : m_kind(Kind::Double), m_double(v) {}
    FormatArg(float v) : m_kind(Kind::Double), m_double(v) {}
    FormatArg(const char* v) : m_kind(v ? Kind::Narrow : Kind::Pointer), m_narrow(v ? v : "") {}
    FormatArg(const std::string& v) : m_kind(Kind::Narrow), m_narrow(v) {}
    FormatArg(std::string_view v) : m_kind(Kind::Narrow), m_narrow(v) {}
    FormatArg(const char16_t* v) : m_kind(v ? Kind::Wide : Kind::Pointer), m_wide(v ? v : u"") {}
    FormatArg(const std::u16string& v) : m_kind(Kind::Wide), m_wide(v) {}
    FormatArg(std::u16string_view v) : m_kind(Kind::Wide), m_wide(v) {}
    FormatArg(const void* v) : m_kind(Kind::Pointer), m_uint(reinterpret_cast<uintptr_t>(v)) {}
    FormatArg(std::nullptr_t) : m_kind(Kind::Pointer), m_uint(0) {}

    Kind kind() const { return m_kind; }
    int64_t AsInt() const;
    uint64_t AsUInt() const { return static_cast<uint64_t>(AsInt()); }
    double AsDouble() const;
    std::string_view narrow() const { return m_narrow; }
    std::u16string_view wide() const { return m_wide; }

private:
    Kind m_kind = Kind::None;
    union {
        int64_t m_int;
        uint64_t m_uint = 0;
        double m_double;
    };
    std::string_view m_narrow;
    std::u16string_view m_wide;
};

std::u16string FormatWideArgs(std::u16string_view format, std::span<const FormatArg> args);
std::string FormatNarrowArgs(std::string_view format, std::span<const FormatArg> args);

// Wide formatting into a new string; "%s" takes a wide string (narrow ones are accepted too).
// A format that produces nothing yields an empty string.
template <class... Args>
std::u16string FormatWide(std::u16string_view format, const Args&... args) {
    const FormatArg packed[] = {FormatArg(args)..., FormatArg()};
    return FormatWideArgs(format, std::span<const FormatArg>(packed, sizeof...(Args)));
}

// Narrow (UTF-8) formatting into a new string; "%s" takes a narrow string (wide ones too).
template <class... Args>
std::string FormatNarrow(std::string_view format, const Args&... args) {
    const FormatArg packed[] = {FormatArg(args)..., FormatArg()};
    return FormatNarrowArgs(format, std::span<const FormatArg>(packed, sizeof...(Args)));
}
