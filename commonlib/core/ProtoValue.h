// ProtoValue: the one variant value type of the system. A tree of nulls, 64-bit
// integers, doubles, byte strings, wide strings, arrays and string-keyed objects; a type tag
// plus an 8-byte payload, each value owning its payload exclusively (copies are deep).
//
// Object members stay ordered by key (UTF-16 code units); arrays keep insertion order.
// Reading accessors on a null value never raise; wrong-type or out-of-range access raises
// ProtoValueException (an IException) and leaves the value unchanged. Not synchronised: a
// tree is used by one thread at a time and crosses threads by copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "commonlib/core/ExceptionImpl.h"

class ProtoValue;

using ProtoBytes = std::string;
using ProtoArray = std::vector<ProtoValue>;
using ProtoObject = std::map<std::u16string, ProtoValue>;

// Codes and messages
class ProtoValueException : public IException {
public:
    enum Code : int32_t {
        kIndexOutOfRange = 1,  // "ProtoValue operator[int] out of range"
        kKeyWrongType = 2,     // "ProtoValue operator[string] wrong type"
        kAccessWrongType = 3,  // "ProtoValue::integer|real|string wrong type"
        kIteratorKey = 4,      // "ProtoIteratorBase::key() wrong type "
    };

    ProtoValueException(int32_t code, std::u16string errMsg, std::u16string file, int32_t line)
        : IException(code, std::move(errMsg), std::move(file), line) {}
    ~ProtoValueException() override = default;
};

class ProtoIteratorBase;
class ProtoIterator;

class ProtoValue {
public:
    // The tag values are fixed: they are written to the binary encoding.
    enum ValueType : uint8_t {
        NullType = 0,
        IntegerType = 1,
        RealType = 2,
        BytesType = 3,
        StringType = 4,
        ArrayType = 5,
        ObjectType = 6,
    };

    // A value of the given tag with an empty payload.
    ProtoValue(ValueType type = NullType);
    ProtoValue(int64_t value);
    // Other integer types (int, unsigned, bool, ...) become IntegerType too.
    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, int64_t> && !std::is_same_v<T, char16_t> &&
             !std::is_same_v<T, char>) ProtoValue(T value)
        : ProtoValue(static_cast<int64_t>(value)) {}
    ProtoValue(double value);
    ProtoValue(const std::u16string& value);
    ProtoValue(std::u16string&& value);
    ProtoValue(const char16_t* value);  // zero-terminated; null gives an empty string
    ProtoValue(const char16_t* value, size_t length);  // length in UTF-16 units
    ProtoValue(const void* bytes, size_t length);      // BytesType
    // A byte string; the tag says what the bytes are (std::string is not a wide string).
    static ProtoValue FromBytes(std::string bytes);

    ProtoValue(const ProtoValue& other);
    ProtoValue(ProtoValue&& other) noexcept;
    // Builds the copy first, then swaps it in (an exception during the copy leaves *this).
    ProtoValue& operator=(const ProtoValue& other);
    ProtoValue& operator=(ProtoValue&& other) noexcept;
    ~ProtoValue();

    void swap(ProtoValue& other) noexcept;
    // Frees the payload; the value becomes null.
    void clear();

    ValueType type() const { return m_type; }
    bool isNull() const { return m_type == NullType; }
    // Elements of an array, members of an object, 0 otherwise.
    size_t size() const;

    // Null yields the shared default; other wrong types raise code 3.
    int64_t& integer();
    const int64_t& integer() const;
    double& real();
    const double& real() const;
    std::u16string& string();
    const std::u16string& string() const;
    const char16_t* c_string() const { return string().c_str(); }
    // Byte string access (implementation addition): null yields a shared empty byte
    // string, other types raise code 3 "ProtoValue::bytes wrong type".
    ProtoBytes& bytes();
    const ProtoBytes& bytes() const;

    // Index access: null becomes an empty array; index == size() appends a null element;
    // a larger (or negative) index or a non-array raises code 1.
    template <class T>
    requires std::is_integral_v<T> ProtoValue& operator[](T index) {
        if constexpr (std::is_signed_v<T>) {
            if (index < 0) {
                return Index(SIZE_MAX);
            }
        }
        return Index(static_cast<size_t>(index));
    }
    ProtoValue& Index(size_t index);

    // Key access: null becomes an empty object; a missing member is inserted as null; a
    // non-object raises code 2.
    ProtoValue& operator[](const char16_t* key);
    ProtoValue& operator[](const std::u16string& key);

    // operator[size()] = value.
    ProtoValue& append(const ProtoValue& value);
    ProtoValue& append(ProtoValue&& value);

    bool has(const std::u16string& key) const;
    bool has(const char16_t* key) const;
    // The member without inserting; the shared null when missing or not an object.
    const ProtoValue& get(const std::u16string& key) const;
    const ProtoValue& get(const char16_t* key) const;

    // Direct container access (implementation addition, used by the encoder and the JSON
    // conversion): null when the value is not of that type.
    const ProtoArray* array() const { return m_type == ArrayType ? m_value.array : nullptr; }
    const ProtoObject* object() const { return m_type == ObjectType ? m_value.object : nullptr; }

    ProtoIterator begin();
    ProtoIterator end();
    ProtoIteratorBase begin() const;
    ProtoIteratorBase end() const;

    // Same tag and same payload, subtrees compared deeply; reals compare by their bits.
    bool operator==(const ProtoValue& other) const;
    bool operator!=(const ProtoValue& other) const { return !(*this == other); }

    // The shared read-only defaults, one each for the process.
    static const ProtoValue& NullValue();
    static const int64_t& ZeroInteger();
    static const double& ZeroReal();
    static const std::u16string& EmptyString();

