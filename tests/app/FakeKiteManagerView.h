/*
 * Supplies the doubles the model runs on: a view that records every control change, a language
 * catalogue with a fixed English table and a prefixed German one, and an HTTP transport that only
 * records. The view resolves keyed texts through the CLanguageAccess it is given, so with
 * CFakeLanguages they follow the fake's language once RefreshTexts runs. Messages from the model's
 * thread reach the test through a queue guarded by a mutex. Time, delayed tasks and web
 * completions move only when the test moves them. SetModel must come before any delivery of
 * handed-over messages.
 */
#pragma once

#include "app/KiteManagerModel.h"
#include "app/KiteManagerView.h"
#include "app/LanguageAccess.h"
#include "app/WebRequester.h"
#include "dialogs/RegistrationInfo.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// A window that records what the model asks of it: the current state of every control, plus
// counters of the repaint and refresh requests. Its services are driven by the test (the
// model's tests and its fuzz target): the tick count and clock are plain fields, delayed tasks
// wait until RunLater, and handed-over messages wait until DeliverHandedOver or
// TakeHandedOverUntil passes them on (as the UI thread would).
class CFakeView : public CKiteManagerView
{
public:
    // Everything the view was told about one control. m_controls creates an entry with these
    // defaults on first access, so an untouched control reads as visible, enabled, unstyled and
    // with no list selection.
    struct SControl
    {
        std::string strKey;  // label key kept by SetTextKey
        std::string strText; // text shown: catalogue text of the key, or ShowText's text
        int nStyle = 0;
        int nPicture = 0;
        bool bVisible = true;
        bool bEnabled = true;
        int nRepaints = 0;
        std::vector<std::string> items; // list controls
        int nSelected = -1;
    };
    struct STooltip
    {
        std::string strText;
        bool bEnabled = false;
    };

    explicit CFakeView(CLanguageAccess& languages) : m_languages(languages)
    {
        // The template's hidden controls.
        for (int nControl : {IDC_CRADLE_LIST, IDC_PROGRESS, IDC_SET_CRADLE_TIME})
            m_controls[nControl].bVisible = false;
        // Activate and the owner form also start disabled, as in the template.
        m_controls[IDC_ACTIVATE].bEnabled = false;
        m_controls[IDC_OWNER_FORM].bEnabled = false;
    }

    // Target of DeliverHandedOver, which dereferences it; it must be set before messages are
    // delivered.
    void SetModel(CKiteManagerModel* pModel) { m_pModel = pModel; }

    // --- CKiteManagerView ------------------------------------------------------------------
    void SetTextKey(int nControl, const std::string& strKey) override
    {
        m_controls[nControl].strKey = strKey;
        // The text is resolved now, in the current language. The key is kept so that RefreshTexts
        // can resolve it again after a language change.
        m_controls[nControl].strText = m_languages.GetLabel(strKey);
    }
    void ShowText(int nControl, const std::string& strText) override
    {
        // Clearing the key marks the text as literal, so RefreshTexts leaves it alone.
        m_controls[nControl].strKey.clear();
        m_controls[nControl].strText = strText;
    }
    void SetTextStyle(int nControl, int nStyle) override { m_controls[nControl].nStyle = nStyle; }
    void RefreshTexts() override
    {
        ++m_nRefreshes;
        // Only controls with a key are read again. Literal texts from ShowText, and controls given
        // an empty key, keep their text.
        for (auto& [nControl, control] : m_controls)
            if (!control.strKey.empty())
                control.strText = m_languages.GetLabel(control.strKey);
    }
    void SetTitle(const std::string& strTitle) override { m_strTitle = strTitle; }
    void SetPicture(int nControl, int nPicture) override
    {
        m_controls[nControl].nPicture = nPicture;
    }
    void ShowControl(int nControl, bool bShow) override { m_controls[nControl].bVisible = bShow; }
    void EnableControl(int nControl, bool bEnable) override
    {
        m_controls[nControl].bEnabled = bEnable;
    }
    bool IsControlVisible(int nControl) const override
    {
        auto it = m_controls.find(nControl);
        // A control never touched counts as visible. find is used instead of operator[] so this
        // const query adds no entry.
        return it == m_controls.end() || it->second.bVisible;
    }
    void SetTooltip(EKiteTooltip eTooltip, const std::string& strText) override
    {
        m_tooltips[eTooltip].strText = strText;
    }
    void EnableTooltip(EKiteTooltip eTooltip, bool bEnable) override
    {
        m_tooltips[eTooltip].bEnabled = bEnable;
    }
    // The control id is ignored: the fake keeps one progress range and one position.
    void SetProgressRange(int, int nLower, int nUpper) override
    {
        m_nProgressLower = nLower;
        m_nProgressUpper = nUpper;
    }
    void SetProgressPosition(int, int nPosition) override { m_nProgress = nPosition; }
    void ClearList(int nControl) override
    {
        m_controls[nControl].items.clear();
        m_controls[nControl].nSelected = -1;
    }
    void AddListItem(int nControl, const std::string& strText) override
    {
        m_controls[nControl].items.push_back(strText);
    }
    void SelectListItem(int nControl, int nIndex) override
    {
        m_controls[nControl].nSelected = nIndex;
    }
    bool SelectLanguageItem(int nLanguageId) override
    {
        // The request is recorded even when it fails; it succeeds only for ids in m_languageItems.
        m_nSelectedLanguage = nLanguageId;
        return m_languageItems.count(nLanguageId) != 0;
    }
    void RepaintControl(int nControl) override { ++m_controls[nControl].nRepaints; }
    void RepaintArea(const SKiteRect& area) override { m_repaintedAreas.push_back(area); }
    void RepaintWindow() override { ++m_nWindowRepaints; }
    void StartGaugeTimer() override { m_bGaugeTimer = true; }
    void StopGaugeTimer() override { m_bGaugeTimer = false; }

