#include "Foundation/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

std::atomic<int> g_userMask{-1};

std::string quoted(const QString& path) { return '"' + QFile::encodeName(path).toStdString() + '"'; }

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

FolderIdentity checkDataFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
    // Whoever may write the folder's parent may put another folder in its place, between two
    // starts or while one runs: the service would start on it, without the user's accounts.
    const QString parent = QFileInfo(QFileInfo(path).absoluteFilePath()).path();
    struct stat above {};
    if (::stat(QFile::encodeName(parent).constData(), &above) == 0) {
        const bool othersMayRename = (above.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (above.st_mode & S_ISVTX) == 0;
        if ((above.st_uid != ::geteuid() && above.st_uid != 0) || othersMayRename)
            throw UnsafeData("the data folder's parent " + quoted(parent) +
                             " may be written by other users, who could put another folder in its place; use a "
                             "data folder in a folder of your own");
    }
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        if (errno != ENOENT) throw std::runtime_error("cannot read the data folder " + quoted(path));
        if (!makeFolder(path)) throw std::runtime_error("cannot create the data folder " + quoted(path));
        if (::stat(native.constData(), &info) != 0)
            throw std::runtime_error("cannot read the data folder " + quoted(path));
    }
    if (!S_ISDIR(info.st_mode)) throw UnsafeData("the data folder " + quoted(path) + " is not a folder");
    if (info.st_uid != ::geteuid())
        throw UnsafeData("the data folder " + quoted(path) + " belongs to another user; use a folder of your own");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        throw UnsafeData("the data folder " + quoted(path) +
                         " may be written by other users; make it yours alone (chmod 700) or use another");
    return {info.st_dev, info.st_ino};
}

void checkStillSameFolder(const QString& path, FolderIdentity checked, const QStringList& names) {
    const std::string changed = "the data folder " + quoted(path) + " changed while the service opened its files";
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const int folder = ::open(QFile::encodeName(absolute).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) throw UnsafeData(changed);
    const auto same = [](const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    };
    struct stat held {};
    bool ok = ::fstat(folder, &held) == 0 && held.st_dev == checked.device && held.st_ino == checked.inode;
    for (const QString& name : names) {
        if (!ok) break;
        struct stat inside {
        }, byName{};
        const QByteArray native = QFile::encodeName(name);
        ok = ::fstatat(folder, native.constData(), &inside, AT_SYMLINK_NOFOLLOW) == 0 &&
             ::lstat(QFile::encodeName(absolute + QLatin1Char('/') + name).constData(), &byName) == 0 &&
             same(inside, byName);
    }
    ::close(folder);
    if (!ok) throw UnsafeData(changed);
}

int openPrivate(const QString& path, int flags, bool create, Access access) {
    const QByteArray native = QFile::encodeName(path);
    flags |= O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    if (create) flags |= O_CREAT;
    const int fd = ::open(native.constData(), flags, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        if (errno == ENOENT && !create) return -1;
        if (errno == ELOOP) throw UnsafeData(quoted(path) + " is a symbolic link; the service uses no links there");
        throw std::runtime_error("cannot open " + quoted(path));
    }
    struct stat info {};
    const auto refuse = [fd](const std::string& why) {
        ::close(fd);
        throw UnsafeData(why);
    };
    if (::fstat(fd, &info) != 0) refuse("cannot read " + quoted(path));
    if (!S_ISREG(info.st_mode)) refuse(quoted(path) + " is not a regular file");
    if (info.st_uid != ::geteuid()) refuse(quoted(path) + " belongs to another user");
    // A second name elsewhere (a hard link planted in the folder) would carry a mode change or
    // what is written here to a file the service never chose.
    if (info.st_nlink != 1) refuse(quoted(path) + " has other names (hard links); the service uses no links there");
    if ((info.st_mode & 0777) != (S_IRUSR | S_IWUSR)) {
        if (access == Access::refuse)
            refuse(quoted(path) + " must have mode 0600 (readable and writable by you alone)");
        if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) refuse("cannot make " + quoted(path) + " private");
    }
    // Back to blocking reads and writes now that it is known to be a regular file.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace PrivateFiles
