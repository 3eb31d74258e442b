#include "app/KiteManagerMessageThread.h"

#include "app/KiteManagerView.h"
#include "crash/CrashGuard.h"
#include "crash/FaultTrigger.h"
#include "messaging/MessageCodes.h"

void CKiteManagerMessageThread::Run()
{
    dbg::CCrashGuard guard(m_pComCenter);
    if (!guard.Run([this] { CZEBMessageThread::Run(); }))
        Stop(); // the loop died: later posts are destroyed instead of piling up
}

void CKiteManagerMessageThread::Dispatch(std::unique_ptr<CMessage> pMessage)
{
    dbg::FaultPoint(dbg::EFAULT_WINDOW);
    // The stop's wake-up message is the thread's own business.
    if (pMessage->GetCode() == ECM_WAKEUP)
        return;
    m_view.HandOver(std::move(pMessage));
}
