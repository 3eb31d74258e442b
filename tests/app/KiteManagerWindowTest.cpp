// The main window's composition, offscreen: the real window over its real model, fed the
// communication centre's messages, and the composed client area checked at known places
// against the pictures drawn where the layout puts them. Renders are left in
// <build>/ui-renders/main-window-*.png for a look.
#include "app/CatalogueLanguageAccess.h"
#include "app/KiteManagerDlg.h"
#include "framework/ProductPackage.h"
#include "localisation/DefaultLabels.h"
#include "localisation/Languages.h"
#include "ui/KitePng.h"
#include "ui/KiteTextExtent.h"
#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBComboBox.h"
#include "ui/ZEBPainter.h"
#include "ui/ZEBPng.h"

#include "ModelFixture.h"
#include "ui/KnownRender.h"
#include "tests/comms/LoopbackServer.h"
#include "ui/PngWriter.h"
#include "ui/TextLook.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

namespace
{

namespace fs = std::filesystem;

constexpr int kWidth = 779;
constexpr int kHeight = 560;

// Places in client pixels (dialog units x 6/4 across, x 13/8 down, truncated).
struct SPlace
{
    int nX, nY;
};
constexpr SPlace kStatusPicture{51, 81};
constexpr SPlace kInternetDot{345, 173};
constexpr SPlace kCradleDot{345, 264};
constexpr SPlace kTransponderDot{345, 355};
constexpr SPlace kSubscriptionDot{345, 446};
constexpr SPlace kTransponder{420, 206};
constexpr SPlace kNoTransponder{422, 206};
constexpr SPlace kGauge{601, 212};
constexpr SPlace kLogo{kWidth - 24 - 140, kHeight - 29};

// The first row of the gauge below its cover at 50 %.
constexpr int kCoverBottom = 211 + 100;

constexpr int kBackgroundPicture = 140;
constexpr int kLogoPicture = 130;
constexpr int kGaugePicture = 145;
constexpr int kNoTransponderPicture = 146;
constexpr int kDuoLanePicture = 175; // transponder model 1
constexpr ZEBCOLOR kBrandGreen = ZebRgb(0x46, 0xB4, 0x14);

// The background picture with the given pictures drawn over it: what the window must show
// at the pictures' places wherever nothing else is drawn on them.
class CReference
{
public:
    explicit CReference(double dRatio = 1.0) : m_dc(kWidth, 800, dRatio)
    {
        Draw(kBackgroundPicture, {0, 0});
    }
    void Draw(int nPicture, SPlace place)
    {
        CZEBPng png;
        ASSERT_TRUE(png.LoadFromResource(nPicture)) << nPicture;
        ASSERT_TRUE(png.Draw(&m_dc, place.nX, place.nY)) << nPicture;
    }
    // The pixel at (nX, nY) of the picture (device pixels at a ratio above 1).
    std::uint32_t Pixel(int nX, int nY) const
    {
        return m_dc.GetBitmap()->GetPixel(nX, nY) & 0xFFFFFF;
    }
    const CZEBDC& GetDC() const { return m_dc; }

private:
    CZEBBitmapDC m_dc;
};

// The window as the screen shows it: its own paint into a picture of the screen's density.
QImage Shown(QWidget& window)
{
    return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Of the pairs of neighbouring rows (bAcross false) or columns (true) of rc that start at an
// even pixel and hold text (a pixel near white), how many differ: an enlarged picture of
// one pixel a unit has none at twice the density, as every pixel is doubled.
struct SPairs
{
    int nInked = 0;
    int nDiffering = 0;
};
SPairs CountPairs(const QImage& image, const QRect& rc, bool bAcross)
{
    SPairs pairs;
    const int nLines = bAcross ? rc.width() : rc.height();
    const int nAlong = bAcross ? rc.height() : rc.width();
    const auto pixel = [&](int nLine, int nAt)
    {
        return bAcross ? image.pixel(rc.left() + nLine, rc.top() + nAt) & 0xFFFFFF
                       : image.pixel(rc.left() + nAt, rc.top() + nLine) & 0xFFFFFF;
    };
    for (int n = (rc.left() * bAcross + rc.top() * !bAcross) % 2; n + 1 < nLines; n += 2)
    {
        bool bInk = false, bDiffer = false;
        for (int i = 0; i < nAlong; ++i)
        {
            bInk = bInk || (pixel(n, i) & 0xFF) > 0xC0;
            bDiffer = bDiffer || pixel(n, i) != pixel(n + 1, i);
        }
        pairs.nInked += bInk;
        pairs.nDiffering += bInk && bDiffer;
    }
    return pairs;
}

// Each fixture has its own folder (settings, help page), package and catalogue, and a window
// over the real model whose communication centre is a plain queue nobody reads.
template <class TTest>
class CMainWindowFixture : public TTest
{
protected:
    // Where the catalogue looks for language files: none in the fixture's folder.
    virtual std::string LanguageFolder() const { return (m_dir / "").string(); }

    void SetUp() override
    {
        std::string strName = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(strName.begin(), strName.end(), '/', '_');
        m_dir = fs::temp_directory_path() /
                ("kite_window_" + std::to_string(::getpid()) + "_" + strName);
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);

        SPackageEnvironment environment;
        environment.strExePath = (m_dir / "kite-manager").string();
        m_pPackage = std::make_unique<CProductPackage>(environment);
        g_pPackage = m_pPackage.get();
        m_languages.Load(kDefaultLabels, kDefaultLabelCount, LanguageFolder());
        g_pLanguages = &m_languages;

        // A service of the fixture's own answers the window's version poll at once, so that
        // the internet stays found whatever the machine's load.
        m_service.Routes().Post("/version.php",
                                [](const httplib::Request&, httplib::Response& response)
                                {
                                    response.set_content("<message type=\"1\" kitemanagerversion="
                                                         "\"1.1.3\" state=\"0\"/>",
                                                         "text/xml");
                                });
        ASSERT_TRUE(m_service.Start());
        SKiteManagerSetup setup{(m_dir / "settings.xml").string(), (m_dir / "help.htm").string(),
                                m_service.GetUrl(), "https://home.test"};
        m_pWindow = std::make_unique<CKiteManagerDlg>(m_access, std::move(setup));
        m_pWindow->SetComCenter(&m_center);
        ASSERT_TRUE(m_pWindow->Create());
    }

    void TearDown() override
    {
        m_pWindow.reset();
        g_pLanguages = nullptr;
        g_pPackage = nullptr;
        fs::remove_all(m_dir);
    }

    // A message from the communication centre, through the window's own message thread.
    void Post(std::unique_ptr<CMessage> pMessage)
    {
        m_pWindow->GetMessageQueue().Post(std::move(pMessage));
    }

    std::uint32_t Pixel(int nX, int nY)
    {
        m_pComposed = m_pWindow->Compose();
        return m_pComposed->GetPixel(nX, nY) & 0xFFFFFF;
    }

    // Internet, cradle and a transponder of model 1 with half its battery (3,600 of 7,200
    // minutes); true once the gauge shows the half. At 50 % the top 100 of the gauge's 201
    // rows stay covered; the gauge grows from the bottom in steps, so the row below the cover
    // shows last.
    bool DockHalfChargedTransponder()
    {
        Post(msg::Plain(EWM_VERSION_CURRENT));
        Post(msg::CradleInfo(3, 4711));
        Post(msg::Transponder(1234567, kEndTime, kActiveType, 3600));
        CReference gauge;
        gauge.Draw(kGaugePicture, kGauge);
        // The window's own version poll finds no service here and may find the internet lost
        // meanwhile: it is reported back, so that the composition shows the whole state.
        const bool bFilled = QTest::qWaitFor(
            [&]
            {
                if (PictureOf(IDC_INTERNET_DOT) == EPIC_RED_DOT)
                    Post(msg::Plain(EWM_VERSION_CURRENT));
                return PictureOf(IDC_INTERNET_DOT) == EPIC_GREEN_DOT &&
                       Pixel(620, kCoverBottom) == gauge.Pixel(620, kCoverBottom);
            },
            10000);
        EXPECT_TRUE(bFilled) << "the gauge did not fill to 50 % with the internet shown";
        return bFilled;
    }

    // The owner's subscription reply, shown once Activate is enabled.
    bool ShowSubscription(std::unique_ptr<CMessage> pReply)
    {
        Post(std::move(pReply));
        return QTest::qWaitFor([&] { return m_pWindow->GetDlgItem(IDC_ACTIVATE)->isEnabled(); },
                               10000);
    }

    // The internet and a cradle reported: both their dots turn green.
    bool ShowCradleConnected()
    {
        Post(msg::Plain(EWM_VERSION_CURRENT));
        Post(msg::CradleInfo(3, 4711));
        const int nGreenDot = 133;
        return QTest::qWaitFor(
            [&] {
                return PictureOf(IDC_INTERNET_DOT) == nGreenDot &&
                       PictureOf(IDC_CRADLE_DOT) == nGreenDot;
            },
            10000);
    }

    // The picture of a child control, as the model chose it.
    int PictureOf(int nControl) const
    {
        const auto* pPng = m_pWindow->GetControl<CKitePng>(nControl);
        return pPng != nullptr ? pPng->GetImageId() : -1;
    }

    // Every pixel of the rectangle equals the reference (a picture drawn there, unhidden).
    void ExpectArea(const CReference& reference, int nLeft, int nTop, int nWidth, int nHeight,
                    const char* pszWhat)
    {
        SCOPED_TRACE(pszWhat);
        int nWrong = 0;
        for (int y = nTop; y < nTop + nHeight; ++y)
            for (int x = nLeft; x < nLeft + nWidth; ++x)
            {
                const std::uint32_t nHave = Composed(x, y);
                const std::uint32_t nWant = reference.Pixel(x, y);
                if (nHave != nWant && nWrong++ < 3)
                    ADD_FAILURE() << "at " << x << "," << y << ": " << RenderHex(nHave) << ", want "
                                  << RenderHex(nWant);
            }
        EXPECT_EQ(nWrong, 0);
    }

    std::uint32_t Composed(int nX, int nY) const
    {
        return m_pComposed->GetPixel(nX, nY) & 0xFFFFFF;
    }

    // How many pixels of the rectangle have about the colour (text drawn in it; the edges of
    // its letters are blended).
    int CountColour(int nLeft, int nTop, int nWidth, int nHeight, std::uint32_t nColour) const
    {
        int nCount = 0;
        for (int y = nTop; y < nTop + nHeight; ++y)
            for (int x = nLeft; x < nLeft + nWidth; ++x)
                nCount += IsNear(Composed(x, y), nColour);
        return nCount;
    }

    static bool IsNear(std::uint32_t nHave, std::uint32_t nWant, int nTolerance = 24)
    {
        for (int nShift : {0, 8, 16})
            if (std::abs(int(nHave >> nShift & 0xFF) - int(nWant >> nShift & 0xFF)) > nTolerance)
                return false;
        return true;
    }

    // Pixels of the client area where the composition the window keeps differs from a whole
    // composition.
    int CountKeptDifferences()
    {
        const CZEBBitmap* pKept = m_pWindow->GetComposition();
        if (pKept == nullptr)
            return kWidth * kHeight;
        // Both at the screen's pixel ratio, compared pixel for pixel.
        const double dRatio = pKept->GetDevicePixelRatio();
        const auto dev = [&](int n) { return CZEBBitmap::ToDevice(n, dRatio); };
        m_pComposed = m_pWindow->Compose(dRatio);
        // The battery line blinks: its text may have changed with its repaint still to come.
        const QRect rcLine =
            m_pWindow->GetDlgItem(IDC_BATTERY_TEXT)->geometry().adjusted(0, -7, 0, 0);
        const QRect rcBattery(QPoint(dev(rcLine.left()), dev(rcLine.top())),
                              QPoint(dev(rcLine.right() + 1), dev(rcLine.bottom() + 1)));
        int nCount = 0;
        for (int y = 0; y < dev(kHeight); ++y)
            for (int x = 0; x < dev(kWidth); ++x)
                nCount += !rcBattery.contains(x, y) &&
                          (pKept->GetPixel(x, y) & 0xFFFFFF) != Composed(x, y);
        return nCount;
    }

    void SaveRender(const char* pszName) const
    {
        EXPECT_TRUE(WriteBitmapPng((RenderDir() / pszName).string(), *m_pComposed));
    }

    // The composition equals the known render of the state to the pixel: pictures, text and
    // lines; at one pixel a unit tests/data/renders/<name>.png, on a screen of ratio 2 the
    // composition at that ratio, <name>@2x.png (written to the build's ui-renders/ as well).
    // Left out: the footer's product name and version, which follow the release, and the
    // battery line, which blinks.
    void ExpectKnownRender(const std::string& strState)
    {
        const double dRatio = m_pWindow->devicePixelRatioF();
        // Other ratios are checked by their places and pixels (ShownAtTheScreensPixelRatio).
        if (dRatio != 1.0 && dRatio != 2.0)
            return;
        std::string strName = "main-window-" + strState + ".png";
        std::unique_ptr<CZEBBitmap> pComposed;
        if (dRatio == 2.0)
        {
            strName = "main-window-" + strState + "@2x.png";
            pComposed = m_pWindow->Compose(dRatio);
            EXPECT_TRUE(WriteBitmapPng((RenderDir() / strName).string(), *pComposed));
        }
        const CZEBBitmap& composed = pComposed ? *pComposed : *m_pComposed;
        ASSERT_EQ(composed.GetDevicePixelRatio(), dRatio);
        const auto dev = [&](int n) { return CZEBBitmap::ToDevice(n, dRatio); };
        const QRect rcBattery =
            m_pWindow->GetDlgItem(IDC_BATTERY_TEXT)->geometry().adjusted(0, -7, 0, 0);
        ::ExpectKnownRender(strName, composed,
                            {{dev(kWidth - 120), dev(kHeight - 30), dev(120), dev(30)},
                             {dev(rcBattery.left()), dev(rcBattery.top()), dev(rcBattery.width()),
                              dev(rcBattery.height())}});
    }

    fs::path m_dir;
    CLoopbackServer m_service; //!< stops after the window it serves
    std::unique_ptr<CProductPackage> m_pPackage;
    CLanguages m_languages;
    CCatalogueLanguageAccess m_access{m_languages};
    CZEBMessageQueue m_center;
    std::unique_ptr<CKiteManagerDlg> m_pWindow;
    std::unique_ptr<CZEBBitmap> m_pComposed;
};

using MainWindowTest = CMainWindowFixture<testing::Test>;

TEST_F(MainWindowTest, WithoutTransponderShowsTheEmptyCradleOverTheBackground)
{
    Post(msg::Plain(EWM_NO_INTERNET));
    const int nRedDot = 132;
    ASSERT_TRUE(QTest::qWaitFor([&] { return PictureOf(IDC_INTERNET_DOT) == nRedDot; }, 10000));
    Pixel(0, 0);
    SaveRender("main-window-empty.png");
    ExpectKnownRender("empty");

    CReference reference;
    reference.Draw(kNoTransponderPicture, kNoTransponder);
    reference.Draw(kLogoPicture, kLogo);
    ExpectArea(reference, 0, 300, 100, 250, "background, left");
    ExpectArea(reference, 0, 0, 400, 30, "background, top");
    ExpectArea(reference, kNoTransponder.nX, kNoTransponder.nY, 170, 180, "no transponder");
    ExpectArea(reference, kLogo.nX, kLogo.nY, 24, 24, "brand mark");
    // No gauge and no scale without a transponder.
    ExpectArea(reference, 600, 206, 120, 214, "gauge area");

    // The title in white on the background's band; the product name and version in the
    // footer.
    EXPECT_GT(CountColour(20, 44, 200, 24, 0xFFFFFF), 20) << "title";
    EXPECT_GT(CountColour(kWidth - 120, kHeight - 30, 110, 28, 0xFFFFFF), 20) << "footer";
}

TEST_F(MainWindowTest, ChildPicturesAreDrawnAtTheirPlacesOverTheBackground)
{
    ASSERT_TRUE(ShowCradleConnected());
    Pixel(0, 0);
    SaveRender("main-window-cradle.png");
    ExpectKnownRender("cradle");

    struct SChild
    {
        int nControl;
        SPlace place;
        const char* pszWhat;
    };
    const SChild children[] = {
        {IDC_STATUS_PICTURE, kStatusPicture, "status picture"},
        {IDC_INTERNET_DOT, kInternetDot, "internet dot"},
        {IDC_CRADLE_DOT, kCradleDot, "cradle dot"},
        {IDC_TRANSPONDER_DOT, kTransponderDot, "transponder dot"},
        {IDC_SUBSCRIPTION_DOT, kSubscriptionDot, "subscription dot"},
    };
    for (const SChild& child : children)
    {
        SCOPED_TRACE(child.pszWhat);
        const int nPicture = PictureOf(child.nControl);
        ASSERT_NE(nPicture, -1);
        CZEBPng png;
        ASSERT_TRUE(png.LoadFromResource(nPicture));
        CReference reference;
        reference.Draw(nPicture, child.place);
        ExpectArea(reference, child.place.nX, child.place.nY, png.GetWidth(), png.GetHeight(),
                   child.pszWhat);
    }
}

TEST_F(MainWindowTest, DockedTransponderShowsItsPictureGaugeAndScale)
{
    ASSERT_TRUE(DockHalfChargedTransponder());
    CReference gauge;
    gauge.Draw(kGaugePicture, kGauge);
    SaveRender("main-window-transponder.png");
    ExpectKnownRender("transponder");

    CReference reference;
    reference.Draw(kDuoLanePicture, kTransponder);
    // The picture down to the transponder number, which is written over it.
    ExpectArea(reference, kTransponder.nX, kTransponder.nY, 170, 120, "transponder picture");

    // The gauge's lower half, between the frame's sides and clear of its rounded corners
    // and the scale lines.
    ExpectArea(gauge, 603, kCoverBottom, 36, 330 - kCoverBottom, "gauge, upper part shown");
    ExpectArea(gauge, 603, 331, 36, 370 - 331, "gauge between the scale lines");
    // The empty part is covered with the background beside the gauge.
    CReference background;
    for (int y = 221; y < kCoverBottom; ++y)
        for (int x = 603; x < 639; ++x)
            if (y % 40 != 10 && Composed(x, y) != background.Pixel(x + 50, y)) // not a scale line
            {
                ADD_FAILURE() << "cover at " << x << "," << y << ": " << RenderHex(Composed(x, y))
                              << ", want " << RenderHex(background.Pixel(x + 50, y));
                y = kCoverBottom;
                break;
            }

    // The green frame's sides and the scale lines over the gauge.
    const std::uint32_t nGreen = CZEBBitmap::ToPixel(kBrandGreen) & 0xFFFFFF;
    for (int y : {240, 300, 380})
    {
        EXPECT_TRUE(IsNear(Composed(600, y), nGreen, 8)) << "left side, " << y;
        EXPECT_TRUE(IsNear(Composed(641, y), nGreen, 8)) << "right side, " << y;
    }
    for (int i = 1; i <= 4; ++i)
        for (int x : {601, 620, 659})
            EXPECT_EQ(Composed(x, 210 + 40 * i), nGreen) << "scale line " << i << " at " << x;
    // The day labels beside the scale, and the number in black on the transponder.
    for (int i = 1; i <= 4; ++i)
        EXPECT_GT(CountColour(675, 204 + 40 * i, 80, 16, nGreen), 5) << "day label " << i;
    EXPECT_GT(CountColour(459, 334, 120, 26, 0x000000), 30) << "transponder number";
}

// The window keeps its composition between paints and composes only the part it repaints:
// what it keeps must equal a whole composition, also after a repaint of the gauge alone (whose
// cover is copied from beside it).
TEST_F(MainWindowTest, PartialRepaintsKeepTheCompositionWhole)
{
    ASSERT_TRUE(DockHalfChargedTransponder());

    // The repaints pending run.
    const auto kept = [&]
    {
        QCoreApplication::processEvents();
        return CountKeptDifferences() == 0;
    };
    EXPECT_TRUE(QTest::qWaitFor(kept, 10000)) << CountKeptDifferences() << " pixels differ";

    // A repaint of the gauge alone, at once.
    m_pWindow->repaint(601, 211, 40, 201);
    EXPECT_EQ(CountKeptDifferences(), 0) << "after a repaint of the gauge";
}

// A repaint composes only what shows in it: the battery line's repaint (once a second while
// the transponder charges) draws the line alone, measures no text that did not change, and
// leaves what the window keeps equal to a whole composition.
TEST_F(MainWindowTest, SmallRepaintsComposeOnlyWhatShowsInThem)
{
    ASSERT_TRUE(DockHalfChargedTransponder());
    const auto kept = [&]
    {
        QCoreApplication::processEvents();
        return CountKeptDifferences() == 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(kept, 10000)) << CountKeptDifferences() << " pixels differ";
    m_pWindow->repaint(); // every text measured as it stands

    const QRect rcLine =
        m_pWindow->GetDlgItem(IDC_BATTERY_TEXT)->geometry().adjusted(0, -7, 0, 0);
    const long nPainters = CZEBPainter::GetPaintersMade();
    const long nMeasured = CKiteTextExtent::GetMeasureCount();
    m_pWindow->repaint(rcLine);
    EXPECT_LE(CZEBPainter::GetPaintersMade() - nPainters, 1)
        << "texts or lines outside the battery line were drawn";
    EXPECT_LE(CKiteTextExtent::GetMeasureCount() - nMeasured, 1)
        << "texts that did not change were measured again";
    EXPECT_EQ(CountKeptDifferences(), 0) << "after a repaint of the battery line";
}

// The rectangles the window is asked to paint, as Qt hands them to it.
class CPaintRecorder : public QObject
{
public:
    explicit CPaintRecorder(QWidget& window) : m_window(window) { window.installEventFilter(this); }
    ~CPaintRecorder() override { m_window.removeEventFilter(this); }

