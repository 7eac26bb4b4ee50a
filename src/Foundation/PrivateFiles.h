#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

#include <sys/types.h>

// What the program keeps (dictations, settings, logs, tokens, recordings) is its user's alone:
// folders 0700, files 0600.
namespace PrivateFiles {
// Sets the process's file-creation mask to 077, so that every folder and file it makes from now
// on (SQLite's journal and shared-memory files, atomic replacements, libraries' own files) is
// created closed to other accounts, with no moment in which one could open it. Call first thing in
// main(), before any thread starts: the mask belongs to the whole process. Returns the mask the
// process had, which is what programs it starts for the user (a browser) get back.
mode_t restrictToOwner();
// The mask the process had before restrictToOwner() (the current one when it was not called).
mode_t userMask();

// Takes the group's and others' permissions off `folder` and everything under it that this user
// owns (what an earlier version left open). Symbolic links are not followed. A missing folder is
// left missing.
void tighten(const QString& folder);

// Creates `path` with every missing folder on the way, each 0700 whatever the mask. True when
// the folder exists afterwards.
bool makeFolder(const QString& path);

// A data folder whose files must be trusted (the service's: the database, its journals and the
// token secret). Nothing there is reached through a symbolic link, and nothing another user owns or
// may change is used: another account that could plant a link or a file there could point mode
// changes at a file of its choice, or hand over a signing secret it knows.

// The data folder or a file in it is not safe to use.
class UnsafeData : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a checked folder is on the disk.
struct FolderIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Creates the folder (and any missing folder above it) mode 0700 when it is absent; refuses one
// that is not a folder, is owned by another user, or that its group or others may write to, and
// one whose parent another user owns (root aside) or whose group or others may write to without
// the sticky bit: they could put another folder in its place.
FolderIdentity checkDataFolder(const QString& path);

// After the files were opened by their names under `path`: throws UnsafeData unless `path` is
// still the folder `checked`, and each of `names` reached through that folder is the file
// reached by its name. A folder swapped between the check and the opening would have had the
// files opened in a folder never checked.
void checkStillSameFolder(const QString& path, FolderIdentity checked, const QStringList& names);

// What to do with a file whose group or others have access.
enum class Access {
    tighten,  // make it 0600 (a database from a run that made it 0644)
    refuse,   // a secret others could have read is no secret
};

// Opens `path` without following a symbolic link (creating it with mode 0600 when `create` and it
// is absent) and checks, on the descriptor, that it is a regular file of this user's with mode
// 0600. The descriptor, or -1 when the file is absent and not created. Throws UnsafeData for a
// link (symbolic, or a file with more than one name), a file of another user, anything that is not a regular file, or
// (Access::refuse) a file others may read or write; std::runtime_error when it cannot be opened.
int openPrivate(const QString& path, int flags, bool create, Access access = Access::tighten);
}  // namespace PrivateFiles
