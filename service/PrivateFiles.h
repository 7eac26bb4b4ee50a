#pragma once

#include <QString>

#include <stdexcept>

// The service's data folder and the files in it: the database, its journals and the token
// secret. Nothing there is reached through a symbolic link, and nothing another user owns or may
// change is used: another account that could plant a link or a file there could point the
// service's mode changes at a file of its choice, or hand it a signing secret it knows.
namespace PrivateFiles {

// The data folder or a file in it is not safe to use. main() ends with kExitCode and the message.
class UnsafeData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// sysexits' EX_CONFIG: the service cannot run on what it was given.
inline constexpr int kExitCode = 78;

// Creates the folder (and any missing folder above it) mode 0700 when it is absent; refuses one
// that is not a folder, is owned by another user, or that its group or others may write to.
void checkDataFolder(const QString& path);

// What to do with a file whose group or others have access.
enum class Access {
    tighten,  // make it 0600 (a database from a run that made it 0644)
    refuse,   // a secret others could have read is no secret
};

// Opens `path` without following a symbolic link (creating it with mode 0600 when `create` and it
// is absent) and checks, on the descriptor, that it is a regular file of this user's with mode
// 0600. The descriptor, or -1 when the file is absent and not created. Throws UnsafeData for a
// link, a file of another user, anything that is not a regular file, or (Access::refuse) a file
// others may read or write; std::runtime_error when it cannot be opened.
int openPrivate(const QString& path, int flags, bool create, Access access = Access::tighten);

}  // namespace PrivateFiles
