#include "framework/PrivateMode.h"

#include "framework/Package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool MakePrivate(const std::string& strPath)
{
    return MakePrivateAt(AT_FDCWD, WithoutSlash(strPath));
}

bool MakePrivateAt(int nFolder, const std::string& strName)
{
    // O_NOFOLLOW: a link fails to open; O_NONBLOCK: a FIFO opens without waiting for a writer
    // (and is then refused by its type).
    const int nEntry =
        openat(nFolder, strName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (nEntry < 0)
        return false;
    struct stat status
    {
    };
    bool bPrivate = fstat(nEntry, &status) == 0 && status.st_uid == geteuid() &&
                    (S_ISDIR(status.st_mode) || S_ISREG(status.st_mode));
    if (bPrivate && (status.st_mode & 077) != 0)
        bPrivate = fchmod(nEntry, status.st_mode & 07700) == 0;
    close(nEntry);
    return bPrivate;
}