    // Called from the model's message thread. The push and the notify happen under the lock, so
    // the waits below cannot miss a message.
    void HandOver(std::unique_ptr<CMessage> pMessage) override
    {
        std::lock_guard lock(m_handOverMutex);
        m_handedOver.push_back(std::move(pMessage));
        m_handOverArrived.notify_all();
    }
    // Both return the test's fields unchanged, so time moves only when the test changes m_nTick or
    // m_nLocalMicroseconds.
    std::uint32_t GetTickCount() override { return m_nTick; }
    std::int64_t GetLocalMicroseconds() override { return m_nLocalMicroseconds; }
    void CallLater(unsigned nMilliseconds, std::function<void()> task) override
    {
        // The delay is recorded but never waited out; the task runs only when the test calls
        // RunLater.
        m_later.push_back({nMilliseconds, std::move(task)});
    }
    // Acts as a modal form. It copies the record in when one is given, then runs m_whileFormOpen
    // as if events arrived while the form was open; that hook may call CloseOwnerForm. It answers
    // OK with m_formRecord unless the form was closed from outside or m_bFormAnswersOk is false.
    // Without a copy-in, m_formRecord keeps whatever the test put there.
    bool RunOwnerForm(const CRegistrationInfo* pCopyIn, CRegistrationInfo& confirmed) override
    {
        ++m_nOwnerFormRuns;
        if (pCopyIn)
            m_formRecord.CopyFrom(*pCopyIn);
        m_bFormCopiedIn = pCopyIn != nullptr;
        // Reset on each run, so a CloseOwnerForm from an earlier run cannot cancel this one.
        m_bFormClosedFromOutside = false;
        if (m_whileFormOpen)
            m_whileFormOpen();
        if (m_bFormClosedFromOutside || !m_bFormAnswersOk)
            return false;
        confirmed.CopyFrom(m_formRecord);
        return true;
    }
    // Only raises a flag. RunOwnerForm clears it on entry, so it decides the answer only when
    // raised during m_whileFormOpen.
    void CloseOwnerForm() override { m_bFormClosedFromOutside = true; }
    void RunUpdateDownload(const std::string& strAnnouncedVersion) override
    {
        ++m_nUpdateDownloads;
        m_strAnnouncedVersion = strAnnouncedVersion;
    }
    void OpenUrl(const std::string& strUrl) override { m_openedUrls.push_back(strUrl); }
    void EndDialog() override { ++m_nEndDialogs; }

