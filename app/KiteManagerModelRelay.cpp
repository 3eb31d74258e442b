/*
 * Relays the centre's web requests to the service and hands the replies back to the centre.
 * ProcessWebRequest turns a window message into a request, bounded by kMaxWaitingRequests.
 * QueueWebRequest appends it together with the transponder it was sent for. StartNextWebRequest
 * starts the front request whenever connection A is free. OnComplete frees the connection, passes
 * the reply and that transponder to the centre, and starts the next request.
 */
#include "app/KiteManagerModel.h"

#include "messaging/MessageCodes.h"

#include <string>

// The web requests the communication centre asks for, relayed one at a time over connection A,
// and the replies handed back to it.

void CKiteManagerModel::ProcessWebRequest(CMessage& message)
{
    SWebRequest request;
    std::string strPath;
    std::uint32_t nFor = 0;
    message.GetString(strPath)
        .GetString(request.strFieldName)
        .GetString(request.strFieldValue)
        .GetLong(nFor);
    request.strUrl = m_strWebServer + strPath;
    // With 64 requests waiting, the 65th and later ones are dropped and counted. The first drop
    // logs once. The next accepted request logs the count, e.g. "3 web requests were dropped", and
    // resets it.
    if (m_pendingRequests.size() >= kMaxWaitingRequests)
    {
        if (m_nDroppedRequests++ == 0)
            Log("Web requests wait for a slow service: further ones are dropped");
        return;
    }
    if (m_nDroppedRequests > 0)
    {
        Log(std::to_string(m_nDroppedRequests) + " web requests were dropped");
        m_nDroppedRequests = 0;
    }
    QueueWebRequest(std::move(request), nFor);
}

// --- Web requests ---------------------------------------------------------------------------

void CKiteManagerModel::QueueWebRequest(SWebRequest request, std::uint32_t nFor)
{
    m_pendingRequests.emplace_back(std::move(request), nFor);
    StartNextWebRequest();
}

void CKiteManagerModel::StartNextWebRequest()
{
    // A failed start leaves the connection free, so the loop goes on to the next request. Each
    // failure posts one no-internet message.
    while (!m_bConnectionBusy[EWEBCONN_A] && !m_pendingRequests.empty())
    {
        const SWebRequest request = std::move(m_pendingRequests.front().first);
        m_nRequestFor = m_pendingRequests.front().second;
        m_pendingRequests.pop_front();
        // A request that cannot be started fails as a transfer would; the centre repeats what
        // it needs.
        m_bConnectionBusy[EWEBCONN_A] = m_web.Start(EWEBCONN_A, request, *this);
        if (!m_bConnectionBusy[EWEBCONN_A])
            PostToSelf(EWM_NO_INTERNET);
    }
}

void CKiteManagerModel::OnComplete(int nConnection, bool bSuccess, std::string strReply)
{
    if (nConnection == EWEBCONN_A || nConnection == EWEBCONN_B)
        m_bConnectionBusy[nConnection] = false;
    if (!bSuccess)
        PostToSelf(EWM_NO_INTERNET);
    else if (!strReply.empty())
    {
        auto pMessage = std::make_unique<CMessage>(ECM_WEB_REPLY);
        // Replies on connection B carry transponder 0. A successful but empty reply is not passed
        // on.
        pMessage->PutString(strReply).PutLong(nConnection == EWEBCONN_A ? m_nRequestFor : 0);
        PostToCenter(std::move(pMessage));
    }
    if (nConnection == EWEBCONN_A)
        StartNextWebRequest();
}
