#pragma once

#include "app/KiteManagerModel.h"
#include "app/KiteManagerView.h"
#include "app/WebRequester.h"
#include "comms/HttpForm.h"
#include "ui/KiteTextExtent.h"
#include "ui/ZEBDialog.h"
#include "ui/ZEBPng.h"

#include <QFont>
#include <QTimer>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CHttpConnection;
class CRegistrationDialog;
class CLanguageAccess;
class CZEBBitmap;
class CZEBDC;

// The main window (dialog template 102): the Qt view of CKiteManagerModel. It builds the
// controls, runs the two timers, composes every paint off screen (background, status,
// transponder, battery gauge and the children), shows the area tooltips, performs the
// model's HTTP requests on connections A and B, and forwards the user's commands.
//
// Thread contract: a Qt object of the user-interface thread. The model's message thread calls
// only HandOver, which queues the message to this object's thread; everything else, and every
// model call, runs on the user-interface thread. Closing the window (OnCancel) shuts the model
// down, which stops the message thread before the window goes away. m_handOverLock guards
// m_handedOver.
class CKiteManagerDlg : public CZEBDialog, public CKiteManagerView, public CWebRequester
{
    Q_OBJECT

public:
    CKiteManagerDlg(CLanguageAccess& languages, SKiteManagerSetup setup,
                    QWidget* pParent = nullptr);
    ~CKiteManagerDlg() override;

    // The queue the communication centre posts window messages to.
    CZEBMessageQueue& GetMessageQueue() { return m_pModel->GetMessageQueue(); }
    // The centre's queue, for the model's commands.
    void SetComCenter(CZEBMessageQueue* pComCenter) { m_pModel->SetComCenter(pComCenter); }
    // Called before the update download runs, to stop the communication centre.
    void SetStopComCenter(std::function<void()> stop) { m_stopComCenter = std::move(stop); }
    // A PEM file of extra trusted certificates for both connections (a private service).
    void AddTrustedCertificates(const std::string& strPemFile);

    // Runs the task once the window has been painted for the first time (at the next turn of
    // the event loop if it has been), so that start-up work that can wait does not delay the
    // window on screen; a window that does not paint (started minimised) runs it after a while.
    void CallAfterFirstPaint(std::function<void()> task);

    // The system goes to sleep (4) or has woken (7).
    void OnPowerEvent(std::uint32_t nEvent) { m_pModel->OnPowerEvent(nEvent, 0); }

    // The client area composed anew, whole, at dRatio pixels a unit (tests and screenshots;
    // the paints compose at the window's device pixel ratio).
    std::unique_ptr<CZEBBitmap> Compose(double dRatio = 1.0);
    // The composition the paints keep, each having composed the part it repainted; null
    // before the first paint.
    const CZEBBitmap* GetComposition() const { return m_pBackgroundBitmap.get(); }

    // --- CKiteManagerView -------------------------------------------------------------------
    void SetTextKey(int nControl, const std::string& strKey) override;
    void ShowText(int nControl, const std::string& strText) override;
    void SetTextStyle(int nControl, int nStyle) override;
    void RefreshTexts() override;
    void SetTitle(const std::string& strTitle) override;
    void SetPicture(int nControl, int nPicture) override;
    void ShowControl(int nControl, bool bShow) override;
    void EnableControl(int nControl, bool bEnable) override;
    bool IsControlVisible(int nControl) const override;
    void SetTooltip(EKiteTooltip eTooltip, const std::string& strText) override;
    void EnableTooltip(EKiteTooltip eTooltip, bool bEnable) override;
    void SetProgressRange(int nControl, int nLower, int nUpper) override;
    void SetProgressPosition(int nControl, int nPosition) override;
    void ClearList(int nControl) override;
    void AddListItem(int nControl, const std::string& strText) override;
    void SelectListItem(int nControl, int nIndex) override;
    bool SelectLanguageItem(int nLanguageId) override;
    void RepaintControl(int nControl) override;
    void RepaintArea(const SKiteRect& area) override;
    void RepaintWindow() override;
    void StartGaugeTimer() override;
    void StopGaugeTimer() override;
    void HandOver(std::unique_ptr<CMessage> pMessage) override;
    std::uint32_t GetTickCount() override;
    std::int64_t GetLocalMicroseconds() override;
    void CallLater(unsigned nMilliseconds, std::function<void()> task) override;
    bool RunOwnerForm(const CRegistrationInfo* pCopyIn, CRegistrationInfo& confirmed) override;
    void CloseOwnerForm() override;
    void RunUpdateDownload(const std::string& strAnnouncedVersion) override;
    void OpenUrl(const std::string& strUrl) override;
    void EndDialog() override;

    // --- CWebRequester ----------------------------------------------------------------------
    bool Start(int nConnection, const SWebRequest& request,
               CWebRequestReceiver& receiver) override;

