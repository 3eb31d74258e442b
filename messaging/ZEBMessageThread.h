#pragma once

#include "messaging/KiteThread.h"
#include "messaging/ZEBMessageQueue.h"

#include <atomic>
#include <memory>
#include <thread>

// A message queue with one worker thread that hands each message to `Dispatch`.
//
// Thread contract: `Start` and `Stop` are called by the controlling thread; the worker may
// call `Stop` on itself (its crash path), which only marks it stopped: it never touches the
// thread object, which `Start` may still be storing. `Post` by any thread. Only the worker calls
// `Run`, `Dispatch`, `OnThreadStart` and `OnThreadExit`. m_bRunning is written by the controller
// and read by the worker between messages. `Stop` is synchronous: it returns after the worker has
// left `Run` and run `OnThreadExit`. Messages posted while the thread is not running are destroyed
// at once; messages still queued at a stop stay queued for a later `Start`.
class CZEBMessageThread : public CZEBMessageQueue
{
public:
    // pszName names the worker (at most 15 characters; a literal: it is kept, not copied).
    explicit CZEBMessageThread(const char* pszName = "kite-messages") : m_pszName(pszName) {}
    // Derived classes must call Stop in their own destructor: by the time this one runs,
    // their Dispatch is gone.
    ~CZEBMessageThread() override;

    // Queues the message while running; destroys it otherwise.
    void Post(std::unique_ptr<CMessage> pMessage) override;

    // Starts the worker. False (and not running) when no thread could be made.
    bool Start();
    // Stops the worker and waits for it. Returns at once when not running.
    void Stop();
    bool IsRunning() const { return m_bRunning.load(); }

protected:
    virtual void OnThreadStart() {}
    virtual void OnThreadExit() {}
    // The default loop: wait for a message, dispatch it while running, until stopped.
    virtual void Run();
    // Handles one message and owns it (destroys it, or keeps it).
    virtual void Dispatch(std::unique_ptr<CMessage> pMessage) = 0;

private:
    void ThreadMain();

    std::atomic<bool> m_bRunning{false};
    std::atomic<std::thread::id> m_workerId; //!< set by the worker itself while it runs
    const char* m_pszName;
    CKiteThread m_thread; //!< the controlling thread's only
};
