// The main window's model fed the communication centre's window messages with arbitrary
// service strings and transponder fields, web transfers that end with arbitrary replies, timer
// ticks and the user's commands, in any order, through its real message thread and the built-in
// English catalogue.
//
// Whatever it is fed, every text the window shows (texts, tooltips, title, list items) is
// expanded: a '%' may only come from a string the model was given, never from a format the
// model showed without its arguments.
#include "app/CatalogueLanguageAccess.h"
#include "app/FakeKiteManagerView.h"
#include "app/KiteManagerModel.h"
#include "app/WebRequester.h"
#include "framework/TempFolder.h"
#include "localisation/DefaultLabels.h"
#include "localisation/Languages.h"
#include "messaging/MessageCodes.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace
{
void Check(bool bHolds)
{
    if (!bHolds)
        std::abort();
}

// Marks the end of what the message thread handed over for one step.
constexpr std::uint16_t kSentinel = 0xFFFE;

// Every text the window shows: control texts and list items, tooltips and the title.
std::vector<std::string> ShownTexts(const CFakeView& view)
{
    std::vector<std::string> texts{view.m_strTitle};
    for (const auto& [nControl, control] : view.m_controls)
    {
        texts.push_back(control.strText);
        texts.insert(texts.end(), control.items.begin(), control.items.end());
    }
    for (const auto& [eTooltip, tooltip] : view.m_tooltips)
        texts.push_back(tooltip.strText);
    return texts;
}

// Transfers start and wait until the input ends them.
class CFuzzWeb : public CWebRequester
{
public:
    bool Start(int nConnection, const SWebRequest&, CWebRequestReceiver&) override
    {
        if (!m_bAccept)
            return false;
        m_running.push_back(nConnection);
        return true;
    }
    std::deque<int> m_running;
    bool m_bAccept = true;
};

// The built-in English catalogue, loaded once from a folder without language files.
CLanguages& Catalogue()
{
    static const CTempFolder s_noLanguages;
    static CLanguages s_catalogue;
    static const bool s_bLoaded =
        (s_catalogue.Load(kDefaultLabels, kDefaultLabelCount, s_noLanguages.Path()), true);
    (void)s_bLoaded;
    return s_catalogue;
}

const CTempFolder& DataFolder()
{
    static const CTempFolder s_folder;
    Check(!s_folder.Path().empty());
    return s_folder;
}

// Service strings are kept short, so that no formatted text is cut in the middle of one.
std::string ConsumeServiceString(FuzzedDataProvider& input, std::vector<std::string>& given)
{
    std::string str = input.ConsumeRandomLengthString(40);
    given.push_back(str);
    return str;
}

std::unique_ptr<CMessage> ConsumeWindowMessage(FuzzedDataProvider& input,
                                               std::vector<std::string>& given)
{
    static constexpr std::uint16_t kCodes[] = {
        EWM_NO_INTERNET,    EWM_VERSION_CURRENT,  EWM_CRADLE_NOT_CONNECTED, EWM_CRADLE_CLOCK,
        EWM_HTTP_REQUEST,   EWM_CRADLE_INFO,      EWM_TRANSPONDER_INFO,     EWM_CRADLES_FOUND,
        EWM_NO_TRANSPONDER, EWM_SEARCHING_CRADLE, EWM_SUBSCRIPTION_INFO,    EWM_ACTIVATION_RETRY,
        EWM_WEB_ACTIVITY,   EWM_CRADLE_TIME_DIFF, EWM_SERVICE_STATE,        EWM_ACTIVATION_FAILED,
        EWM_UNKNOWN_ERROR,  EWM_NEWER_VERSION};
    const std::uint16_t nCode = input.PickValueInArray(kCodes);
    auto pMessage = std::make_unique<CMessage>(nCode);
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0)
    {
        // A payload that is not what the code promises: short, long or garbled.
        const std::string strRaw = input.ConsumeRandomLengthString(64);
        pMessage->PutBytes(strRaw.data(), static_cast<std::uint32_t>(strRaw.size()));
        return pMessage;
    }
    switch (nCode)
    {
    case EWM_CRADLE_CLOCK:
    case EWM_SERVICE_STATE:
        pMessage->PutLong(input.ConsumeIntegral<std::uint32_t>());
        break;
    case EWM_CRADLES_FOUND:
        pMessage->PutLong(input.ConsumeIntegralInRange<std::uint32_t>(0, 40));
        break;
    case EWM_HTTP_REQUEST:
        for (int n = 0; n < 3; ++n)
            pMessage->PutString(ConsumeServiceString(input, given));
        break;
    case EWM_CRADLE_INFO:
        pMessage->PutByte(input.ConsumeIntegral<std::uint8_t>())
            .PutLong(input.ConsumeIntegral<std::uint32_t>());
        break;
    case EWM_TRANSPONDER_INFO:
        pMessage->PutLong(input.ConsumeIntegralInRange<std::uint32_t>(0, 3))
            .PutLong(input.ConsumeIntegral<std::uint32_t>())
            .PutByte(input.ConsumeIntegral<std::uint8_t>())
            .PutWord(input.ConsumeIntegral<std::uint16_t>())
            .PutWord(input.ConsumeIntegral<std::uint16_t>())
            .PutByte(input.ConsumeIntegral<std::uint8_t>());
        break;
    case EWM_SUBSCRIPTION_INFO:
        for (int n = 0; n < 10; ++n)
            pMessage->PutString(ConsumeServiceString(input, given));
        break;
    case EWM_CRADLE_TIME_DIFF:
        pMessage->PutInt64(input.ConsumeIntegral<std::int64_t>());
        break;
    case EWM_NEWER_VERSION:
        pMessage->PutString(ConsumeServiceString(input, given));
        break;
    default:
        break;
    }
    return pMessage;
}

