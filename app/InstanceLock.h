#pragma once

#include <string>

// A named lock held by this process: an exclusive flock() on "<folder><name>.lock". The
// kernel drops the lock when the process ends in any way, so a crashed copy never blocks the
// next start. Stands for the named single-instance semaphore and the program mutex.
//
// Thread contract: created, queried and destroyed on one thread.
class CInstanceLock
{
public:
    // Tries to take the lock without waiting. strFolder ends with '/'.
    CInstanceLock(const std::string& strFolder, const std::string& strName);
    ~CInstanceLock();

    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // True when this process holds the lock.
    bool IsHeld() const { return m_bHeld; }
    // True when another process holds it (the object already existed).
    bool IsHeldElsewhere() const { return m_bHeldElsewhere; }
    const std::string& GetPath() const { return m_strPath; }

private:
    std::string m_strPath;
    int m_nFile = -1;
    bool m_bHeld = false;
    bool m_bHeldElsewhere = false;
};
