#include "messaging/ZEBMessageThread.h"

#include <thread>

CZEBMessageThread::~CZEBMessageThread()
{
    Stop();
}

void CZEBMessageThread::Post(std::unique_ptr<CMessage> pMessage)
{
    if (pMessage && m_bRunning.load())
        CZEBMessageQueue::Post(std::move(pMessage));
}

bool CZEBMessageThread::Start()
{
    if (m_bRunning.load())
        return true;
    m_thread.Join(); // a loop that ended by itself (after a crash report)
    m_bRunning.store(true);
    if (!m_thread.Start(m_pszName, CKiteThread::kMessageThreadStack, [this] { ThreadMain(); }))
    {
        m_bRunning.store(false);
        return false;
    }
    return true;
}

void CZEBMessageThread::Stop()
{
    if (m_workerId.load() == std::this_thread::get_id())
    {
        // Called from the worker itself: the loop ends after the current message; the
        // controller joins the thread at its next Start, Stop or destruction.
        m_bRunning.store(false);
        return;
    }
    if (m_bRunning.exchange(false))
        CZEBMessageQueue::Post(std::make_unique<CMessage>(0)); // wakes a waiting Get
    m_thread.Join();
}

void CZEBMessageThread::Run()
{
    while (m_bRunning.load())
    {
        std::unique_ptr<CMessage> pMessage = Get(true);
        if (m_bRunning.load())
            Dispatch(std::move(pMessage));
    }
}

void CZEBMessageThread::ThreadMain()
{
    m_workerId.store(std::this_thread::get_id());
    OnThreadStart();
    Run();
    OnThreadExit();
    m_workerId.store(std::thread::id());
}
