#include "app/KiteManagerDlg.h"

#include "app/ProgramMessageBox.h"
#include "app/UserLanguage.h"
#include "comms/HttpConnection.h"
#include "comms/HttpForm.h"
#include "dialogs/DownloadDialog.h"
#include "dialogs/RegistrationDialog.h"
#include "dialogs/UpdateDownload.h"
#include "framework/Package.h"
#include "localisation/Languages.h"
#include "ui/KiteButton.h"
#include "ui/KiteComboItem.h"
#include "ui/KiteDialog.h"
#include "ui/KitePng.h"
#include "ui/KiteText.h"
#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBComboBox.h"
#include "ui/ZEBPainter.h"
#include "ui/ZEBSkin.h"

#include <QComboBox>
#include <QHelpEvent>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace
{
// Dialog template 102 (dialog units).
constexpr CZEBControlTemplate kControls[] = {
    {EZEBCONTROL_KITETEXT, IDC_STATUS_TEXT, "Ready", 78, 54, 330, 18},
    {EZEBCONTROL_KITEPNG, IDC_STATUS_PICTURE, "", 34, 50, 24, 24},
    {EZEBCONTROL_KITETEXT, IDC_INTERNET_TEXT, "Connecting to internet", 78, 107, 150, 18},
    {EZEBCONTROL_KITEPNG, IDC_INTERNET_DOT, "", 230, 107, 22, 19},
    {EZEBCONTROL_KITETEXT, IDC_CRADLE_TEXT, "Searching Cradle", 78, 163, 150, 22},
    {EZEBCONTROL_KITEPNG, IDC_CRADLE_DOT, "", 230, 163, 22, 23},
    {EZEBCONTROL_KITETEXT, IDC_TRANSPONDER_TEXT, "Transponder not detected", 78, 219, 150, 20},
    {EZEBCONTROL_KITEPNG, IDC_TRANSPONDER_DOT, "", 230, 219, 22, 21},
    {EZEBCONTROL_KITETEXT, IDC_EXPIRATION_TEXT, "Experation date", 78, 275, 150, 18},
    {EZEBCONTROL_KITEPNG, IDC_SUBSCRIPTION_DOT, "", 230, 275, 22, 19},
    {EZEBCONTROL_KITETEXT, IDC_YOUR_TRANSPONDER, "Your transponder", 294, 107, 96, 12},
    {EZEBCONTROL_KITETEXT, IDC_BATTERY_TEXT, "Battery left", 396, 107, 102, 18},
    {EZEBCONTROL_KITEBUTTON, IDC_ACTIVATE, "Activate", 281, 273, 105, 15, EZEBSTYLE_DISABLED},
    {EZEBCONTROL_KITEBUTTON, IDC_OWNER_FORM, "", 467, 5, 17, 16, EZEBSTYLE_DISABLED},
    {EZEBCONTROL_KITEBUTTON, IDC_HELP, "", 485, 5, 17, 16},
    {EZEBCONTROL_KITEBUTTON, IDC_HOME_PAGE, "", 417, 51, 61, 15},
    {EZEBCONTROL_ZEBCOMBOBOX, IDC_LANGUAGE_LIST, "", 394, 21, 106, 30},
    {EZEBCONTROL_COMBOBOX, IDC_CRADLE_LIST, "", 13, 15, 76, 30, EZEBSTYLE_HIDDEN},
    {EZEBCONTROL_PROGRESS, IDC_PROGRESS, "", 417, 52, 80, 14, EZEBSTYLE_HIDDEN},
    {EZEBCONTROL_ZEBBUTTON, IDC_SET_CRADLE_TIME, "Set cradle time", 12, 0, 78, 14,
     EZEBSTYLE_HIDDEN},
};

constexpr CZEBDialogTemplate kTemplate{102, "KITE Manager", 512, 329, kControls};

constexpr int kFirstPaintWaitMs = 2000; // work waiting for the first paint runs by then anyway
constexpr int kClientWidth = 779;
constexpr int kClientHeight = 560;
constexpr ZEBCOLOR kBrandGreen = ZebRgb(0x46, 0xB4, 0x14);
constexpr int kIconId = 128;
constexpr int kBackgroundId = 140;
constexpr int kLogoId = 130;
constexpr int kGaugeId = 145;
constexpr int kNoTransponderId = 146;
// A whole composition (tests and screenshots) is taller than the client area; the one the
// paints keep covers the client area alone.
constexpr int kComposedHeight = 800;
// The gauge's empty part is covered with the composition's pixels 50 to the right.
constexpr QRect kGaugeCover(601, 211, 40, 201);
constexpr QPoint kGaugeCoverSource(651, 211);
// The gauge's rounded frame, with its antialiased edge.
constexpr QRect kGaugeFrame(599, 210, 44, 204);

// Texts drawn at a point: their cell's top-left corner at (nX, nY), as the window system's
// text output places it.
constexpr int kTextAtFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip;

QRect TextBox(int nX, int nY)
{
    return QRect(nX, nY, 4000, 400);
}

void DrawTextAt(QPainter& painter, int nX, int nY, const QString& strText)
{
    painter.drawText(TextBox(nX, nY), kTextAtFlags, strText);
}

QColor ToQColor(ZEBCOLOR cr)
{
    return QColor(int(cr & 0xFF), int(cr >> 8 & 0xFF), int(cr >> 16 & 0xFF));
}

// The program's icon from its picture (the picture's own alpha kept).
QIcon MakeIcon()
{
    CZEBPng png;
    if (!png.LoadFromResource(kIconId))
        return {};
    QImage image(png.GetWidth(), png.GetHeight(), QImage::Format_ARGB32);
    for (int y = 0; y < png.GetHeight(); ++y)
        for (int x = 0; x < png.GetWidth(); ++x)
            image.setPixel(x, y, png.GetPixelArgb(x, y));
    return QIcon(QPixmap::fromImage(image));
}

// The host name of an address ("www.kite.invalid"), for the home page link's caption.
QString HostOf(const std::string& strUrl)
{
    const QUrl url(QString::fromStdString(strUrl));
    return url.host().isEmpty() ? QString::fromStdString(strUrl) : url.host();
}
} // namespace