    QRegion m_painted;

protected:
    bool eventFilter(QObject*, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Paint)
            m_painted += static_cast<QPaintEvent*>(pEvent)->region();
        return false;
    }

private:
    QWidget& m_window;
};

// A status record arrives every second: it repaints what it changed and nothing else. The
// same expiration date again leaves its line alone, a new one repaints it, the battery line
// keeps blinking, and what the window keeps still equals a whole composition.
TEST_F(MainWindowTest, StatusRecordsRepaintOnlyWhatChanged)
{
    ASSERT_TRUE(DockHalfChargedTransponder());
    const auto settled = [&]
    {
        QCoreApplication::processEvents();
        return CountKeptDifferences() == 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(settled, 10000)) << CountKeptDifferences() << " pixels differ";
    const auto repaintRect = [&](int nControl)
    { return m_pWindow->GetDlgItem(nControl)->geometry().adjusted(0, -7, 0, 0); };
    const QRect rcExpiration = repaintRect(IDC_EXPIRATION_TEXT);
    CPaintRecorder paints(*m_pWindow);

    // The same transponder at 75 %: rows 261 to 310 of the gauge show now.
    Post(msg::Transponder(1234567, kEndTime, kActiveType, 5400));
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints.m_painted.contains(QPoint(620, 280)); },
                                10000));
    for (int i = 0; i < 3; ++i) // what the record asked for is painted by now
        QCoreApplication::processEvents();
    EXPECT_FALSE(paints.m_painted.intersects(rcExpiration))
        << "the unchanged expiration line was painted again";

    Post(msg::Transponder(1234567, kEndTime + 30 * 86400, kActiveType, 5400));
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints.m_painted.intersects(rcExpiration); }, 10000))
        << "the new expiration date was not painted";
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints.m_painted.intersects(
                                          repaintRect(IDC_BATTERY_TEXT)); },
                                10000))
        << "the battery line stopped blinking";
    EXPECT_TRUE(QTest::qWaitFor(settled, 10000)) << CountKeptDifferences() << " pixels differ";
}

