/*
 * Keeps a tag and a union in step, the tag alone telling which union member is live. Integers and
 * reals sit in the union itself, while bytes, strings, arrays and objects are heap blocks that
 * CopyFrom clones and clear deletes. Assignment builds a temporary and swaps it in, which leaves
 * the freeing to the destructor. Index, append and operator[] turn a null into the container they
 * need; has, get and the iterators only look, and answer with a shared null where there is
 * nothing.
 */
#include "commonlib/core/ProtoValue.h"

#include <cstring>
#include <utility>

#include "commonlib/util/CommonUtils.h"

namespace {

[[noreturn]] void Raise(int32_t code, const char16_t* message, const char* file, int32_t line) {
    throw ProtoValueException(code, message, Utf8ToWide(file), line);
}

// A macro, so that __FILE__ and __LINE__ name the place that raises and not the body of Raise.
#define KX_PROTO_RAISE(code, message) Raise((code), (message), __FILE__, __LINE__)

const ProtoBytes& EmptyBytes() {
    static const ProtoBytes empty;
    return empty;
}

}  // namespace

// ---- shared defaults ----------------------------------------------------------------------

const ProtoValue& ProtoValue::NullValue() {
    // Built on first use and then shared, so get and value can return a reference for something
    // absent without allocating.
    static const ProtoValue null;
    return null;
}

const int64_t& ProtoValue::ZeroInteger() {
    static const int64_t zero = 0;
    return zero;
}

const double& ProtoValue::ZeroReal() {
    static const double zero = 0.0;
    return zero;
}

const std::u16string& ProtoValue::EmptyString() {
    static const std::u16string empty;
    return empty;
}

// ---- construction and lifetime ------------------------------------------------------------

ProtoValue::ProtoValue(ValueType type) : m_type(NullType) {
    // Starts as null and takes its tag only after the payload exists, so an allocation that throws
    // leaves no tag without a payload.
    m_value.integer = 0;
    switch (type) {
        case NullType:
            break;
        case IntegerType:
            m_value.integer = 0;
            break;
        case RealType:
            m_value.real = 0.0;
            break;
        case BytesType:
            m_value.bytes = new ProtoBytes();
            break;
        case StringType:
            m_value.string = new std::u16string();
            break;
        case ArrayType:
            m_value.array = new ProtoArray();
            break;
        case ObjectType:
            m_value.object = new ProtoObject();
            break;
        default:
            // Not a tag: stays null.
            return;
    }
    m_type = type;
}

ProtoValue::ProtoValue(int64_t value) : m_type(IntegerType) {
    m_value.integer = value;
}

ProtoValue::ProtoValue(double value) : m_type(RealType) {
    m_value.real = value;
}

ProtoValue::ProtoValue(const std::u16string& value) : m_type(StringType) {
    m_value.string = new std::u16string(value);
}

ProtoValue::ProtoValue(std::u16string&& value) : m_type(StringType) {
    m_value.string = new std::u16string(std::move(value));
}

ProtoValue::ProtoValue(const char16_t* value) : m_type(StringType) {
    m_value.string = value ? new std::u16string(value) : new std::u16string();
}

ProtoValue::ProtoValue(const char16_t* value, size_t length) : m_type(StringType) {
    // A null pointer gives an empty string whatever the length. Zero units inside the range are
    // kept, while the constructor above stops at the first.
    m_value.string = (value && length) ? new std::u16string(value, length) : new std::u16string();
}

ProtoValue::ProtoValue(const void* bytes, size_t length) : m_type(BytesType) {
    m_value.bytes = (bytes && length) ? new ProtoBytes(static_cast<const char*>(bytes), length)
                                      : new ProtoBytes();
}

ProtoValue ProtoValue::FromBytes(std::string bytes) {
    ProtoValue value(BytesType);
    *value.m_value.bytes = std::move(bytes);
    return value;
}

ProtoValue::ProtoValue(const ProtoValue& other) : m_type(NullType) {
    m_value.integer = 0;
    CopyFrom(other);
}