// Hands one connection's notifications to the model's receiver.
class CKiteManagerDlg::CConnectionReceiver : public CHttpConnStatus
{
public:
    CConnectionReceiver(int nConnection, CHttpConnection& connection)
        : m_nConnection(nConnection), m_connection(connection)
    {
    }

    void Bind(CWebRequestReceiver& receiver) { m_pReceiver = &receiver; }

    void OnStatus(int) override {}
    void OnProgress(std::uint32_t, std::uint32_t) override {}
    void OnStart() override {}
    void OnComplete(bool bSuccess) override
    {
        if (m_pReceiver == nullptr)
            return;
        std::string strReply = m_connection.HasReply() ? m_connection.TakeReply() : std::string();
        m_pReceiver->OnComplete(m_nConnection, bSuccess, std::move(strReply));
    }

private:
    int m_nConnection;
    CHttpConnection& m_connection;
    CWebRequestReceiver* m_pReceiver = nullptr;
};

CKiteManagerDlg::CKiteManagerDlg(CLanguageAccess& languages, SKiteManagerSetup setup,
                                 QWidget* pParent)
    : CZEBDialog(kTemplate, pParent), m_strHomePage(setup.strHomePage),
      m_strDefaultWebServer(setup.strDefaultWebServer)
{
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // The client area is the background picture's size; the controls are placed in dialog
    // units over it.
    setFixedSize(kClientWidth, kClientHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    for (int n : {EWEBCONN_A, EWEBCONN_B})
    {
        m_pConnections[n] = std::make_unique<CHttpConnection>();
        m_pConnections[n]->SetLimits(
            {n == EWEBCONN_B ? kVersionPollTimeout : kRelayedRequestTimeout,
             CHttpConnection::kMaxWebReply});
        m_pReceivers[n] = std::make_unique<CConnectionReceiver>(n, *m_pConnections[n]);
    }
    m_pModel = std::make_unique<CKiteManagerModel>(*this, languages, *this, std::move(setup));
    m_timer.setInterval(1000);
    m_gaugeTimer.setInterval(25);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { m_pModel->OnTimer(); });
    QObject::connect(&m_gaugeTimer, &QTimer::timeout, this,
                     [this] { m_pModel->OnGaugeTimer(); });
    m_repaintTimer.setSingleShot(true);
    m_repaintTimer.setInterval(0);
    QObject::connect(&m_repaintTimer, &QTimer::timeout, this, [this] { RepaintChangedControls(); });
}

CKiteManagerDlg::~CKiteManagerDlg()
{
    m_timer.stop();
    m_gaugeTimer.stop();
    m_repaintTimer.stop();
    m_pModel->Shutdown();
    // The connections abort silently before the receivers and the model go.
    for (auto& pConnection : m_pConnections)
        pConnection.reset();
}

void CKiteManagerDlg::AddTrustedCertificates(const std::string& strPemFile)
{
    for (auto& pConnection : m_pConnections)
        pConnection->AddTrustedCertificates(strPemFile);
}

bool CKiteManagerDlg::OnInitDialog()
{
    CZEBDialog::OnInitDialog();
    CZEBSkin::ApplyControlPalette(*this);
    FillLanguageList();
    setWindowIcon(MakeIcon());
    if (g_pSkin != nullptr)
    {
        g_pSkin->SetFont(4, 14, 700);
        g_pSkin->SetFont(7, 19, 700);
    }
    m_background.LoadFromResource(kBackgroundId);
    m_logo.LoadFromResource(kLogoId);
    m_gauge.LoadFromResource(kGaugeId);

    for (auto [nControl, nPicture] : {std::pair{IDC_HELP, 157}, std::pair{IDC_OWNER_FORM, 172},
                                      std::pair{IDC_HOME_PAGE, 164}, std::pair{IDC_ACTIVATE, 158}})
        if (auto* pButton = GetControl<CKiteButton>(nControl))
            pButton->SetImage(nPicture);
    if (auto* pLink = GetControl<CKiteButton>(IDC_HOME_PAGE))
        pLink->setText(HostOf(m_strHomePage));
    if (auto* pStatus = GetControl<CKiteText>(IDC_STATUS_TEXT))
        pStatus->SetVerticalAlignment(2);
    // The bar alone: a percentage would read "100%" while the activation can still fail.
    if (auto* pBar = GetControl<QProgressBar>(IDC_PROGRESS))
        pBar->setTextVisible(false);

    // No screen scaling step: the controls are placed in fixed units over the background
    // picture, so nothing grows with the screen's resolution and nothing is shrunk back. Qt
    // scales the whole window on high-density screens when its scaling is on.

    UpdateAccessibleNames();
    m_pOwnerForm = std::make_unique<CRegistrationDialog>(this);
    ConnectCommands();
    if (!m_pModel->Initialise(UserInterfaceLanguageId()))
        std::fprintf(stderr, "KITE Manager: the window's message thread did not start\n");
    m_timer.start();
    return true;
}