// The cradle's record and the version poll arrive every second or two and change nothing on
// a settled window: they repaint none of it (the battery line blinks on its own). A cradle
// that goes repaints its line.
TEST_F(MainWindowTest, RepeatedStatusRepaintsNothingThatStays)
{
    ASSERT_TRUE(DockHalfChargedTransponder());
    const auto settled = [&]
    {
        QCoreApplication::processEvents();
        return CountKeptDifferences() == 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(settled, 10000)) << CountKeptDifferences() << " pixels differ";
    const QRect rcBattery =
        m_pWindow->GetDlgItem(IDC_BATTERY_TEXT)->geometry().adjusted(0, -7, 0, 0);
    const QRect rcCradle = m_pWindow->GetDlgItem(IDC_CRADLE_TEXT)->geometry();
    // Two rounds of the records; the window is watched in the second. (The first may repaint
    // controls the gauge's animation painted in part once: what they show is then known.)
    std::optional<CPaintRecorder> paints;
    for (int nRound = 0; nRound < 2; ++nRound)
    {
        paints.emplace(*m_pWindow);
        for (int i = 0; i < 3; ++i)
        {
            Post(msg::Plain(EWM_VERSION_CURRENT));
            Post(msg::CradleInfo(3, 4711));
        }
        // The battery line's next blink comes after the records were handled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return paints->m_painted.intersects(rcBattery); },
                                    10000));
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // The line repaints wherever its text may reach, a little wider and a line lower.
    const QRegion others = paints->m_painted - QRegion(rcBattery.adjusted(-8, 0, 8, 24));
    EXPECT_TRUE(others.isEmpty()) << "repainted besides the battery line: "
                                  << others.boundingRect().x() << "," << others.boundingRect().y()
                                  << " " << others.boundingRect().width() << "x"
                                  << others.boundingRect().height();

    Post(msg::Plain(EWM_CRADLE_NOT_CONNECTED));
    EXPECT_TRUE(QTest::qWaitFor([&] { return paints->m_painted.intersects(rcCradle); }, 10000))
        << "the cradle's new line was not painted";
    EXPECT_TRUE(QTest::qWaitFor(settled, 10000)) << CountKeptDifferences() << " pixels differ";
}

