#include "app/KiteManagerMessageThread.h"

#include "app/KiteManagerView.h"
#include "messaging/MessageCodes.h"

void CKiteManagerMessageThread::Dispatch(std::unique_ptr<CMessage> pMessage)
{
    // The stop's wake-up message is the thread's own business.
    if (pMessage->GetCode() == ECM_WAKEUP)
        return;
    m_view.HandOver(std::move(pMessage));
}