void CKiteManagerDlg::FillLanguageList()
{
    auto* pList = GetControl<CZEBComboBox>(IDC_LANGUAGE_LIST);
    if (pList == nullptr || g_pLanguages == nullptr)
        return;
    auto& languages = g_pLanguages->GetLanguages();
    for (CLanguage* pLanguage = languages.GetFirst(); pLanguage != nullptr;
         pLanguage = languages.GetNext())
    {
        bool bListed = false;
        for (int i = 0; i < pList->GetItemCount() && !bListed; ++i)
            if (auto* pItem = dynamic_cast<CKiteComboItem*>(pList->GetItem(i)))
                bListed = pItem->GetDisplayName() == pLanguage->m_strDisplayName;
        if (!bListed)
            pList->AddItem(new CKiteComboItem(pLanguage->m_strDisplayName, pLanguage->m_nId));
    }
    pList->SetItemHeight(20);
}

void CKiteManagerDlg::ConnectCommands()
{
    const auto onClick = [this](int nControl, void (CKiteManagerModel::*pCommand)()) {
        if (auto* pButton = qobject_cast<QAbstractButton*>(GetDlgItem(nControl)))
            QObject::connect(pButton, &QAbstractButton::clicked, this,
                             [this, pCommand] { (m_pModel.get()->*pCommand)(); });
    };
    onClick(IDC_ACTIVATE, &CKiteManagerModel::OnBnClickedActivate);
    onClick(IDC_OWNER_FORM, &CKiteManagerModel::OnBnClickedOwnerForm);
    onClick(IDC_HELP, &CKiteManagerModel::OnBnClickedHelp);
    onClick(IDC_HOME_PAGE, &CKiteManagerModel::OnBnClickedHomePage);
    onClick(IDC_SET_CRADLE_TIME, &CKiteManagerModel::OnBnClickedSetCradleTimeButton);

    // Only the user's choices count: the model fills and selects the lists itself.
    if (auto* pLanguages = GetControl<CZEBComboBox>(IDC_LANGUAGE_LIST))
        QObject::connect(pLanguages, &QComboBox::activated, this, [this, pLanguages](int nIndex) {
            const std::int32_t nId = pLanguages->GetDataAt(nIndex);
            m_pModel->OnSelChangeLanguage(nIndex >= 0 && nId >= 0 ? std::optional<int>(nId)
                                                                  : std::nullopt);
        });
    if (auto* pCradles = GetControl<QComboBox>(IDC_CRADLE_LIST))
        QObject::connect(pCradles, &QComboBox::activated, this,
                         [this](int nIndex) { m_pModel->OnSelChangeCradle(nIndex); });
}

// --- Painting --------------------------------------------------------------------------------

std::unique_ptr<CZEBBitmap> CKiteManagerDlg::Compose(double dRatio)
{
    CZEBBitmapDC dc(width(), kComposedHeight, dRatio);
    ComposeInto(dc);
    return dc.Close();
}

void CKiteManagerDlg::ComposeInto(CZEBDC& dc)
{
    const int nWidth = width();
    const int nHeight = height();
    m_background.Draw(&dc, 0, 0);
    m_logo.Draw(&dc, nWidth - m_logo.GetWidth() - 140, nHeight - 29);
    PaintStatus(dc);
    if (m_pModel->IsTransponderPresent())
        PaintTransponder(dc);
    else
    {
        if (m_nTransponderPicture != kNoTransponderId)
        {
            m_transponder.LoadFromResource(kNoTransponderId);
            m_nTransponderPicture = kNoTransponderId;
        }
        m_transponder.Draw(&dc, 422, 206);
    }
    CKiteDialog::DrawChildren(this, &dc, false);
}

QRect CKiteManagerDlg::ClipOf(const CZEBDC& dc)
{
    const CZEBRect rc = dc.GetClipBox();
    return QRect(QPoint(rc.left, rc.top), QPoint(rc.right - 1, rc.bottom - 1));
}

bool CKiteManagerDlg::TextMeetsClip(CKiteTextExtent& extent, const QRect& rcClip, int nFont,
                                    int nX, int nY, const QString& strText)
{
    const QFont* pFont = g_pSkin != nullptr ? g_pSkin->GetFont(nFont) : nullptr;
    return rcClip.intersects(
        extent.Get(pFont != nullptr ? *pFont : QFont(), TextBox(nX, nY), kTextAtFlags, strText));
}

