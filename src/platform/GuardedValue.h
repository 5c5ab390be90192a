#pragma once

#include <mutex>

// A value that several threads read and replace, each access under the value's own lock. Safe
// from any thread.
template <typename T> class CGuardedValue {
public:
    T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(const T& value)
    {
        std::lock_guard lock(m_mutex);
        m_value = value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};
