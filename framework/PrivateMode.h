#pragma once

#include <string>

// Takes group's and others' permissions away from a folder or a regular file that belongs to
// the user the program runs as (a folder then is at most 0700, a file at most 0600 unless it
// was executable). A symbolic link is never followed: it is left alone, as are another user's
// entries and anything that is neither folder nor regular file. The entry is opened without
// following links and checked on the open descriptor, so it cannot be swapped in between.
// True when the entry is the user's own and private now.
bool MakePrivate(const std::string& strPath);
// The same for the entry strName of the open folder nFolder (a descriptor as for openat).
bool MakePrivateAt(int nFolder, const std::string& strName);