void CKiteManagerDlg::PaintStatus(CZEBDC& dc)
{
    if (g_pPackage == nullptr)
        return;
    // Product name and version in the footer, the status title: each drawn only when it
    // shows in the part composed.
    const struct
    {
        int nFont, nX, nY;
        QString strText;
    } kTexts[] = {
        {1, width() - 120, height() - 30, CZEBPainter::ToQString(g_pPackage->GetProductName())},
        {0, width() - 120, height() - 15, CZEBPainter::ToQString(g_pPackage->GetVersionText())},
        {7, 20, 44,
         CZEBPainter::ToQString(m_pModel->IsProgrammerMode() ? "Programmer mode"
                                                             : GetLabel("kiteLabel_Status"))},
    };
    const QRect rcClip = ClipOf(dc);
    std::optional<CZEBPainter> painter;
    for (std::size_t i = 0; i < std::size(kTexts); ++i)
    {
        const auto& text = kTexts[i];
        if (!TextMeetsClip(m_statusExtents[i], rcClip, text.nFont, text.nX, text.nY,
                           text.strText))
            continue;
        if (!painter)
        {
            painter.emplace(&dc);
            if (!painter->isActive())
                return;
            painter->setPen(Qt::white);
        }
        painter->SelectSkinFont(text.nFont);
        DrawTextAt(*painter, text.nX, text.nY, text.strText);
    }
}

void CKiteManagerDlg::PaintTransponder(CZEBDC& dc)
{
    const int nPicture = m_pModel->GetTransponderPicture();
    if (nPicture != m_nTransponderPicture)
    {
        m_transponder.LoadFromResource(nPicture);
        m_nTransponderPicture = nPicture;
    }
    m_transponder.Draw(&dc, 420, 206);
    m_gauge.Draw(&dc, 601, 212);

    // Cover the empty part of the gauge with the background beside it.
    const int nEmpty = int((100 - m_pModel->GetBatteryShown()) / 100.0f * kGaugeCover.height());
    if (nEmpty > 0)
        dc.BitBlt(kGaugeCover.x(), kGaugeCover.y(), kGaugeCover.width(), nEmpty, dc,
                  kGaugeCoverSource.x(), kGaugeCoverSource.y());

    // The frame, the number and the scale: the painter is made only for what shows in the
    // part composed, and no text outside it is shaped.
    const QRect rcClip = ClipOf(dc);
    std::optional<CZEBPainter> painter;
    const auto paint = [&]() -> CZEBPainter*
    {
        if (!painter)
            painter.emplace(&dc);
        return painter->isActive() ? &*painter : nullptr;
    };
    if (rcClip.intersects(kGaugeFrame))
    {
        CZEBPainter* pPainter = paint();
        if (pPainter == nullptr)
            return;
        pPainter->setRenderHint(QPainter::Antialiasing);
        pPainter->setPen(QPen(ToQColor(kBrandGreen), 1));
        pPainter->setBrush(Qt::NoBrush);
        QPainterPath frame;
        frame.addRoundedRect(QRectF(600.5, 211.5, 41, 201), 8, 8);
        pPainter->drawPath(frame);
        pPainter->setRenderHint(QPainter::Antialiasing, false);
    }

    const QString strNumber = QString::number(int(m_pModel->GetTransponderNumber()));
    const QFont* pBase = g_pSkin != nullptr ? g_pSkin->GetFont(0) : nullptr;
    // The number's font is found by measuring several sizes: made once for the skin's family.
    if (pBase != nullptr && (!m_numberFont || m_numberFont->family() != pBase->family()))
        m_numberFont = CZEBSkin::MakeFont(pBase->family(), 22, 700, false);
    const QFont numberFont = pBase != nullptr ? *m_numberFont : QFont();
    if (rcClip.intersects(
            m_numberExtent.Get(numberFont, TextBox(459, 334), kTextAtFlags, strNumber)))
    {
        CZEBPainter* pPainter = paint();
        if (pPainter == nullptr)
            return;
        if (pBase != nullptr)
            pPainter->setFont(numberFont);
        pPainter->setPen(Qt::black);
        DrawTextAt(*pPainter, 459, 334, strNumber);
    }

    // The scale: five days high, one line a day.
    const QString strDays = CZEBPainter::ToQString(GetLabel("kiteLabel_Days"));
    const QString strDay = CZEBPainter::ToQString(GetLabel("kiteLabel_Day"));
    for (int i = 1; i <= 4; ++i)
    {
        const QRect rcLine(601, 210 + 40 * i, 59, 1);
        const int nDays = i < 4 ? 5 - i : 1;
        const QString strText =
            QString::number(nDays) + QLatin1Char(' ') + (i < 4 ? strDays : strDay);
        const bool bLine = rcClip.intersects(rcLine);
        const bool bText = TextMeetsClip(m_scaleExtents[std::size_t(i - 1)], rcClip, 0, 675,
                                         204 + 40 * i, strText);
        if (!bLine && !bText)
            continue;
        CZEBPainter* pPainter = paint();
        if (pPainter == nullptr)
            return;
        pPainter->SelectSkinFont(0);
        pPainter->setPen(ToQColor(kBrandGreen));
        if (bLine)
            pPainter->fillRect(rcLine, ToQColor(kBrandGreen));
        if (bText)
            DrawTextAt(*pPainter, 675, 204 + 40 * i, strText);
    }
}

