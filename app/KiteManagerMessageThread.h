#pragma once

#include "messaging/ZEBMessageThread.h"

class CKiteManagerView;

// The main window's message thread: the queue the communication centre posts window messages
// to. It handles nothing itself; it hands every message to the view, which passes it on to
// the UI thread where the status model runs.
//
// Thread contract: Start and Stop are called on the UI thread (by CKiteManagerModel); Post from
// any thread. Only the worker calls Dispatch, and through it CKiteManagerView::HandOver. After
// Stop returns no further HandOver call is made; messages posted after it are destroyed.
class CKiteManagerMessageThread : public CZEBMessageThread
{
public:
    explicit CKiteManagerMessageThread(CKiteManagerView& view) : m_view(view) {}
    ~CKiteManagerMessageThread() override { Stop(); }

protected:
    void Dispatch(std::unique_ptr<CMessage> pMessage) override;

private:
    CKiteManagerView& m_view;
};
