// Process-wide objects reached through T::Instance(). The object is built on the first call
// (a function-local static) and destroyed at process exit, in reverse order of construction.
// The program makes each first call on the main thread before a worker could race it.
#pragma once

template <class T>
class CSingleton {
public:
    static T& Instance() {
        static T instance;
        return instance;
    }

protected:
    CSingleton() = default;
    ~CSingleton() = default;
    CSingleton(const CSingleton&) = delete;
    CSingleton& operator=(const CSingleton&) = delete;
};
