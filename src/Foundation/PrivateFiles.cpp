#include "Foundation/PrivateFiles.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

std::atomic<int> g_userMask{-1};

void tightenEntry(const QByteArray& path, int depth) {
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || S_ISLNK(info.st_mode) || info.st_uid != ::geteuid()) return;
    // The folder first: once it is closed nothing inside can be reached while the rest is done.
    if ((info.st_mode & kOthers) != 0) ::chmod(path.constData(), info.st_mode & 07777 & ~kOthers);
    // Our folders are a few levels deep; a deeper tree is not ours to walk.
    if (!S_ISDIR(info.st_mode) || depth > 8) return;
    DIR* folder = ::opendir(path.constData());
    if (!folder) return;
    while (const dirent* entry = ::readdir(folder)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..") continue;
        tightenEntry(path + '/' + name, depth + 1);
    }
    ::closedir(folder);
}

}  // namespace

namespace PrivateFiles {

mode_t restrictToOwner() {
    const mode_t previous = ::umask(S_IRWXG | S_IRWXO);
    int expected = -1;
    g_userMask.compare_exchange_strong(expected, int(previous));
    return previous;
}

mode_t userMask() {
    const int saved = g_userMask.load();
    if (saved >= 0) return mode_t(saved);
    // umask() can only be read by changing it, which would race with other threads: the kernel
    // reports it here.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (!line.startsWith("Umask:")) continue;
            bool ok = false;
            const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
            if (ok) return mode_t(mask);
        }
    }
    return S_IWGRP | S_IWOTH;  // the usual 022
}

void tighten(const QString& folder) {
    if (folder.isEmpty()) return;
    tightenEntry(QFile::encodeName(QDir::cleanPath(folder)), 0);
}

bool makeFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(QDir::cleanPath(QDir(path).absolutePath()));
    // Each missing folder from the top down, so that every one is created 0700.
    QByteArray part;
    struct stat info {};
    for (const QByteArray& name : native.split('/')) {
        if (name.isEmpty()) continue;
        part += '/' + name;
        if (::stat(part.constData(), &info) == 0) continue;
        if (::mkdir(part.constData(), S_IRWXU) != 0 && errno != EEXIST) return false;
    }
    return ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace PrivateFiles
