// Hands arbitrary web service reply bodies to the communication centre's reply handler, in the
// states it meets them in, and checks that every window message it sends reads back whole.
//
// The first byte picks the state (bit 0: a cradle reported, bit 1: a transponder docked,
// bit 2: the reply arrives twice); the rest is the reply body as the transport delivers it.
#include "comms/ComCenter.h"
#include "cradle/D2XXLibrary.h"
#include "framework/TempFolder.h"
#include "messaging/Message.h"
#include "messaging/MessageCodes.h"
#include "messaging/ZEBMessageQueue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace
{

// No cradles attached: the centre's cradle side stays closed.
class CNoDevices : public CD2XXLibrary
{
public:
    FT_STATUS CreateDeviceInfoList(std::uint32_t& nCount) override
    {
        nCount = 0;
        return FT_OK;
    }
    FT_STATUS GetDeviceInfoDetail(std::uint32_t, CD2XXDeviceInfo&) override
    {
        return FT_DEVICE_NOT_FOUND;
    }
    FT_STATUS Open(std::uint32_t, std::unique_ptr<CD2XXDevice>&) override
    {
        return FT_DEVICE_NOT_FOUND;
    }
};

// A fixed clock, so that every input runs the same way.
class CFixedClock : public CComClock
{
public:
    std::int64_t GetLocalMicroseconds() override { return 1800000000LL * 1000000; }
    std::uint32_t GetTickCount() override { return 5000; }
};

// The centre with its worker never started: the fuzzer dispatches on its own thread, and the
// commands for the cradle thread are dropped.
class CFuzzCenter : public CComCenter
{
public:
    using CComCenter::CComCenter;
    using CComCenter::Dispatch;

protected:
    void PostToCradle(std::unique_ptr<CMessage>) override {}
};

void Send(CFuzzCenter& centre, std::unique_ptr<CMessage> pMessage)
{
    pMessage->Rewind();
    centre.Dispatch(std::move(pMessage));
}

// Every window message must hold exactly what its code promises.
void CheckWindowMessages(CZEBMessageQueue& window)
{
    while (std::unique_ptr<CMessage> pMessage = window.Get(false))
    {
        pMessage->Rewind();
        std::string strText;
        std::uint32_t nLong = 0;
        std::int64_t nInt64 = 0;
        switch (pMessage->GetCode())
        {
        case EWM_SUBSCRIPTION_INFO:
            for (int n = 0; n < 10; ++n)
                pMessage->GetString(strText);
            break;
        case EWM_HTTP_REQUEST:
            pMessage->GetString(strText).GetString(strText).GetString(strText);
            break;
        case EWM_SERVICE_STATE:
        case EWM_CRADLE_CLOCK:
            pMessage->GetLong(nLong);
            break;
        case EWM_CRADLE_TIME_DIFF:
            pMessage->GetInt64(nInt64);
            if (nInt64 < 0)
                std::abort();
            break;
        default:
            continue;
        }
        if (pMessage->HasOverrun() || pMessage->GetPosition() != pMessage->GetLength())
            std::abort();
    }
}

void Exercise(CFuzzCenter& centre, CZEBMessageQueue& window, std::uint8_t nState,
              const std::string& strBody)
{
    if (nState & 1)
    {
        auto pStatus = std::make_unique<CMessage>(ECM_CRADLE_STATUS);
        pStatus->PutLong(std::uint32_t{1800000000}).PutByte(7).PutLong(std::uint32_t{12345});
        Send(centre, std::move(pStatus));
    }
    if (nState & 2)
    {
        auto pStatus = std::make_unique<CMessage>(ECM_TRANSPONDER_STATUS);
        pStatus->PutLong(std::uint32_t{1234567})
            .PutLong(std::uint32_t{1900000000})
            .PutByte(5)
            .PutWord(480)
            .PutWord(9)
            .PutByte(12);
        Send(centre, std::move(pStatus));
    }
    for (int n = (nState & 4) ? 2 : 1; n > 0; --n)
    {
        auto pReply = std::make_unique<CMessage>(ECM_WEB_REPLY);
        pReply->PutString(strBody);
        Send(centre, std::move(pReply));
        CheckWindowMessages(window);
    }
}

// A data folder of this process for the daily log, emptied after every input, removed at exit.
const std::string& DataFolder()
{
    static const CTempFolder s_folder;
    if (s_folder.Path().empty())
        std::abort();
    return s_folder.Path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    if (nSize < 1)
        return 0;
    const std::uint8_t nState = pData[0];
    const std::string strBody(reinterpret_cast<const char*>(pData + 1), nSize - 1);

    CZEBMessageQueue window;
    SComCenterSetup setup;
    setup.pLibrary = std::make_unique<CNoDevices>();
    setup.pClock = std::make_unique<CFixedClock>();
    setup.strDataFolder = DataFolder();
    {
        CFuzzCenter centre(window, std::move(setup));
        Exercise(centre, window, nState, strBody);
    }
    std::error_code error;
    std::filesystem::remove_all(DataFolder() + "Log", error);
    return 0;
}
