/*
 * Wraps the text in an ECM_LOG message and posts it to the given queue, which does the logging.
 */
#include "cradle/CradleLog.h"

#include "messaging/Message.h"
#include "messaging/MessageCodes.h"
#include "messaging/ZEBMessageQueue.h"

#include <memory>

void CCradleLog::Post(CZEBMessageQueue& centre, std::string_view strText)
{
    auto pMessage = std::make_unique<CMessage>(ECM_LOG);
    pMessage->PutString(strText);
    centre.Post(std::move(pMessage));
}