// Takes the pointer and leaves other null, so just one of the two deletes the payload. Being
// noexcept, it lets std::vector move elements instead of deep-copying them when an array grows.
ProtoValue::ProtoValue(ProtoValue&& other) noexcept : m_type(other.m_type), m_value(other.m_value) {
    other.m_type = NullType;
    other.m_value.integer = 0;
}

ProtoValue& ProtoValue::operator=(const ProtoValue& other) {
    if (this != &other) {
        // The old payload ends up in copy and is freed with it. The new one is complete by then,
        // so a value can be assigned from one of its own members.
        ProtoValue copy(other);
        swap(copy);
    }
    return *this;
}

ProtoValue& ProtoValue::operator=(ProtoValue&& other) noexcept {
    if (this != &other) {
        // Detaches other first, which matters when it sits inside *this: its payload has left the
        // old tree before that tree is destroyed.
        ProtoValue taken(std::move(other));
        swap(taken);
    }
    return *this;
}

ProtoValue::~ProtoValue() {
    clear();
}

void ProtoValue::swap(ProtoValue& other) noexcept {
    std::swap(m_type, other.m_type);
    std::swap(m_value, other.m_value);
}

// Deleting a container destroys its elements, which call clear in turn, so the recursion goes as
// deep as the tree. Resetting the tag means a second clear, or the destructor, finds nothing to
// delete.
void ProtoValue::clear() {
    switch (m_type) {
        case BytesType:
            delete m_value.bytes;
            break;
        case StringType:
            delete m_value.string;
            break;
        case ArrayType:
            delete m_value.array;
            break;
        case ObjectType:
            delete m_value.object;
            break;
        default:
            break;
    }
    m_type = NullType;
    m_value.integer = 0;
}

// Only called on a null value (construction).
void ProtoValue::CopyFrom(const ProtoValue& other) {
    // Copying a container runs the copy constructor of each element, which comes back here, so the
    // result shares no memory with other.
    switch (other.m_type) {
        case NullType:
            return;
        case IntegerType:
            m_value.integer = other.m_value.integer;
            break;
        case RealType:
            m_value.real = other.m_value.real;
            break;
        case BytesType:
            m_value.bytes = new ProtoBytes(*other.m_value.bytes);
            break;
        case StringType:
            m_value.string = new std::u16string(*other.m_value.string);
            break;
        case ArrayType:
            m_value.array = new ProtoArray(*other.m_value.array);
            break;
        case ObjectType:
            m_value.object = new ProtoObject(*other.m_value.object);
            break;
    }
    m_type = other.m_type;
}

// ---- access -------------------------------------------------------------------------------

size_t ProtoValue::size() const {
    switch (m_type) {
        case ArrayType:
            return m_value.array->size();
        case ObjectType:
            return m_value.object->size();
        default:
            return 0;
    }
}

// Nothing is converted: a RealType holding 2.0 raises here instead of reading as 2.
int64_t& ProtoValue::integer() {
    if (m_type == IntegerType) {
        return m_value.integer;
    }
    if (m_type == NullType) {
        // Callers never modify the shared default.
        return const_cast<int64_t&>(ZeroInteger());
    }
    KX_PROTO_RAISE(ProtoValueException::kAccessWrongType, u"ProtoValue::integer wrong type");
}

const int64_t& ProtoValue::integer() const {
    return const_cast<ProtoValue*>(this)->integer();
}

double& ProtoValue::real() {
    if (m_type == RealType) {
        return m_value.real;
    }
    if (m_type == NullType) {
        return const_cast<double&>(ZeroReal());
    }
    KX_PROTO_RAISE(ProtoValueException::kAccessWrongType, u"ProtoValue::real wrong type");
}

const double& ProtoValue::real() const {
    return const_cast<ProtoValue*>(this)->real();
}

// The reference is to the heap string this value owns, so it dangles once the value is assigned,
// cleared or destroyed.
std::u16string& ProtoValue::string() {
    if (m_type == StringType) {
        return *m_value.string;
    }
    if (m_type == NullType) {
        return const_cast<std::u16string&>(EmptyString());
    }
    KX_PROTO_RAISE(ProtoValueException::kAccessWrongType, u"ProtoValue::string wrong type");
}

