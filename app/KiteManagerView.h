#pragma once

#include "messaging/Message.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CRegistrationInfo;

// Controls of the main window (dialog template 102) by resource number.
enum EKiteControl : int
{
    IDC_ACTIVATE = 1000,         // button: activate the subscription
    IDC_HOME_PAGE = 1001,        // button: the vendor's home page link
    IDC_CRADLE_DOT = 1002,       // picture
    IDC_INTERNET_TEXT = 1003,    // text: internet line
    IDC_CRADLE_TEXT = 1004,      // text: cradle line
    IDC_INTERNET_DOT = 1006,     // picture
    IDC_EXPIRATION_TEXT = 1010,  // text: expiration line
    IDC_TRANSPONDER_TEXT = 1013, // text: transponder line
    IDC_TRANSPONDER_DOT = 1014,  // picture
    IDC_SUBSCRIPTION_DOT = 1015, // picture
    IDC_LANGUAGE_LIST = 1016,    // owner-drawn combo box: language choice
    IDC_CRADLE_LIST = 1017,      // combo box: cradle choice (hidden unless two or more)
    IDC_OWNER_FORM = 1018,       // button: owner form (notifications)
    IDC_STATUS_TEXT = 1021,      // text: the status sentence
    IDC_SET_CRADLE_TIME = 1025,  // button, created hidden
    IDC_PROGRESS = 1026,         // progress bar of the activation, range 0..4
    IDC_STATUS_PICTURE = 1027,   // picture beside the status sentence
    IDC_YOUR_TRANSPONDER = 1029, // text: heading over the transponder picture
    IDC_BATTERY_TEXT = 1030,     // text: battery line
    IDC_HELP = 1031,             // button: help
};

// Picture ids (PNG resources).
enum EKitePicture : int
{
    EPIC_NONE = -1,
    EPIC_PROGRAMMED_CRADLE = 131,
    EPIC_RED_DOT = 132,
    EPIC_GREEN_DOT = 133,
    EPIC_GREY_DOT = 134,
    EPIC_UNKNOWN_TRANSPONDER = 146,
    EPIC_TERRA_GRIP = 149,
    EPIC_WARNING = 150,
    EPIC_GOOD = 159,
    EPIC_ZEPHYR_ONE = 174,
    EPIC_DUO_LANE = 175,
    EPIC_APEX_ELITE = 176,
};

// Text styles of the window's text controls.
enum EKiteTextStyle : int
{
    ETEXT_GREEN_BOLD = 2,
    ETEXT_BLACK_BOLD = 3,
};

// The seven tooltips of the main window: five over window areas, two over buttons.
enum EKiteTooltip : int
{
    ETIP_INTERNET = 0,      // area 30,135 - 370,225
    ETIP_CRADLE = 1,        // area 30,225 - 370,315
    ETIP_TRANSPONDER = 2,   // area 30,315 - 370,390
    ETIP_SUBSCRIPTION = 3,  // area 30,390 - 370,480
    ETIP_BATTERY = 4,       // area 600,170 - 700,370
    ETIP_NOTIFICATIONS = 5, // over button IDC_OWNER_FORM
    ETIP_HELP = 6,          // over button IDC_HELP
};

// A window rectangle in unscaled 96-dpi pixels; right and bottom are exclusive.
struct SKiteRect
{
    int nLeft = 0;
    int nTop = 0;
    int nRight = 0;
    int nBottom = 0;

    bool operator==(const SKiteRect&) const = default;
};

// The window area of an area tooltip; the empty rectangle for the two button tooltips.
SKiteRect GetTooltipArea(EKiteTooltip eTooltip);

// The area the battery gauge animation repaints.
inline constexpr SKiteRect kGaugeArea{550, 160, 800, 600};

// What the status model asks of its window: operations on controls named by resource number,
// plus the few services the model needs from its surroundings. The Qt main window implements
// it; tests use a recording fake.
//
// Thread contract: every operation is called on the UI thread, from inside a call into
// CKiteManagerModel, except HandOver, which the window's message thread calls. The model is
// never re-entered from a view operation, except from inside RunOwnerForm and RunUpdateDownload,
// whose nested event loop keeps delivering handed-over messages and timer ticks.
class CKiteManagerView
{
public:
    virtual ~CKiteManagerView() = default;

