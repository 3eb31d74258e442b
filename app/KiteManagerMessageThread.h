#pragma once

#include "messaging/ZEBMessageThread.h"

class CKiteManagerView;

// The main window's message thread: the queue the communication centre posts window messages
// to. It handles nothing itself; it hands every message to the view, which passes it on to
// the UI thread where the status model runs.
//
// Thread contract: SetComCenter, Start and Stop are called on the UI thread (by
// CKiteManagerModel; the centre is set before the first Start, and the worker reads it only
// when it starts); Post from any thread. Only the worker calls Run and Dispatch, and through
// Dispatch CKiteManagerView::HandOver. The loop runs inside a crash guard: a fault ends the loop
// with a report to the centre, and messages posted afterwards are destroyed. After Stop returns
// no further HandOver call is made; messages posted after it are destroyed.
class CKiteManagerMessageThread : public CZEBMessageThread
{
public:
    explicit CKiteManagerMessageThread(CKiteManagerView& view)
        : CZEBMessageThread("kite-window"), m_view(view)
    {
    }
    ~CKiteManagerMessageThread() override { Stop(); }

    // The queue that receives a crash report of this thread.
    void SetComCenter(CZEBMessageQueue* pComCenter) { m_pComCenter = pComCenter; }

protected:
    void Run() override;
    void Dispatch(std::unique_ptr<CMessage> pMessage) override;

private:
    CKiteManagerView& m_view;
    CZEBMessageQueue* m_pComCenter = nullptr;
};