// Start-up work that can wait runs once the window is on screen: after its first paint, or at
// once when it has painted already.
TEST_F(MainWindowTest, WorkAfterTheFirstPaintWaitsForIt)
{
    int nRuns = 0;
    bool bPaintedFirst = false;
    m_pWindow->CallAfterFirstPaint(
        [&]
        {
            ++nRuns;
            bPaintedFirst = m_pWindow->GetComposition() != nullptr;
        });
    EXPECT_EQ(nRuns, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return nRuns == 1; }, 10000));
    EXPECT_TRUE(bPaintedFirst);

    m_pWindow->CallAfterFirstPaint([&] { ++nRuns; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return nRuns == 2; }, 10000));
    m_pWindow->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(nRuns, 2) << "ran twice";
}

// The layout is in fixed pixels over the background picture: on any screen, with or without
// Qt's own scaling, the client area is the picture's size and every control stays where the
// picture expects it (CTest runs this at 96, 120 and 144 dots per inch, scaled and unscaled).
TEST_F(MainWindowTest, ControlsStayOverTheBackgroundOnAnyScreen)
{
    const QScreen* pScreen = m_pWindow->screen();
    ASSERT_NE(pScreen, nullptr);
    std::printf("screen: %.0f dpi, device pixel ratio %.2f\n", pScreen->logicalDotsPerInchX(),
                m_pWindow->devicePixelRatioF());
    EXPECT_EQ(m_pWindow->size(), QSize(kWidth, kHeight));
    // Dialog units x 6/4 across, x 13/8 down.
    const auto du = [](int nX, int nY, int nWidth, int nHeight)
    { return QRect(nX * 6 / 4, nY * 13 / 8, nWidth * 6 / 4, nHeight * 13 / 8); };
    const struct
    {
        int nControl;
        QRect rc;
    } kPlaces[] = {
        {IDC_STATUS_TEXT, du(78, 54, 330, 18)},
        {IDC_STATUS_PICTURE, du(34, 50, 24, 24)},
        {IDC_INTERNET_DOT, du(230, 107, 22, 19)},
        {IDC_SUBSCRIPTION_DOT, du(230, 275, 22, 19)},
        {IDC_BATTERY_TEXT, du(396, 107, 102, 18)},
        {IDC_ACTIVATE, du(281, 273, 105, 15)},
        {IDC_HELP, du(485, 5, 17, 16)},
        {IDC_HOME_PAGE, du(417, 51, 61, 15)},
        {IDC_PROGRESS, du(417, 52, 80, 14)},
    };
    for (const auto& place : kPlaces)
        EXPECT_EQ(m_pWindow->GetDlgItem(place.nControl)->geometry(), place.rc)
            << "control " << place.nControl;
    // The list's height is that of its closed box.
    EXPECT_EQ(m_pWindow->GetDlgItem(IDC_LANGUAGE_LIST)->geometry().topLeft(),
              du(394, 21, 106, 30).topLeft());
}