void CKiteManagerDlg::paintEvent(QPaintEvent* pEvent)
{
    if (isMinimized())
        return;
    // The composition is kept between paints and only the part to repaint is composed anew
    // (the blinking battery line repaints a small part every second). The gauge's cover is
    // copied from the background beside the gauge, so that part is composed with it.
    // It is composed at the screen's device pixel ratio, so pictures, text and lines are drawn
    // at the screen's own resolution rather than enlarged from one pixel a unit.
    QRect rcPaint = pEvent->rect();
    // Never below one pixel a unit, as the composition holds it.
    const double dRatio = std::max(devicePixelRatioF(), 1.0);
    if (m_pBackgroundBitmap == nullptr || m_pBackgroundBitmap->GetDevicePixelRatio() != dRatio ||
        m_pBackgroundBitmap->GetWidth() != CZEBBitmap::ToDevice(width(), dRatio) ||
        m_pBackgroundBitmap->GetHeight() != CZEBBitmap::ToDevice(height(), dRatio))
    {
        m_pBackgroundBitmap = CZEBBitmap::ForLogicalSize(width(), height(), dRatio);
        rcPaint = rect();
    }
    if (rcPaint.intersects(kGaugeCover))
        rcPaint |= kGaugeCover.translated(kGaugeCoverSource - kGaugeCover.topLeft());
    CZEBDC dc(m_pBackgroundBitmap.get());
    const CZEBRect rcClip =
        CZEBRect::FromSize(rcPaint.x(), rcPaint.y(), rcPaint.width(), rcPaint.height());
    dc.IntersectClipRect(rcClip);
    dc.FillSolidRect(rcClip, ZebRgb(255, 255, 255));
    ComposeInto(dc);

    // The composed pixels of the part, placed where they belong on the screen.
    const CZEBRect rcDevice = dc.ToDevice(rcClip);
    QPainter painter(this);
    painter.drawImage(QPointF(rcDevice.left / dRatio, rcDevice.top / dRatio),
                      CZEBPainter::WrapBitmap(m_pBackgroundBitmap.get()),
                      QRect(rcDevice.left, rcDevice.top, rcDevice.Width(), rcDevice.Height()));
    NotePainted(rcPaint);
    if (m_afterFirstPaint)
        QTimer::singleShot(0, this, [this] { RunAfterFirstPaint(); });
}

void CKiteManagerDlg::CallAfterFirstPaint(std::function<void()> task)
{
    m_afterFirstPaint = std::move(task);
    QTimer::singleShot(m_pBackgroundBitmap != nullptr ? 0 : kFirstPaintWaitMs, this,
                       [this] { RunAfterFirstPaint(); });
}

void CKiteManagerDlg::RunAfterFirstPaint()
{
    if (std::function<void()> task = std::exchange(m_afterFirstPaint, {}))
        task();
}

// --- Tooltips, keys, closing -----------------------------------------------------------------

bool CKiteManagerDlg::event(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::ToolTip)
    {
        auto* pHelp = static_cast<QHelpEvent*>(pEvent);
        if (!ShowTooltipAt(pHelp->pos(), pHelp->globalPos()))
        {
            QToolTip::hideText();
            pEvent->ignore();
        }
        return true;
    }
    return CZEBDialog::event(pEvent);
}

bool CKiteManagerDlg::ShowTooltipAt(const QPoint& ptWindow, const QPoint& ptGlobal)
{
    const auto show = [&](EKiteTooltip eTooltip, const QRect& rc) {
        const STooltip& tip = m_tooltips[eTooltip];
        if (!tip.bEnabled || tip.strText.empty() || !rc.contains(ptWindow))
            return false;
        // The texts carry names from the web service: shown as plain text, never as markup.
        QToolTip::showText(ptGlobal,
                           Qt::convertFromPlainText(CZEBPainter::ToQString(tip.strText),
                                                    Qt::WhiteSpacePre),
                           this, rc);
        return true;
    };
    if (show(ETIP_NOTIFICATIONS, ControlRect(IDC_OWNER_FORM)) ||
        show(ETIP_HELP, ControlRect(IDC_HELP)))
        return true;
    for (EKiteTooltip eTooltip :
         {ETIP_INTERNET, ETIP_CRADLE, ETIP_TRANSPONDER, ETIP_SUBSCRIPTION, ETIP_BATTERY})
    {
        const SKiteRect area = GetTooltipArea(eTooltip);
        if (show(eTooltip, QRect(area.nLeft, area.nTop, area.nRight - area.nLeft,
                                 area.nBottom - area.nTop)))
            return true;
    }
    return false;
}

QRect CKiteManagerDlg::ControlRect(int nControl) const
{
    const QWidget* pControl = GetDlgItem(nControl);
    return pControl != nullptr ? pControl->geometry() : QRect();
}

void CKiteManagerDlg::keyPressEvent(QKeyEvent* pEvent)
{
    if (pEvent->key() == Qt::Key_F1)
    {
        m_pModel->OnBnClickedHelp();
        return;
    }
    // Escape held down on a form that its press closed repeats into this window: only a fresh
    // press closes it. A repeat is a release and a press at the same moment; Qt marks most of
    // them, not all (it pairs them only when both have arrived).
    if (pEvent->key() == Qt::Key_Escape &&
        (pEvent->isAutoRepeat() ||
         (pEvent->timestamp() != 0 && pEvent->timestamp() == m_nEscapeReleaseTime)))
        return;
    CZEBDialog::keyPressEvent(pEvent);
}

void CKiteManagerDlg::keyReleaseEvent(QKeyEvent* pEvent)
{
    if (pEvent->key() == Qt::Key_Escape)
        m_nEscapeReleaseTime = pEvent->timestamp();
    CZEBDialog::keyReleaseEvent(pEvent);
}

