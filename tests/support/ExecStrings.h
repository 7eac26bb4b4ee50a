#pragma once

#include <QByteArray>
#include <QStringList>

#include <vector>

// A null-terminated array of C strings for execv/execve, made before a fork (after it, only
// async-signal-safe calls are allowed) and kept alive together with the bytes it points into.
class ExecStrings {
public:
    explicit ExecStrings(const QStringList& strings) {
        m_bytes.reserve(std::size_t(strings.size()));
        for (const QString& string : strings) m_bytes.push_back(string.toLocal8Bit());
        m_pointers.reserve(m_bytes.size() + 1);
        for (QByteArray& bytes : m_bytes) m_pointers.push_back(bytes.data());
        m_pointers.push_back(nullptr);
    }
    ExecStrings(const ExecStrings&) = delete;
    ExecStrings& operator=(const ExecStrings&) = delete;

    char* const* data() const { return m_pointers.data(); }

private:
    std::vector<QByteArray> m_bytes;
    std::vector<char*> m_pointers;
};