private:
    friend class ProtoIteratorBase;

    void CopyFrom(const ProtoValue& other);

    ValueType m_type;
    union Payload {
        int64_t integer;
        double real;
        ProtoBytes* bytes;
        std::u16string* string;
        ProtoArray* array;
        ProtoObject* object;
    } m_value;
};

// Forward iterator over one ProtoValue: object members in key order, array elements in
// order, or the value itself once for a non-null scalar; null is at the end at once.
class ProtoIteratorBase {
public:
    ProtoIteratorBase() = default;

    ProtoIteratorBase& operator++();
    ProtoIteratorBase operator++(int);
    bool operator==(const ProtoIteratorBase& other) const;
    bool operator!=(const ProtoIteratorBase& other) const { return !(*this == other); }

    // Object only: a copy of the current member's key (empty at the end); otherwise code 4.
    std::u16string key() const;
    // The current member's value, the current element, or the scalar itself.
    const ProtoValue& value() const;
    const ProtoValue& operator*() const { return value(); }
    bool atEnd() const;

protected:
    friend class ProtoValue;
    ProtoIteratorBase(const ProtoValue* value, bool atEnd);

    const ProtoValue* m_value = nullptr;
    ProtoObject::const_iterator m_member;  // objects
    size_t m_index = 0;                    // arrays
    bool m_scalarDone = true;              // scalars: true once past the single step
};

// The same over a mutable value: value() yields a modifiable reference.
class ProtoIterator : public ProtoIteratorBase {
public:
    ProtoIterator() = default;
    ProtoIterator& operator++() {
        ProtoIteratorBase::operator++();
        return *this;
    }
    ProtoIterator operator++(int) {
        ProtoIterator before(*this);
        ProtoIteratorBase::operator++();
        return before;
    }
    ProtoValue& value() const { return const_cast<ProtoValue&>(ProtoIteratorBase::value()); }
    ProtoValue& operator*() const { return value(); }

private:
    friend class ProtoValue;
    ProtoIterator(ProtoValue* value, bool atEnd) : ProtoIteratorBase(value, atEnd) {}
};