// Every '%' shown comes from a given string, or from the part of one before a NUL (where a
// C string ends when the text is put together).
void CheckExpanded(const CFakeView& view, std::vector<std::string> given)
{
    for (std::size_t n = given.size(); n-- > 0;)
        if (const std::size_t nNul = given[n].find('\0'); nNul != std::string::npos)
            given.push_back(given[n].substr(0, nNul));
    std::sort(given.begin(), given.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (std::string strText : ShownTexts(view))
    {
        for (const std::string& strGiven : given)
        {
            if (strGiven.empty() || strGiven.find('%') == std::string::npos)
                continue;
            for (std::size_t n; (n = strText.find(strGiven)) != std::string::npos;)
                strText.erase(n, strGiven.size());
        }
        Check(strText.find('%') == std::string::npos);
    }
}

class CRun
{
public:
    explicit CRun(bool bProgrammer)
        : m_access(Catalogue()), m_view(m_access),
          m_model(m_view, m_access, m_web,
                  SKiteManagerSetup{SettingsPath(bProgrammer), DataFolder().Path() + "help.htm",
                                    "https://kiteweb.invalid", "https://www.kite.invalid"})
    {
        m_view.m_nLocalMicroseconds = 1800000000LL * 1000000;
        m_view.m_bFormAnswersOk = false; // the owner form is cancelled
        m_model.SetComCenter(&m_centre);
    }
    ~CRun() { m_model.Shutdown(); }

    bool Start()
    {
        if (!m_model.Initialise(9))
            return false;
        Settle();
        return true;
    }

    void Step(FuzzedDataProvider& input)
    {
        switch (input.ConsumeIntegralInRange<int>(0, 15))
        {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
            // As the centre sends them: through the message thread.
            m_model.GetMessageQueue().Post(ConsumeWindowMessage(input, m_given));
            break;
        case 6:
            m_view.m_nTick += input.ConsumeIntegral<std::uint16_t>();
            m_view.m_nLocalMicroseconds += input.ConsumeIntegralInRange<std::int64_t>(0, 3000000);
            m_model.OnTimer();
            break;
        case 7:
            m_model.OnGaugeTimer();
            break;
        case 8:
            m_model.OnBnClickedActivate();
            break;
        case 9:
            m_model.OnBnClickedOwnerForm();
            break;
        case 10:
            m_model.OnSelChangeCradle(input.ConsumeIntegralInRange<int>(-1, 4));
            break;
        case 11:
            m_model.OnPowerEvent(input.ConsumeBool() ? 4 : 7, 0);
            break;
        case 12:
            if (!m_web.m_running.empty())
            {
                const int nConnection = m_web.m_running.front();
                m_web.m_running.pop_front();
                const bool bSuccess = input.ConsumeBool();
                m_model.OnComplete(nConnection, bSuccess,
                                   bSuccess ? input.ConsumeRandomLengthString(200) : std::string());
            }
            break;
        case 13:
            m_view.RunLater();
            break;
        case 14:
            m_web.m_bAccept = !m_web.m_bAccept;
            break;
        default:
            m_model.OnBnClickedSetCradleTimeButton();
            break;
        }
        Settle();
        CheckExpanded(m_view, m_given);
    }

    bool Ended() const { return m_view.m_nEndDialogs > 0; }

private:
    static std::string SettingsPath(bool bProgrammer)
    {
        return DataFolder().Write(bProgrammer ? "programmer.xml" : "settings.xml",
                                  bProgrammer ? "<settings program=\"yes\"/>" : "<settings/>");
    }

    // Everything the model posted to itself reaches it before the next step.
    void Settle()
    {
        for (int nRound = 0; nRound < 8; ++nRound)
        {
            m_model.GetMessageQueue().Post(std::make_unique<CMessage>(kSentinel));
            std::deque<std::unique_ptr<CMessage>> messages;
            Check(m_view.TakeHandedOverUntil(kSentinel, messages)); // else the thread stopped
            messages.pop_back();                                    // the sentinel
            if (messages.empty())
                break;
            for (auto& pMessage : messages)
                m_model.Dispatch(std::move(pMessage));
        }
        while (m_centre.Get(false))
        {
        }
    }

    CCatalogueLanguageAccess m_access;
    CFakeView m_view;
    CFuzzWeb m_web;
    CZEBMessageQueue m_centre;
    CKiteManagerModel m_model;
    std::vector<std::string> m_given;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize)
{
    FuzzedDataProvider input(pData, nSize);
    CRun run(input.ConsumeBool());
    Check(run.Start());
    for (int nSteps = 0; nSteps < 64 && input.remaining_bytes() > 0 && !run.Ended(); ++nSteps)
        run.Step(input);
    return 0;
}