// On a screen of any density the window is composed at the screen's pixel ratio and shown
// pixel for pixel: the pictures drawn from their copies for the density at their places, text
// drawn at the screen's resolution, not enlarged (CTest runs this at ratios 1, 1.25, 1.5, 2).
TEST_F(MainWindowTest, ShownAtTheScreensPixelRatio)
{
    ASSERT_TRUE(ShowCradleConnected());
    const double dRatio = m_pWindow->devicePixelRatioF();
    std::printf("device pixel ratio %.2f\n", dRatio);
    const auto dev = [&](int n) { return CZEBBitmap::ToDevice(n, dRatio); };
    const QImage shown = Shown(*m_pWindow);
    ASSERT_EQ(shown.size(), QSize(dev(kWidth), dev(kHeight)));

    const struct
    {
        int nControl;
        SPlace place;
    } children[] = {
        {IDC_STATUS_PICTURE, kStatusPicture}, {IDC_INTERNET_DOT, kInternetDot},
        {IDC_CRADLE_DOT, kCradleDot},         {IDC_TRANSPONDER_DOT, kTransponderDot},
        {IDC_SUBSCRIPTION_DOT, kSubscriptionDot},
    };
    CReference reference(dRatio);
    for (const auto& child : children)
    {
        SCOPED_TRACE(child.nControl);
        CZEBPng png;
        ASSERT_TRUE(png.LoadFromResource(PictureOf(child.nControl)));
        reference.Draw(PictureOf(child.nControl), child.place);
        int nWrong = 0;
        for (int y = dev(child.place.nY); y < dev(child.place.nY + png.GetHeight()); ++y)
            for (int x = dev(child.place.nX); x < dev(child.place.nX + png.GetWidth()); ++x)
            {
                const std::uint32_t nHave = shown.pixel(x, y) & 0xFFFFFF;
                if (nHave != reference.Pixel(x, y) && nWrong++ < 3)
                    ADD_FAILURE() << "at device " << x << "," << y << ": " << RenderHex(nHave)
                                  << ", want " << RenderHex(reference.Pixel(x, y));
            }
        EXPECT_EQ(nWrong, 0);
    }

    // The title's glyph edges at twice the density: an enlarged composition doubles every
    // row and column of them.
    if (dRatio >= 2.0)
    {
        const QRect rcTitle(dev(20), dev(44), dev(200), dev(24));
        for (const bool bAcross : {false, true})
        {
            const SPairs pairs = CountPairs(shown, rcTitle, bAcross);
            EXPECT_GT(pairs.nInked, 10) << (bAcross ? "columns" : "rows");
            EXPECT_GT(2 * pairs.nDiffering, pairs.nInked) << (bAcross ? "columns" : "rows");
        }
    }
}