const std::u16string& ProtoValue::string() const {
    return const_cast<ProtoValue*>(this)->string();
}

ProtoBytes& ProtoValue::bytes() {
    if (m_type == BytesType) {
        return *m_value.bytes;
    }
    if (m_type == NullType) {
        return const_cast<ProtoBytes&>(EmptyBytes());
    }
    KX_PROTO_RAISE(ProtoValueException::kAccessWrongType, u"ProtoValue::bytes wrong type");
}

const ProtoBytes& ProtoValue::bytes() const {
    return const_cast<ProtoValue*>(this)->bytes();
}

// With three elements, 0 to 2 return what is there, 3 appends a null and 4 raises. A negative
// index arrives from the template operator as SIZE_MAX, which no array size reaches, so it raises
// too.
ProtoValue& ProtoValue::Index(size_t index) {
    if (m_type == NullType) {
        m_value.array = new ProtoArray();
        m_type = ArrayType;
    }
    if (m_type != ArrayType) {
        KX_PROTO_RAISE(ProtoValueException::kIndexOutOfRange,
                       u"ProtoValue operator[int] out of range");
    }
    ProtoArray& elements = *m_value.array;
    if (index < elements.size()) {
        return elements[index];
    }
    if (index == elements.size()) {
        // Growing may move the elements to new memory, so references to elements obtained earlier
        // must not be used after this.
        elements.emplace_back();
        return elements.back();
    }
    KX_PROTO_RAISE(ProtoValueException::kIndexOutOfRange, u"ProtoValue operator[int] out of range");
}

ProtoValue& ProtoValue::operator[](const std::u16string& key) {
    if (m_type == NullType) {
        m_value.object = new ProtoObject();
        m_type = ObjectType;
    }
    if (m_type != ObjectType) {
        KX_PROTO_RAISE(ProtoValueException::kKeyWrongType,
                       u"ProtoValue operator[string] wrong type");
    }
    // std::map inserts a null under a missing key, so even a read through this operator adds a
    // member. References to other members stay valid, unlike those into an array.
    return (*m_value.object)[key];
}

// A null pointer stands for the empty key, as it does in has and get.
ProtoValue& ProtoValue::operator[](const char16_t* key) {
    return (*this)[key ? std::u16string(key) : std::u16string()];
}

ProtoValue& ProtoValue::append(const ProtoValue& value) {
    // Copied before the array can grow, since value may be an element of this same array and would
    // dangle once the elements move.
    ProtoValue copy(value);
    return append(std::move(copy));
}

ProtoValue& ProtoValue::append(ProtoValue&& value) {
    // size() is the index just past the last element, so Index adds a slot for the move to fill. A
    // null has size 0 and becomes an array; a scalar or an object makes Index raise
    // kIndexOutOfRange.
    ProtoValue& slot = Index(size());
    slot = std::move(value);
    return slot;
}

bool ProtoValue::has(const std::u16string& key) const {
    // True also for a member whose value is null, which get cannot tell from a missing one.
    return m_type == ObjectType && m_value.object->count(key) != 0;
}

bool ProtoValue::has(const char16_t* key) const {
    return has(key ? std::u16string(key) : std::u16string());
}

const ProtoValue& ProtoValue::get(const std::u16string& key) const {
    if (m_type != ObjectType) {
        return NullValue();
    }
    auto found = m_value.object->find(key);
    return found == m_value.object->end() ? NullValue() : found->second;
}

const ProtoValue& ProtoValue::get(const char16_t* key) const {
    return get(key ? std::u16string(key) : std::u16string());
}

bool ProtoValue::operator==(const ProtoValue& other) const {
    if (m_type != other.m_type) {
        return false;
    }
    switch (m_type) {
        case NullType:
            return true;
        case IntegerType:
            return m_value.integer == other.m_value.integer;
        case RealType:
            // By bits, 0.0 and -0.0 differ and a NaN equals one with the same bits; == on doubles
            // would answer the other way in both cases.
            return std::memcmp(&m_value.real, &other.m_value.real, sizeof(double)) == 0;
        case BytesType:
            return *m_value.bytes == *other.m_value.bytes;
        case StringType:
            return *m_value.string == *other.m_value.string;
        case ArrayType:
            return *m_value.array == *other.m_value.array;
        case ObjectType:
            return *m_value.object == *other.m_value.object;
    }
    return false;
}

