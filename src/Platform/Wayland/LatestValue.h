#pragma once

#include <mutex>
#include <optional>
#include <utility>

// The latest of a value one part of a back-end reports and others read, from any thread (the key
// source's choice, the application in front). Shared by the back-end with the parts it makes.
template <typename T>
class LatestValue {
public:
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    std::optional<T> get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    std::optional<T> m_value;
};