// Names come from the web service: the tooltip shows them as they are, never as markup.
TEST_F(MainWindowTest, ServiceNamesShowInTheTooltipAsPlainText)
{
    Post(msg::Plain(EWM_VERSION_CURRENT));
    Post(msg::CradleInfo(3, 4711));
    Post(msg::Transponder(1234567, kEndTime, kActiveType, 3600));
    ASSERT_TRUE(ShowSubscription(msg::Subscription("30", "<b>Ada</b>",
                                                   "<img src=\"x.png\">Lovelace",
                                                   "ada&amp;@example.org")));
    const SKiteRect area = GetTooltipArea(ETIP_SUBSCRIPTION);
    const QPoint pt(area.nLeft + 10, area.nTop + 10);
    // What the tooltip's label shows, read as the label reads its text.
    const auto shown = [&]
    {
        QHelpEvent help(QEvent::ToolTip, pt, m_pWindow->mapToGlobal(pt));
        QApplication::sendEvent(m_pWindow.get(), &help);
        for (QWidget* pWidget : QApplication::topLevelWidgets())
            if (auto* pTip = qobject_cast<QLabel*>(pWidget);
                pTip != nullptr && pTip->objectName() == "qtooltip_label" && pTip->isVisible())
            {
                if (pTip->textFormat() == Qt::PlainText ||
                    (pTip->textFormat() == Qt::AutoText && !Qt::mightBeRichText(pTip->text())))
                    return pTip->text();
                QTextDocument document;
                document.setHtml(pTip->text());
                return document.toPlainText();
            }
        return QString();
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown().contains("Lovelace"); }, 10000))
        << shown().toStdString();
    const QString str = shown();
    EXPECT_TRUE(str.contains("<b>Ada</b>")) << str.toStdString();
    EXPECT_TRUE(str.contains("<img src=\"x.png\">Lovelace")) << str.toStdString();
    EXPECT_TRUE(str.contains("ada&amp;@example.org")) << str.toStdString();
    QToolTip::hideText();
}