    // --- Test side -------------------------------------------------------------------------
    // Waits until n messages were handed over by the message thread and dispatches them in
    // order on this thread. False when they did not arrive within a generous limit.
    bool DeliverHandedOver(std::size_t n)
    {
        // Messages are moved out under the lock and dispatched after it is released. This way a
        // Dispatch that hands over again does not block on the same non-recursive mutex.
        std::deque<std::unique_ptr<CMessage>> messages;
        {
            std::unique_lock lock(m_handOverMutex);
            // The predicate covers messages that arrived before the wait began, as well as
            // spurious wakeups; on time-out nothing is taken. With n = 2 and three queued, the
            // first two are dispatched and the third stays.
            if (!m_handOverArrived.wait_for(lock, std::chrono::seconds(20),
                                            [&] { return m_handedOver.size() >= n; }))
                return false;
            for (std::size_t i = 0; i < n; ++i)
            {
                messages.push_back(std::move(m_handedOver.front()));
                m_handedOver.pop_front();
            }
        }
        for (auto& pMessage : messages)
            m_pModel->Dispatch(std::move(pMessage));
        return true;
    }
    // Waits until a message with code nCode was handed over, then takes the messages before it
    // (in order) and that one. False, taking nothing, when none came within a generous limit.
    bool TakeHandedOverUntil(std::uint16_t nCode, std::deque<std::unique_ptr<CMessage>>& messages)
    {
        std::unique_lock lock(m_handOverMutex);
        const auto isMark = [nCode](const auto& pMessage) { return pMessage->GetCode() == nCode; };
        if (!m_handOverArrived.wait_for(
                lock, std::chrono::seconds(10),
                [&] { return std::any_of(m_handedOver.begin(), m_handedOver.end(), isMark); }))
            return false;
        // The wait ensures a mark is queued, so the loop reaches it before the deque runs empty.
        // Messages after the first mark stay queued for later calls.
        for (bool bMark = false; !bMark;)
        {
            bMark = isMark(m_handedOver.front());
            messages.push_back(std::move(m_handedOver.front()));
            m_handedOver.pop_front();
        }
        return true;
    }
    // True when a message is handed over within the wait; for checks that nothing comes.
    bool AnyHandedOverWithin(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(m_handOverMutex);
        // Returns true at once if a message is already waiting, and consumes nothing.
        return m_handOverArrived.wait_for(lock, wait, [&] { return !m_handedOver.empty(); });
    }
    // Runs the tasks queued with CallLater so far.
    void RunLater()
    {
        // Moved out first so that tasks which call CallLater queue for the next RunLater, not this
        // one. The clear makes the moved-from vector definitely empty.
        auto later = std::move(m_later);
        m_later.clear();
        for (auto& entry : later)
            entry.second();
    }

    // These accessors use operator[], so asking about an untouched control creates it with
    // defaults. Visible goes through IsControlVisible and creates nothing.
    SControl& Control(int nControl) { return m_controls[nControl]; }
    const std::string& Text(int nControl) { return m_controls[nControl].strText; }
    const std::string& Key(int nControl) { return m_controls[nControl].strKey; }
    int Picture(int nControl) { return m_controls[nControl].nPicture; }
    bool Visible(int nControl) { return IsControlVisible(nControl); }
    bool Enabled(int nControl) { return m_controls[nControl].bEnabled; }
    STooltip& Tooltip(EKiteTooltip eTooltip) { return m_tooltips[eTooltip]; }

    CLanguageAccess& m_languages;
    CKiteManagerModel* m_pModel = nullptr;
    std::map<int, SControl> m_controls;
    std::map<int, STooltip> m_tooltips;
    std::string m_strTitle;
    int m_nRefreshes = 0;
    int m_nWindowRepaints = 0;
    std::vector<SKiteRect> m_repaintedAreas;
    int m_nProgressLower = -1;
    int m_nProgressUpper = -1;
    int m_nProgress = 0;
    bool m_bGaugeTimer = false;
    // The ids the language list offers. SelectLanguageItem fails for any other id, which tests use
    // to start with a language the list lacks.
    std::set<int> m_languageItems{9, 1031};
    int m_nSelectedLanguage = 0;
    // Tests set this near 0xFFFFFFFF to drive the 32-bit tick across its wrap.
    std::uint32_t m_nTick = 1000;
    std::int64_t m_nLocalMicroseconds = 0; // an even second: the version poll goes out
    // Each entry pairs the requested delay in milliseconds, kept only for checks, with its task.
    std::vector<std::pair<unsigned, std::function<void()>>> m_later;
    // Owner form.
    CRegistrationInfo m_formRecord;
    bool m_bFormAnswersOk = true;
    bool m_bFormCopiedIn = false;
    bool m_bFormClosedFromOutside = false;
    // Runs inside RunOwnerForm while the form counts as open; it may be empty.
    std::function<void()> m_whileFormOpen;
    int m_nOwnerFormRuns = 0;
    int m_nUpdateDownloads = 0;
    std::string m_strAnnouncedVersion; // of the last update download
    std::vector<std::string> m_openedUrls;
    int m_nEndDialogs = 0;

private:
    std::mutex m_handOverMutex;
    std::condition_variable m_handOverArrived;
    std::deque<std::unique_ptr<CMessage>> m_handedOver; //!< guarded by m_handOverMutex
};

