#include "PrivateFiles.h"

#include "Foundation/PrivateFiles.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace PrivateFiles {

namespace {

std::string quoted(const QString& path) { return '"' + QFile::encodeName(path).toStdString() + '"'; }

}  // namespace

void checkDataFolder(const QString& path) {
    const QByteArray native = QFile::encodeName(QFileInfo(path).absoluteFilePath());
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