void CKiteManagerDlg::reject()
{
    if (m_bClosing)
        return;
    m_pModel->OnCancel();
}

// --- Accessibility ---------------------------------------------------------------------------

namespace
{
// The names assistive technology gives the window's controls: a label, a status line, or
// the label and the line ("Cradle: Searching Cradle"), which says the area's state in words.
struct SAccessibleName
{
    int nControl;
    const char* pszLabel; // null: the line alone
    int nLine;            // 0: the label alone
};
constexpr SAccessibleName kAccessibleNames[] = {
    {IDC_INTERNET_DOT, "kiteLabel_Internet", IDC_INTERNET_TEXT},
    {IDC_CRADLE_DOT, "kiteLabel_Cradle", IDC_CRADLE_TEXT},
    {IDC_TRANSPONDER_DOT, "kitelabel_Your_Transponder", IDC_TRANSPONDER_TEXT},
    {IDC_SUBSCRIPTION_DOT, "kiteLabel_Subscription", IDC_EXPIRATION_TEXT},
    {IDC_STATUS_PICTURE, nullptr, IDC_STATUS_TEXT},
    {IDC_HELP, "kiteLabel_ToolTip_Help", 0},
    {IDC_OWNER_FORM, "kiteLabel_ToolTip_Notifications", 0},
    {IDC_LANGUAGE_LIST, "kiteLabel_Language", 0},
    {IDC_CRADLE_LIST, "kiteLabel_Cradle", 0},
    {IDC_PROGRESS, "kiteButton_Activate", 0},
};
} // namespace

void CKiteManagerDlg::UpdateAccessibleNames(int nLine)
{
    // Setting a changed name tells assistive technology; the texts are named by their text.
    for (const SAccessibleName& entry : kAccessibleNames)
    {
        if (nLine != 0 && entry.nLine != nLine)
            continue;
        QWidget* pControl = GetDlgItem(entry.nControl);
        if (pControl == nullptr)
            continue;
        QString strName;
        if (entry.pszLabel != nullptr)
            strName = QString::fromStdString(GetLabel(entry.pszLabel));
        if (entry.nLine != 0)
        {
            const auto* pText = GetControl<QLabel>(entry.nLine);
            const QString strLine = pText != nullptr ? pText->text().simplified() : QString();
            strName = entry.pszLabel != nullptr ? strName + ": " + strLine : strLine;
        }
        if (pControl->accessibleName() != strName)
            pControl->setAccessibleName(strName);
    }
    UpdateBatteryDescription();
}

void CKiteManagerDlg::UpdateBatteryDescription()
{
    // The gauge speaks through the battery line: its level while a transponder is docked.
    if (QWidget* pBattery = GetDlgItem(IDC_BATTERY_TEXT))
    {
        const QString strLevel =
            m_pModel->IsTransponderPresent()
                ? QString::number(int(m_pModel->GetBatteryShown())) + QLatin1Char('%')
                : QString();
        if (pBattery->accessibleDescription() != strLevel)
            pBattery->setAccessibleDescription(strLevel);
    }
}

// --- CKiteManagerView ------------------------------------------------------------------------

void CKiteManagerDlg::SetTextKey(int nControl, const std::string& strKey)
{
    QWidget* pControl = GetDlgItem(nControl);
    if (auto* pText = dynamic_cast<CKiteText*>(pControl))
    {
        const QString strBefore = pText->text();
        pText->SetLabel(strKey);
        if (pText->text() != strBefore)
            UpdateAccessibleNames(nControl);
    }
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
        pButton->setText(QString::fromStdString(GetLabel(strKey)));
    UpdateBatteryDescription();
}

void CKiteManagerDlg::ShowText(int nControl, const std::string& strText)
{
    QWidget* pControl = GetDlgItem(nControl);
    if (auto* pText = dynamic_cast<CKiteText*>(pControl))
    {
        const QString strBefore = pText->text();
        pText->SetLabel(std::string());
        pText->setText(CZEBPainter::ToQString(strText));
        if (pText->text() != strBefore)
            UpdateAccessibleNames(nControl);
    }
    else if (auto* pButton = qobject_cast<QAbstractButton*>(pControl))
        pButton->setText(QString::fromStdString(strText));
    UpdateBatteryDescription();
}

void CKiteManagerDlg::SetTextStyle(int nControl, int nStyle)
{
    if (auto* pText = GetControl<CKiteText>(nControl))
        pText->SetStyle(static_cast<std::uint8_t>(nStyle));
}

void CKiteManagerDlg::RefreshTexts()
{
    for (QObject* pChild : children())
        if (auto* pText = dynamic_cast<CKiteText*>(pChild); pText && !pText->GetLabel().empty())
            pText->Refresh();
    UpdateAccessibleNames();
}

void CKiteManagerDlg::SetTitle(const std::string& strTitle)
{
    setWindowTitle(QString::fromStdString(strTitle));
}

void CKiteManagerDlg::SetPicture(int nControl, int nPicture)
{
    if (auto* pPng = GetControl<CKitePng>(nControl))
        pPng->SetImageId(nPicture);
    UpdateBatteryDescription();
}

void CKiteManagerDlg::ShowControl(int nControl, bool bShow)
{
    if (QWidget* pControl = GetDlgItem(nControl))
        pControl->setVisible(bShow);
}