// ---- iteration ----------------------------------------------------------------------------

ProtoIterator ProtoValue::begin() {
    return ProtoIterator(this, false);
}

ProtoIterator ProtoValue::end() {
    return ProtoIterator(this, true);
}

ProtoIteratorBase ProtoValue::begin() const {
    return ProtoIteratorBase(this, false);
}

ProtoIteratorBase ProtoValue::end() const {
    return ProtoIteratorBase(this, true);
}

// Objects use m_member, arrays m_index and scalars m_scalarDone. A null is done even at begin, so
// a loop over it runs zero times, while one over the integer 5 runs once.
ProtoIteratorBase::ProtoIteratorBase(const ProtoValue* value, bool atEnd) : m_value(value) {
    switch (value->m_type) {
        case ProtoValue::ObjectType:
            m_member = atEnd ? value->m_value.object->end() : value->m_value.object->begin();
            break;
        case ProtoValue::ArrayType:
            m_index = atEnd ? value->m_value.array->size() : 0;
            break;
        case ProtoValue::NullType:
            m_scalarDone = true;
            break;
        default:
            m_scalarDone = atEnd;
            break;
    }
}

// Checks the container as it is now, so a loop that tests atEnd also visits array elements
// appended meanwhile. A default-built iterator has no value and counts as ended.
bool ProtoIteratorBase::atEnd() const {
    if (!m_value) {
        return true;
    }
    switch (m_value->m_type) {
        case ProtoValue::ObjectType:
            return m_member == m_value->m_value.object->end();
        case ProtoValue::ArrayType:
            return m_index >= m_value->m_value.array->size();
        case ProtoValue::NullType:
            return true;
        default:
            return m_scalarDone;
    }
}

ProtoIteratorBase& ProtoIteratorBase::operator++() {
    // Makes a step at the end do nothing; incrementing the map iterator there would be undefined.
    if (atEnd()) {
        return *this;
    }
    switch (m_value->m_type) {
        case ProtoValue::ObjectType:
            ++m_member;
            break;
        case ProtoValue::ArrayType:
            ++m_index;
            break;
        default:
            m_scalarDone = true;
            break;
    }
    return *this;
}

ProtoIteratorBase ProtoIteratorBase::operator++(int) {
    ProtoIteratorBase before(*this);
    ++*this;
    return before;
}

bool ProtoIteratorBase::operator==(const ProtoIteratorBase& other) const {
    const bool end = atEnd();
    const bool otherEnd = other.atEnd();
    // Two ended iterators are equal whatever values they came from, so a default-built one can
    // serve as the end of a loop.
    if (end || otherEnd) {
        return end && otherEnd;
    }
    if (m_value != other.m_value) {
        return false;
    }
    switch (m_value->m_type) {
        case ProtoValue::ObjectType:
            return m_member == other.m_member;
        case ProtoValue::ArrayType:
            return m_index == other.m_index;
        default:
            return true;
    }
}

// An iterator over a null raises here too, although it is at its end, since only objects have
// keys.
std::u16string ProtoIteratorBase::key() const {
    if (!m_value || m_value->m_type != ProtoValue::ObjectType) {
        KX_PROTO_RAISE(ProtoValueException::kIteratorKey, u"ProtoIteratorBase::key() wrong type ");
    }
    if (m_member == m_value->m_value.object->end()) {
        return std::u16string();
    }
    return m_member->first;
}

const ProtoValue& ProtoIteratorBase::value() const {
    if (atEnd()) {
        return ProtoValue::NullValue();
    }
    switch (m_value->m_type) {
        case ProtoValue::ObjectType:
            return m_member->second;
        case ProtoValue::ArrayType:
            return (*m_value->m_value.array)[m_index];
        default:
            return *m_value;
    }
}
