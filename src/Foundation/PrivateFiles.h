#pragma once

#include <QString>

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
}  // namespace PrivateFiles