void CKiteManagerDlg::EnableControl(int nControl, bool bEnable)
{
    if (QWidget* pControl = GetDlgItem(nControl))
        pControl->setEnabled(bEnable);
}

bool CKiteManagerDlg::IsControlVisible(int nControl) const
{
    const QWidget* pControl = GetDlgItem(nControl);
    return pControl != nullptr && !pControl->isHidden();
}

void CKiteManagerDlg::SetTooltip(EKiteTooltip eTooltip, const std::string& strText)
{
    m_tooltips[eTooltip].strText = strText;
}

void CKiteManagerDlg::EnableTooltip(EKiteTooltip eTooltip, bool bEnable)
{
    m_tooltips[eTooltip].bEnabled = bEnable;
}

void CKiteManagerDlg::SetProgressRange(int nControl, int nLower, int nUpper)
{
    if (auto* pBar = GetControl<QProgressBar>(nControl))
        pBar->setRange(nLower, nUpper);
}

void CKiteManagerDlg::SetProgressPosition(int nControl, int nPosition)
{
    if (auto* pBar = GetControl<QProgressBar>(nControl))
        pBar->setValue(nPosition);
}

void CKiteManagerDlg::ClearList(int nControl)
{
    if (auto* pList = GetControl<QComboBox>(nControl))
        pList->clear();
}

void CKiteManagerDlg::AddListItem(int nControl, const std::string& strText)
{
    if (auto* pList = GetControl<QComboBox>(nControl))
        pList->addItem(QString::fromStdString(strText));
}

void CKiteManagerDlg::SelectListItem(int nControl, int nIndex)
{
    if (auto* pList = GetControl<QComboBox>(nControl))
        pList->setCurrentIndex(nIndex);
}

bool CKiteManagerDlg::SelectLanguageItem(int nLanguageId)
{
    auto* pList = GetControl<CZEBComboBox>(IDC_LANGUAGE_LIST);
    return pList != nullptr && pList->SelectByData(nLanguageId);
}

void CKiteManagerDlg::RepaintControl(int nControl)
{
    // The model asks for a repaint before or after it changes the control, and a status
    // record asks for its lines every second whether they changed or not: decided later.
    if (std::find(m_repaintRequests.begin(), m_repaintRequests.end(), nControl) ==
        m_repaintRequests.end())
        m_repaintRequests.push_back(nControl);
    if (!m_repaintTimer.isActive())
        m_repaintTimer.start();
}

std::optional<CKiteManagerDlg::SShownControl> CKiteManagerDlg::ShownState(const QWidget& control)
{
    if (const auto* pText = dynamic_cast<const CKiteText*>(&control))
        return SShownControl{pText->text(), pText->GetStyle(), pText->GetVerticalAlignment(), -1};
    if (const auto* pPng = dynamic_cast<const CKitePng*>(&control))
        return SShownControl{QString(), 0, 0, pPng->GetImageId()};
    if (const auto* pButton = dynamic_cast<const CKiteButton*>(&control))
        return SShownControl{pButton->text(), 0, 0, -1,
                             (pButton->isHidden() ? 1 : 0) | (pButton->isEnabled() ? 2 : 0) |
                                 (pButton->IsPressed() ? 4 : 0) |
                                 (pButton->IsPointerOver() ? 8 : 0) |
                                 (pButton->hasFocus() ? 16 : 0)};
    return std::nullopt; // lists and the progress bar draw themselves
}

QRect CKiteManagerDlg::RepaintRect(const QWidget& control)
{
    QRect rc = control.geometry().adjusted(0, -7, 0, 0);
    // A text longer than its box in some language runs on below it.
    if (const auto* pText = dynamic_cast<const CKiteText*>(&control))
        rc |= pText->GetInkRect();
    // A pressed button draws a pixel lower and to the right.
    if (dynamic_cast<const CKiteButton*>(&control) != nullptr)
        rc.adjust(0, 0, 1, 1);
    return rc;
}

CKiteManagerDlg::SWindowLook CKiteManagerDlg::CurrentLook() const
{
    return {m_pModel->IsTransponderPresent(),
            m_pModel->GetTransponderPicture(),
            m_pModel->GetTransponderNumber(),
            m_pModel->IsProgrammerMode(),
            GetLabel("kiteLabel_Status") + '\n' + GetLabel("kiteLabel_Days") + '\n' +
                GetLabel("kiteLabel_Day")};
}

void CKiteManagerDlg::RepaintChangedControls()
{
    if (std::exchange(m_bWindowRequested, false))
    {
        // What the window draws itself changed: all of it is repainted.
        if (!m_paintedLook || CurrentLook() != *m_paintedLook)
        {
            m_repaintRequests.clear();
            update();
            return;
        }
        // Else each control it draws that shows something else than the screen shows (lists,
        // the progress bar and the plain button draw themselves).
        for (const CZEBControlTemplate& control : kControls)
        {
            const QWidget* pControl = GetDlgItem(control.nId);
            if (pControl != nullptr && ShownState(*pControl) &&
                std::find(m_repaintRequests.begin(), m_repaintRequests.end(), control.nId) ==
                    m_repaintRequests.end())
                m_repaintRequests.push_back(control.nId);
        }
    }
    for (int nControl : std::exchange(m_repaintRequests, {}))
    {
        const QWidget* pControl = GetDlgItem(nControl);
        if (pControl == nullptr)
            continue;
        const auto it = m_shown.find(nControl);
        const std::optional<SShownControl> state = ShownState(*pControl);
        if (it != m_shown.end() && state == it->second.state)
            continue;
        // Where it drew before and where it draws now.
        update(it != m_shown.end() ? RepaintRect(*pControl) | it->second.rcDrawn
                                   : RepaintRect(*pControl));
    }
}