// A catalogue with the built-in English texts the model formats, and a German one whose texts
// are the English ones with "DE:" in front.
class CFakeLanguages : public CLanguageAccess
{
public:
    std::string FormatLabelV(const char* pszKey, va_list args) override
    {
        // An unknown key comes back as the key itself and is returned unformatted. For example,
        // "no key %d" stays "no key %d".
        const std::string strFormat = GetLabel(pszKey);
        if (strFormat == pszKey)
            return strFormat;
        char szText[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // vsnprintf cuts a longer result to 511 characters plus the terminator, so an over-long
        // label is truncated.
        std::vsnprintf(szText, sizeof szText, strFormat.c_str(), args);
#pragma GCC diagnostic pop
        return szText;
    }
    std::string GetLabel(const std::string& strKey) override
    {
        static const std::map<std::string, std::string> kEnglish = {
            {"kiteLabel_CradleInfo", "Version: %d\r\nID: %d"},
            {"kiteLabel_CradleTime", "Cradle Time: %s %s"},
            {"kiteLabel_TransponderInfo", "Number: %d\r\nType: %s\r\nVersion: %d"},
            {"kiteLabel_BatteryTimeLeft", "Battery left: %d day(s) %s"},
            {"kiteLabel_SubscriptionInfo",
             "Owner: %s\r\nEmail: %s\r\nActivation Date: %s\r\nSubscription available: %s "
             "day(s)"},
            {"kiteLabel_UnknownError", "Unknown error (code: %d)"},
            {"kiteLabel_ExpirationDate", "Expiration date"},
            {"kiteLabel_None", "None"},
            {"kiteLabel_ConnectCradle", "Connect the cradle"},
            {"kiteLabel_DockTransponder", "Dock your transponder"},
            {"kiteLabel_ConnectInternetOrRenew", "Connect to the internet to renew"},
            {"kiteLabel_ConnectInternet", "Connect to the internet"},
            {"kiteLabel_BuyRenewal", "Buy a renewal"},
            {"kiteLabel_ClickActivateToRedeemReactivate", "Click Activate to reactivate"},
            {"kiteLabel_EverythingOK", "Everything OK"},
            {"kiteLabel_ClickActivateToRedeem", "Click Activate to redeem"},
            {"kiteLabel_BuySubscription", "Buy a subscription"},
            {"kiteLabel_ClickActivateToRedeemActivate", "Click Activate to activate"},
            {"kiteLabel_ToolTip_Notifications", "Notifications"},
            {"kiteLabel_ToolTip_Help", "Help"},
        };
        auto it = kEnglish.find(strKey);
        if (it == kEnglish.end())
            return strKey;
        // German is imitated by a "DE:" prefix, so tests can see the language a text was resolved
        // in; kiteLabel_None gives "DE:None" while 1031 is current.
        return m_nCurrent == 1031 ? "DE:" + it->second : it->second;
    }
    int GetCurrentLanguageId() override
    {
        return m_nCurrent;
    }
    std::string GetCurrentEnglishName() override
    {
        return m_nCurrent == 1031 ? "German" : "English";
    }
    bool SelectLanguage(int nLanguageId) override
    {
        // Counts every call and reports success for any id, but only 9 and 1031 change the current
        // language.
        ++m_nSelections;
        if (nLanguageId == 9 || nLanguageId == 1031)
            m_nCurrent = nLanguageId;
        return true;
    }

    int m_nCurrent = 9;
    int m_nSelections = 0;
};

// The HTTP transport: records each started request; the test completes them.
class CFakeWeb : public CWebRequester
{
public:
    bool Start(int nConnection, const SWebRequest& request, CWebRequestReceiver&) override
    {
        // A refusal records nothing. The receiver is not kept, so requests complete only when the
        // test calls the model's OnComplete itself.
        if (!m_bAccept)
            return false;
        m_started.push_back({nConnection, request});
        return true;
    }

    std::vector<std::pair<int, SWebRequest>> m_started;
    bool m_bAccept = true;
};