// The eight languages: English and the seven files the build writes.
constexpr int kLanguages[] = {9, 1031, 1034, 1036, 1040, 1041, 1043, 1049};

// The window in every language, composed as it shows: every text it draws is drawn whole, and
// its contrast against what lies under it is reported (the window's text colours are all fixed
// ones). Renders: <build>/ui-renders/main-window-<language>-<state>.png.
class MainWindowLookTest : public CMainWindowFixture<testing::TestWithParam<int>>
{
protected:
    std::string LanguageFolder() const override
    {
        const char* pszBuild = std::getenv("KITE_BUILD_DIR");
        return std::string(pszBuild != nullptr ? pszBuild : KITE_TEST_BUILD_DIR) + "/";
    }

    // The owner picks the language from the list.
    void ChooseLanguage(int nId)
    {
        auto* pList = m_pWindow->GetControl<CZEBComboBox>(IDC_LANGUAGE_LIST);
        ASSERT_NE(pList, nullptr);
        for (int i = 0; i < pList->count(); ++i)
            if (pList->GetDataAt(i) == nId)
            {
                emit pList->activated(i);
                return;
            }
        FAIL() << "language " << nId << " is not listed";
    }

    void ExpectWhole(const char* pszState)
    {
        SCOPED_TRACE(pszState);
        const auto compose = [&] { return m_pWindow->Compose(); };
        m_pComposed = compose();
        SaveRender(("main-window-" + std::to_string(GetParam()) + "-" + pszState + ".png").c_str());
        for (const STextLook& look : MeasureTexts(*m_pWindow, compose))
        {
            SCOPED_TRACE(look.strWhat);
            EXPECT_GT(look.nInk, 0) << "not drawn";
            EXPECT_FALSE(look.bClipped) << "clipped by its box";
            std::printf("  #%06X contrast %5.2f  %s\n", unsigned(look.nColour), look.dContrast,
                        look.strWhat.c_str());
        }
    }
};

// The texts the window paints itself, in their fixed colours (white title and footer, the
// scale's green, the black number), measured against the pictures under them and reported.
void ReportPainted(const char* pszWhat, const QRect& rc, const CZEBBitmap& composed,
                   const CReference& under)
{
    CZEBBitmap with(rc.width(), rc.height());
    CZEBBitmap without(rc.width(), rc.height());
    for (int y = 0; y < rc.height(); ++y)
        for (int x = 0; x < rc.width(); ++x)
        {
            with.GetRow(y)[x] = composed.GetPixel(rc.x() + x, rc.y() + y);
            without.GetRow(y)[x] = under.Pixel(rc.x() + x, rc.y() + y) | 0xFF000000u;
        }
    STextLook look;
    MeasureInk(with, without, look);
    EXPECT_GT(look.nInk, 0) << pszWhat << " not drawn";
    std::printf("  #%06X contrast %5.2f  painted %s\n", unsigned(look.nColour), look.dContrast,
                pszWhat);
}

TEST_P(MainWindowLookTest, EveryTextIsDrawnWholeInEveryState)
{
    ChooseLanguage(GetParam());
    Post(msg::Plain(EWM_NO_INTERNET));
    ASSERT_TRUE(QTest::qWaitFor([&] { return PictureOf(IDC_INTERNET_DOT) == 132; }, 10000));
    ExpectWhole("searching");

    ASSERT_TRUE(DockHalfChargedTransponder());
    ASSERT_TRUE(ShowSubscription(msg::Subscription("30")));
    ExpectWhole("docked");

    m_pComposed = m_pWindow->Compose();
    CReference under;
    under.Draw(kLogoPicture, kLogo);
    under.Draw(kDuoLanePicture, kTransponder);
    ReportPainted("title", QRect(20, 44, 360, 24), *m_pComposed, under);
    ReportPainted("footer", QRect(kWidth - 120, kHeight - 30, 118, 28), *m_pComposed, under);
    ReportPainted("scale", QRect(675, 244, 100, 150), *m_pComposed, under);
    ReportPainted("number", QRect(459, 334, 120, 26), *m_pComposed, under);
}

INSTANTIATE_TEST_SUITE_P(Languages, MainWindowLookTest, testing::ValuesIn(kLanguages));