    // --- Texts ---------------------------------------------------------------------------
    // Keeps label key strKey in the text control and shows the catalogue text of the key (a
    // text that is no key shows as it is). RefreshTexts shows it again in a new language.
    virtual void SetTextKey(int nControl, const std::string& strKey) = 0;
    // Shows strText as it is and forgets any key; RefreshTexts leaves it alone.
    virtual void ShowText(int nControl, const std::string& strText) = 0;
    // EKiteTextStyle of a text control.
    virtual void SetTextStyle(int nControl, int nStyle) = 0;
    // Every text control with a non-empty key shows its key again in the current language.
    virtual void RefreshTexts() = 0;
    // The window title.
    virtual void SetTitle(const std::string& strTitle) = 0;

    // --- Pictures, visibility, state ------------------------------------------------------
    // EKitePicture of a picture control; EPIC_NONE shows none.
    virtual void SetPicture(int nControl, int nPicture) = 0;
    virtual void ShowControl(int nControl, bool bShow) = 0;
    virtual void EnableControl(int nControl, bool bEnable) = 0;
    virtual bool IsControlVisible(int nControl) const = 0;

    // --- Tooltips --------------------------------------------------------------------------
    // Texts may hold "\r\n" line breaks.
    virtual void SetTooltip(EKiteTooltip eTooltip, const std::string& strText) = 0;
    virtual void EnableTooltip(EKiteTooltip eTooltip, bool bEnable) = 0;

    // --- Progress bar and lists ------------------------------------------------------------
    virtual void SetProgressRange(int nControl, int nLower, int nUpper) = 0;
    virtual void SetProgressPosition(int nControl, int nPosition) = 0;
    virtual void ClearList(int nControl) = 0;
    virtual void AddListItem(int nControl, const std::string& strText) = 0;
    virtual void SelectListItem(int nControl, int nIndex) = 0;
    // Selects the item of the language list whose id is nLanguageId; false when there is none.
    virtual bool SelectLanguageItem(int nLanguageId) = 0;

    // --- Painting --------------------------------------------------------------------------
    virtual void RepaintControl(int nControl) = 0;
    virtual void RepaintArea(const SKiteRect& area) = 0;
    virtual void RepaintWindow() = 0;
    // The 25 ms battery gauge timer, which calls CKiteManagerModel::OnGaugeTimer.
    virtual void StartGaugeTimer() = 0;
    virtual void StopGaugeTimer() = 0;

    // --- Services --------------------------------------------------------------------------
    // Called on the window's message thread for every message posted to the window. The
    // view must arrange for CKiteManagerModel::Dispatch(std::move(pMessage)) to run on the UI
    // thread, in the order handed over (Qt: QMetaObject::invokeMethod with
    // Qt::QueuedConnection). A message whose window is gone is simply destroyed.
    virtual void HandOver(std::unique_ptr<CMessage> pMessage) = 0;
    // Milliseconds from a monotonic clock, wrapping at 2^32.
    virtual std::uint32_t GetTickCount() = 0;
    // Local wall-clock microseconds since 1970 (LocalMicroseconds of the package).
    virtual std::int64_t GetLocalMicroseconds() = 0;
    // Runs task once on the UI thread after nMilliseconds, unless the window is gone by then.
    virtual void CallLater(unsigned nMilliseconds, std::function<void()> task) = 0;
    // Runs the owner form modally. When pCopyIn is given, the form's own record first takes
    // its contents (CRegistrationInfo::CopyFrom); otherwise it shows what it held before.
    // True when the form closed with OK; then confirmed holds the form's record.
    virtual bool RunOwnerForm(const CRegistrationInfo* pCopyIn, CRegistrationInfo& confirmed) = 0;
    // Ends a running owner form as cancelled (the transponder went away).
    virtual void CloseOwnerForm() = 0;
    // The program is out of date: stops the communication centre and runs the update download
    // dialog modally for the version the service announced. The model ends the window when it
    // returns.
    virtual void RunUpdateDownload(const std::string& strAnnouncedVersion) = 0;
    // Opens a file path or web address with the desktop's default application.
    virtual void OpenUrl(const std::string& strUrl) = 0;
    // Ends the window's modal loop with cancel; the window is then destroyed.
    virtual void EndDialog() = 0;
};