void CKiteManagerDlg::NotePainted(const QRect& rcPainted)
{
    if (rcPainted.contains(rect()))
        m_paintedLook = CurrentLook();
    for (const CZEBControlTemplate& control : kControls)
    {
        const int nControl = control.nId;
        const QWidget* pControl = GetDlgItem(nControl);
        if (pControl == nullptr)
            continue;
        const QRect rc = RepaintRect(*pControl);
        if (!rcPainted.intersects(rc))
            continue;
        const std::optional<SShownControl> state = ShownState(*pControl);
        // A control painted in part shows a mix of old and new: its next request repaints.
        if (state && rcPainted.contains(rc))
            m_shown[nControl] = {*state, rc};
        else
            m_shown.erase(nControl);
    }
}

void CKiteManagerDlg::RepaintArea(const SKiteRect& area)
{
    update(QRect(area.nLeft, area.nTop, area.nRight - area.nLeft, area.nBottom - area.nTop));
    UpdateBatteryDescription(); // the gauge's level
}

void CKiteManagerDlg::RepaintWindow()
{
    // The model asks for the whole window after every status (the cradle's record each
    // second, the version poll every two): decided with the other requests, so that a status
    // that changes nothing repaints nothing.
    m_bWindowRequested = true;
    if (!m_repaintTimer.isActive())
        m_repaintTimer.start();
}

void CKiteManagerDlg::StartGaugeTimer()
{
    m_gaugeTimer.start();
}

void CKiteManagerDlg::StopGaugeTimer()
{
    m_gaugeTimer.stop();
}

void CKiteManagerDlg::HandOver(std::unique_ptr<CMessage> pMessage)
{
    // The message waits in a queue of this window, guarded by a lock of its own, and a call
    // queued by name (which Qt makes and frees itself) dispatches it on the window's thread.
    // The lock orders the hand-over in the program's own code, for readers and for the thread
    // sanitizer alike; Qt's event queue only says when. Messages still queued when the window
    // goes are destroyed with it.
    {
        std::lock_guard lock(m_handOverLock);
        m_handedOver.push_back(std::move(pMessage));
    }
    QMetaObject::invokeMethod(this, "DispatchHandedOver", Qt::QueuedConnection);
}

void CKiteManagerDlg::DispatchHandedOver()
{
    std::unique_ptr<CMessage> pMessage;
    {
        std::lock_guard lock(m_handOverLock);
        if (m_handedOver.empty())
            return;
        pMessage = std::move(m_handedOver.front());
        m_handedOver.pop_front();
    }
    m_pModel->Dispatch(std::move(pMessage));
}

std::uint32_t CKiteManagerDlg::GetTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                      static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

std::int64_t CKiteManagerDlg::GetLocalMicroseconds()
{
    return LocalMicroseconds();
}

void CKiteManagerDlg::CallLater(unsigned nMilliseconds, std::function<void()> task)
{
    QTimer::singleShot(int(nMilliseconds), this, std::move(task));
}

bool CKiteManagerDlg::RunOwnerForm(const CRegistrationInfo* pCopyIn,
                                   CRegistrationInfo& confirmed)
{
    if (!m_pOwnerForm)
        return false;
    BeginModalState();
    const bool bConfirmed = m_pOwnerForm->RunModal(pCopyIn, confirmed);
    EndModalState();
    return bConfirmed;
}

void CKiteManagerDlg::CloseOwnerForm()
{
    if (m_pOwnerForm)
        m_pOwnerForm->Cancel();
}

void CKiteManagerDlg::RunUpdateDownload(const std::string& strAnnouncedVersion)
{
    BeginModalState();
    // The built-in address, never the settings' web server.
    CDownloadDialog download(
        CUpdateDownload::GetProgramSetup(m_strDefaultWebServer, strAnnouncedVersion), this);
    if (m_stopComCenter)
        m_stopComCenter();
    download.DoModal();
    EndModalState();
}

void CKiteManagerDlg::OpenUrl(const std::string& strUrl)
{
    OpenWithDesktop(strUrl, this);
}

void CKiteManagerDlg::EndDialog()
{
    m_bClosing = true;
    m_timer.stop();
    m_gaugeTimer.stop();
    m_pModel->Shutdown();
    done(kIdCancel);
}

bool CKiteManagerDlg::Start(int nConnection, const SWebRequest& request,
                            CWebRequestReceiver& receiver)
{
    if (nConnection != EWEBCONN_A && nConnection != EWEBCONN_B)
        return false;
    CHttpForm& form = m_forms[nConnection];
    form.Clear();
    if (!request.strFieldName.empty())
        form.AddField(request.strFieldName, request.strFieldValue);
    m_pReceivers[nConnection]->Bind(receiver);
    return m_pConnections[nConnection]->Send(&form, request.strUrl,
                                             m_pReceivers[nConnection].get());
}
