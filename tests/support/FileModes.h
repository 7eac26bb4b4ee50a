#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

// The permission bits of `path` itself (a link is not followed); 0 when it does not exist.
inline mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The process's file-creation mask, set for one scope.
class ScopedMask {
public:
    explicit ScopedMask(mode_t mask) : m_saved(::umask(mask)) {}
    ~ScopedMask() { ::umask(m_saved); }
    ScopedMask(const ScopedMask&) = delete;
    ScopedMask& operator=(const ScopedMask&) = delete;

private:
    mode_t m_saved;
};
