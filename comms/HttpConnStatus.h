#pragma once

#include <cstdint>

// Status codes a transfer reports through CHttpConnStatus::OnStatus.
enum EHttpStatus : int
{
    EHTTPS_REDIRECTING = 3,    // the server redirected the request; it continues elsewhere
    EHTTPS_BEGIN_DOWNLOAD = 4, // the response headers arrived
    EHTTPS_DOWNLOADING = 5,    // body bytes arrived
    EHTTPS_COMPLETED = 100,    // the transfer succeeded
    EHTTPS_FAILED = 101,       // the transfer failed
};

// Receiver of one HTTP transfer's notifications. Every call arrives on the thread that started
// the transfer, in this order: OnStart (inside Send), then any OnStatus/OnProgress pairs, then
// OnStatus(100 or 101) and OnComplete.
class CHttpConnStatus
{
public:
    virtual ~CHttpConnStatus() = default;

    virtual void OnStatus(int nCode) = 0;
    // Bytes received so far and the total announced by the server (0 when unknown).
    virtual void OnProgress(std::uint32_t nProgress, std::uint32_t nMaximum) = 0;
    virtual void OnComplete(bool bSuccess) = 0;
    virtual void OnStart() = 0;
};
