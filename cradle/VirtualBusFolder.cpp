/*
 * Finds the folder that holds the virtual bus sockets and vets it with lstat, so a symbolic link
 * is never followed. The folder must be a directory owned by the effective user with exactly mode
 * 0700, and each entry must be a socket of that user.
 */
#include "cradle/VirtualBusFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::string CVirtualBusFolder::DefaultPath()
{
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path is taken. A relative or empty value falls back to a folder under /tmp
    // named after the effective uid.
    if (pszRuntime && pszRuntime[0] == '/')
        return std::string(pszRuntime) + "/kite-cradles";
    return "/tmp/kite-cradles-" + std::to_string(geteuid());
}

bool CVirtualBusFolder::Check(const std::string& strPath, std::string& strProblem)
{
    strProblem.clear();
    struct stat info
    {
    };
    if (lstat(strPath.c_str(), &info) != 0)
    {
        // A missing folder leaves strProblem empty, so callers can tell an absent folder from an
        // unsafe one.
        if (errno != ENOENT)
            strProblem = strPath + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode))
        strProblem = strPath + " is not a directory";
    else if (info.st_uid != geteuid())
        strProblem = strPath + " is owned by another user";
    else if ((info.st_mode & 07777) != 0700)
        strProblem = strPath + " does not have mode 0700";
    return strProblem.empty();
}

bool CVirtualBusFolder::Create(const std::string& strPath, std::string& strProblem)
{
    if (mkdir(strPath.c_str(), 0700) != 0 && errno != EEXIST)
    {
        strProblem = strPath + ": " + std::strerror(errno);
        return false;
    }
    // An existing folder (EEXIST) is checked like a new one. A folder that is gone again gets its
    // own message rather than an empty one.
    if (!Check(strPath, strProblem) && strProblem.empty())
        strProblem = strPath + " could not be created";
    return strProblem.empty();
}

bool CVirtualBusFolder::IsOwnSocket(const std::string& strPath)
{
    struct stat info
    {
    };
    return lstat(strPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == geteuid();
}