// What a screen reader learns of the running window, in the chosen language: every control and
// status area that shows has a name, the four status areas say their state in words, and the
// names follow the status.
class MainWindowAccessibleTest : public MainWindowLookTest
{
protected:
    // The accessible children of the window that are shown, by name.
    std::map<int, QAccessibleInterface*> Shown() const
    {
        std::map<int, QAccessibleInterface*> shown;
        QAccessibleInterface* pWindow = QAccessible::queryAccessibleInterface(m_pWindow.get());
        for (int i = 0; pWindow != nullptr && i < pWindow->childCount(); ++i)
        {
            QAccessibleInterface* pChild = pWindow->child(i);
            auto* pWidget = pChild != nullptr ? qobject_cast<QWidget*>(pChild->object()) : nullptr;
            if (pWidget != nullptr && !pChild->state().invisible)
                shown[CZEBDialog::GetControlId(pWidget)] = pChild;
        }
        return shown;
    }
    std::string Name(int nControl) const
    {
        const auto shown = Shown();
        const auto it = shown.find(nControl);
        return it != shown.end() ? it->second->text(QAccessible::Name).toStdString()
                                 : std::string("(not shown)");
    }
    std::string Label(const char* pszKey) { return m_languages.GetLabel(pszKey); }
    std::string Line(int nControl) const
    {
        return m_pWindow->GetControl<QLabel>(nControl)->text().simplified().toStdString();
    }
};

TEST_P(MainWindowAccessibleTest, ControlsAndStatusAreasHaveNamesInTheLanguage)
{
    ChooseLanguage(GetParam());
    ASSERT_TRUE(DockHalfChargedTransponder());
    ASSERT_TRUE(ShowSubscription(msg::Subscription("30")));

    for (const auto& [nControl, pChild] : Shown())
        EXPECT_FALSE(pChild->text(QAccessible::Name).isEmpty()) << "control " << nControl;
    EXPECT_EQ(Name(IDC_STATUS_TEXT), Line(IDC_STATUS_TEXT));
    const struct
    {
        int nDot, nLine;
        const char* pszArea;
    } kAreas[] = {
        {IDC_INTERNET_DOT, IDC_INTERNET_TEXT, "kiteLabel_Internet"},
        {IDC_CRADLE_DOT, IDC_CRADLE_TEXT, "kiteLabel_Cradle"},
        {IDC_TRANSPONDER_DOT, IDC_TRANSPONDER_TEXT, "kitelabel_Your_Transponder"},
        {IDC_SUBSCRIPTION_DOT, IDC_EXPIRATION_TEXT, "kiteLabel_Subscription"},
    };
    for (const auto& area : kAreas)
        EXPECT_EQ(Name(area.nDot), Label(area.pszArea) + ": " + Line(area.nLine));
    EXPECT_EQ(Name(IDC_HELP), Label("kiteLabel_ToolTip_Help"));
    EXPECT_EQ(Name(IDC_OWNER_FORM), Label("kiteLabel_ToolTip_Notifications"));
    EXPECT_EQ(Name(IDC_ACTIVATE), Label("kiteButton_Activate"));
    EXPECT_NE(Name(IDC_LANGUAGE_LIST), "(not shown)");
    // The gauge's level, with the battery line.
    EXPECT_EQ(Shown()[IDC_BATTERY_TEXT]->text(QAccessible::Description).toStdString(), "50%");

    // The cradle goes: its area says so.
    Post(msg::Plain(EWM_CRADLE_NOT_CONNECTED));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Name(IDC_CRADLE_DOT) == Label("kiteLabel_Cradle") + ": " + Line(IDC_CRADLE_TEXT) &&
                     PictureOf(IDC_CRADLE_DOT) != 133; },
        10000))
        << Name(IDC_CRADLE_DOT);
}


INSTANTIATE_TEST_SUITE_P(TwoLanguages, MainWindowAccessibleTest, testing::Values(9, 1031));

// The activation's progress bar shows how far it got without a percentage: "100%" would tell the
// owner the activation succeeded while it can still fail. Its accessible value stays.
TEST_F(MainWindowTest, ProgressBarShowsNoPercentageButKeepsItsValue)
{
    auto* pBar = qobject_cast<QProgressBar*>(m_pWindow->GetDlgItem(IDC_PROGRESS));
    ASSERT_NE(pBar, nullptr);
    pBar->setValue(pBar->maximum());
    EXPECT_FALSE(pBar->isTextVisible());
    QAccessibleInterface* pAccessible = QAccessible::queryAccessibleInterface(pBar);
    ASSERT_NE(pAccessible, nullptr);
    ASSERT_NE(pAccessible->valueInterface(), nullptr);
    EXPECT_EQ(pAccessible->valueInterface()->currentValue().toInt(), pBar->maximum());
}

// Escape closes the window only as a fresh press: an Escape held down on a form that the press
// closed repeats into this window, and must not close it too.
TEST_F(MainWindowTest, OnlyAFreshEscapeClosesTheWindow)
{
    ASSERT_TRUE(m_pWindow->isVisible());
    QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(m_pWindow.get(), &repeated);
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_pWindow->isVisible()) << "an auto-repeated Escape closed the window";
    // A repeat whose release came alone (not marked): the press has the release's time.
    for (const QEvent::Type eType : {QEvent::KeyRelease, QEvent::KeyPress})
    {
        QKeyEvent unmarked(eType, Qt::Key_Escape, Qt::NoModifier);
        unmarked.setTimestamp(4711);
        QCoreApplication::sendEvent(m_pWindow.get(), &unmarked);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_pWindow->isVisible()) << "an unmarked repeat of Escape closed the window";

    QTest::keyClick(m_pWindow.get(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m_pWindow->isVisible(); }, 5000))
        << "Escape did not close the window";
}

} // namespace
