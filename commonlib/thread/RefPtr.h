// Thread-safe intrusive reference counting.
//
// CRefThreadSafeBase<T>: a non-polymorphic base holding one atomic 32-bit count, 0 after
// construction. T must have a virtual destructor and be created with new; the Release that
// drops the count from 1 to 0 deletes it. Hand a new object to a CRefPtr (or AddRef it) at
// once.
//
// CRefPtr<T>: owns one reference while it holds a pointer. Copies of one object may be made
// and destroyed on different threads at the same time (the count is atomic); one CRefPtr
// object itself is not shared between threads without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

template <class T>
class CRefThreadSafeBase {
public:
    void AddRef() const { m_refCount.fetch_add(1, std::memory_order_relaxed); }

    void Release() const {
        // acq_rel: every use of the object by other owners happens before the delete.
        if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete static_cast<const T*>(this);
        }
    }

    // For tests and diagnostics only; stale as soon as it is read.
    int32_t RefCountForTesting() const { return m_refCount.load(std::memory_order_acquire); }

protected:
    CRefThreadSafeBase() = default;
    ~CRefThreadSafeBase() = default;
    CRefThreadSafeBase(const CRefThreadSafeBase&) = delete;
    CRefThreadSafeBase& operator=(const CRefThreadSafeBase&) = delete;

private:
    mutable std::atomic<int32_t> m_refCount{0};
};

template <class T>
class CRefPtr {
public:
    CRefPtr() = default;
    CRefPtr(std::nullptr_t) {}
    CRefPtr(T* pointer) : m_pointer(pointer) {
        if (m_pointer) {
            m_pointer->AddRef();
        }
    }
    CRefPtr(const CRefPtr& other) : CRefPtr(other.m_pointer) {}
    CRefPtr(CRefPtr&& other) noexcept : m_pointer(std::exchange(other.m_pointer, nullptr)) {}
    template <class U>
    CRefPtr(const CRefPtr<U>& other) : CRefPtr(other.get()) {}
    ~CRefPtr() {
        if (m_pointer) {
            m_pointer->Release();
        }
    }

    // Takes the new reference first, then drops the old one: self-assignment is safe.
    CRefPtr& operator=(T* pointer) {
        if (pointer) {
            pointer->AddRef();
        }
        T* old = std::exchange(m_pointer, pointer);
        if (old) {
            old->Release();
        }
        return *this;
    }
    CRefPtr& operator=(const CRefPtr& other) { return *this = other.m_pointer; }
    CRefPtr& operator=(CRefPtr&& other) noexcept {
        if (this != &other) {
            T* old = std::exchange(m_pointer, std::exchange(other.m_pointer, nullptr));
            if (old) {
                old->Release();
            }
        }
        return *this;
    }

    void reset() { *this = static_cast<T*>(nullptr); }

    T* get() const { return m_pointer; }
    T* operator->() const { return m_pointer; }
    T& operator*() const { return *m_pointer; }
    explicit operator bool() const { return m_pointer != nullptr; }

    friend bool operator==(const CRefPtr& a, const CRefPtr& b) {
        return a.m_pointer == b.m_pointer;
    }
    friend bool operator==(const CRefPtr& a, const T* b) { return a.m_pointer == b; }
    friend bool operator==(const CRefPtr& a, std::nullptr_t) { return a.m_pointer == nullptr; }

private:
    T* m_pointer = nullptr;
};
