#include "app/InstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

CInstanceLock::CInstanceLock(const std::string& strFolder, const std::string& strName)
    : m_strPath(strFolder + strName + ".lock")
{
    m_nFile = ::open(m_strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_nFile < 0)
        return; // no lock file can be made: run unguarded rather than not at all
    int nResult;
    do
        nResult = ::flock(m_nFile, LOCK_EX | LOCK_NB);
    while (nResult != 0 && errno == EINTR);
    if (nResult == 0)
        m_bHeld = true;
    else if (errno == EWOULDBLOCK)
        m_bHeldElsewhere = true;
}

CInstanceLock::~CInstanceLock()
{
    if (m_nFile >= 0)
        ::close(m_nFile); // releases the lock; the file stays for the next start
}