    using CZEBDialog::EndDialog;
    void reject() override; // close box and Escape

protected:
    bool OnInitDialog() override;
    void paintEvent(QPaintEvent* pEvent) override;
    bool event(QEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void keyReleaseEvent(QKeyEvent* pEvent) override;

private:
    class CConnectionReceiver;

    // Dispatches the oldest handed-over message; one queued call per message.
    Q_INVOKABLE void DispatchHandedOver();

    struct STooltip
    {
        std::string strText;
        bool bEnabled = false;
    };

    void FillLanguageList();
    void ConnectCommands();
    void ComposeInto(CZEBDC& dc);
    void PaintStatus(CZEBDC& dc);
    void PaintTransponder(CZEBDC& dc);
    // The part a context composes, in client coordinates.
    static QRect ClipOf(const CZEBDC& dc);
    // Whether a text drawn at (nX, nY) in skin font nFont shows inside rcClip.
    static bool TextMeetsClip(CKiteTextExtent& extent, const QRect& rcClip, int nFont, int nX,
                              int nY, const QString& strText);
    bool ShowTooltipAt(const QPoint& ptWindow, const QPoint& ptGlobal);
    QRect ControlRect(int nControl) const;
    // Repaint requests are gathered and decided once the handler that made them is done: a
    // text or picture control that shows what the screen already shows is left alone.
    struct SShownControl
    {
        QString strText;
        int nStyle = 0;
        int nAlignment = 0;
        int nPicture = 0;
        int nButton = 0; // a button's hidden, enabled, pressed, pointer and focus looks
        bool operator==(const SShownControl&) const = default;
    };
    struct SPaintedControl
    {
        SShownControl state;
        QRect rcDrawn; // where it drew
    };
    // What the window draws itself, besides its controls (the gauge's level comes with its
    // own repaint).
    struct SWindowLook
    {
        bool bTransponder = false;
        int nPicture = 0;
        std::uint32_t nNumber = 0;
        bool bProgrammer = false;
        std::string strLabels; // the title's and the scale's
        bool operator==(const SWindowLook&) const = default;
    };
    static std::optional<SShownControl> ShownState(const QWidget& control);
    // Where a control draws: its box, taken 7 pixels higher, and a text's whole extent.
    static QRect RepaintRect(const QWidget& control);
    SWindowLook CurrentLook() const;
    void RepaintChangedControls();
    // After a paint: what the controls it composed whole show now.
    void NotePainted(const QRect& rcPainted);
    void RunAfterFirstPaint();
    // The names assistive technology gives the controls and status areas, in the language:
    // all of them, or (nLine, a status line whose text changed) those that say that line.
    void UpdateAccessibleNames(int nLine = 0);
    // The battery line's description: the gauge's level while a transponder is docked.
    void UpdateBatteryDescription();

    std::unique_ptr<CKiteManagerModel> m_pModel;
    // Messages handed over by the message thread, oldest first, until their queued call runs.
    std::mutex m_handOverLock;
    std::deque<std::unique_ptr<CMessage>> m_handedOver;
    std::unique_ptr<CRegistrationDialog> m_pOwnerForm; // made at initialisation
    std::array<std::unique_ptr<CHttpConnection>, 2> m_pConnections;
    std::array<std::unique_ptr<CConnectionReceiver>, 2> m_pReceivers;
    std::array<CHttpForm, 2> m_forms; // each connection's form, filled afresh per request
    std::array<STooltip, 7> m_tooltips;
    std::function<void()> m_stopComCenter;
    QTimer m_timer;      // id 0: the one-second tick
    QTimer m_gaugeTimer; // id 1: the battery gauge, 25 ms
    QTimer m_repaintTimer; // single shot: the gathered repaint requests
    std::vector<int> m_repaintRequests;
    std::map<int, SPaintedControl> m_shown; // by control id, as last composed on screen
    bool m_bWindowRequested = false;         // the whole window asked for
    std::optional<SWindowLook> m_paintedLook; // as the last whole paint drew it
    std::function<void()> m_afterFirstPaint;
    CZEBPng m_background;
    CZEBPng m_logo;
    CZEBPng m_gauge;
    CZEBPng m_transponder;
    int m_nTransponderPicture = -1;
    // Where the window's own texts leave ink: footer and title, the transponder's number,
    // the scale's four days.
    std::array<CKiteTextExtent, 3> m_statusExtents;
    CKiteTextExtent m_numberExtent;
    std::optional<QFont> m_numberFont; // for the skin's family, made at the first docked paint
    std::array<CKiteTextExtent, 4> m_scaleExtents;
    std::unique_ptr<CZEBBitmap> m_pBackgroundBitmap; // the composition the paints keep
    std::string m_strHomePage;
    std::string m_strDefaultWebServer;
    bool m_bClosing = false;
    quint64 m_nEscapeReleaseTime = 0; // of the last Escape release this window saw
};
