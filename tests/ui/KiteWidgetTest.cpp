/*
 * Checks Kite and ZEB controls by drawing them into off-screen CZEBBitmapDC contexts, or grabbing
 * them as Qt images, and then counting or comparing pixels. Most cases draw the control and
 * compare it with the same picture drawn straight into a second context at the expected place;
 * others count the pixels of one colour. The cases cover text styles and line layout, the picture
 * control, and the button's four faded copies and its pointer, press, keyboard and focus looks.
 * They also cover flags by language id, sorting and selection in the combo box, and the ZEB
 * button's border and disabled text.
 */
#include "ui/KiteButton.h"
#include "ui/KiteComboItem.h"
#include "ui/KitePng.h"
#include "ui/KiteText.h"
#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBButton.h"
#include "ui/ZEBComboBox.h"
#include "ui/ZEBSkin.h"

#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace
{

// Pixels within nTolerance of cr in every channel.
int CountNear(const CZEBDC& dc, ZEBCOLOR cr, int nTolerance)
{
    const CZEBBitmap* pBitmap = dc.GetBitmap();
    int nCount = 0;
    for (int y = 0; y < pBitmap->GetHeight(); ++y)
        for (int x = 0; x < pBitmap->GetWidth(); ++x)
        {
            const ZEBCOLOR crPixel = CZEBBitmap::ToColor(pBitmap->GetPixel(x, y));
            bool bNear = true;
            // Shifts 0, 8 and 16 test the three colour channels and ignore the top byte; with a
            // tolerance of 40, a channel at 128 accepts values from 88 to 168.
            for (int nShift = 0; nShift <= 16; nShift += 8)
                bNear = bNear && std::abs(int(crPixel >> nShift & 0xFF) -
                                          int(cr >> nShift & 0xFF)) <= nTolerance;
            nCount += bNear;
        }
    return nCount;
}

int CountPixels(const CZEBDC& dc, ZEBCOLOR cr)
{
    const CZEBBitmap* pBitmap = dc.GetBitmap();
    // An exact match against the pixel form of cr, with the top byte included.
    const std::uint32_t nPixel = CZEBBitmap::ToPixel(cr);
    return int(std::count(pBitmap->GetBits(),
                          pBitmap->GetBits() + pBitmap->GetWidth() * pBitmap->GetHeight(), nPixel));
}

bool SameBitmaps(const CZEBBitmap& a, const CZEBBitmap& b)
{
    // Sizes are compared first, so std::equal never reads past the end of b's bits.
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           std::equal(a.GetBits(), a.GetBits() + a.GetWidth() * a.GetHeight(), b.GetBits());
}

} // namespace

TEST(KiteText, StylesChooseFontAndColour)
{
    struct SCase
    {
        std::uint8_t nStyle;
        ZEBCOLOR cr;
        bool bBold;
    };
    const SCase cases[] = {
        {1, ZebRgb(0, 0, 0), false},      {2, ZebRgb(45, 128, 0), true}, {3, ZebRgb(0, 0, 0), true},
        {4, ZebRgb(255, 255, 255), true}, {5, ZebRgb(200, 45, 0), true},
    };
    QWidget parent;
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(int(c.nStyle));
        QFont font;
        ZEBCOLOR cr = 0;
        // For a known style, both font and colour are filled in and the call returns true.
        ASSERT_TRUE(CKiteText::GetStyleLook(c.nStyle, font, cr));
        EXPECT_EQ(cr, c.cr);
        EXPECT_EQ(font.bold(), c.bBold);

        // Drawn on a grey ground, the glyphs' cores carry the style's colour.
        CKiteText text(&parent);
        text.setGeometry(10, 10, 300, 30);
        text.setText("Connected to cradle");
        text.SetStyle(c.nStyle);
        // A mid-grey ground lets both the black and the white styles stand out; a tolerance of 40
        // accepts the antialiased glyph pixels.
        CZEBBitmapDC dc(320, 60, nullptr, ZebRgb(128, 128, 128));
        text.Draw(&dc);
        EXPECT_GT(CountNear(dc, c.cr, 40), 10);
        // Draw leaves the control hidden, as it also does for the picture control below.
        EXPECT_TRUE(text.isHidden());
    }
    QFont font;
    ZEBCOLOR cr = 7;
    // Style 9 lies outside the table above and is refused.
    EXPECT_FALSE(CKiteText::GetStyleLook(9, font, cr));
    EXPECT_EQ(cr, 7u) << "other styles change nothing";
}

TEST(KiteText, LineCountingAndAlignment)
{
    struct SCase
    {
        const char* pszText;
        int nTextWidth, nRectWidth, nAlignment, nLineHeight;
        int nLines, nShift;
    };
    // In this table TopShift is 0 for alignment 1, (lines - 1) * height / 2 for alignment 2 and
    // (lines - 1) * height for alignment 3, truncated. For example, "exact" gives 300 / 150 = 2
    // lines, and (2 - 1) * 13 / 2 = 6.
    const SCase cases[] = {
        {"long", 320, 150, 2, 13, 3, 13}, // ceil(320 / 150) = 3 lines, centred: up 13
        {"long", 320, 150, 3, 13, 3, 26},
        {"long", 320, 150, 1, 13, 3, 0},
        {"short", 100, 150, 2, 13, 1, 0},
        {"a\r\nb\r\nc", 100, 150, 2, 13, 3, 13}, // breaks count when wider lines do not
        {"a\r\nb", 400, 150, 3, 10, 3, 20},
        {"exact", 300, 150, 2, 13, 2, 6},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszText + std::string(" ") + std::to_string(c.nTextWidth));
        // The count is the larger of the wrapped count and the number of lines the breaks make:
        // "a\r\nb" at width 400 wraps to ceil(400 / 150) = 3, which is more than its 2 lines.
        const int nLines = CKiteText::CountLines(c.pszText, c.nTextWidth, c.nRectWidth);
        EXPECT_EQ(nLines, c.nLines);
        EXPECT_EQ(CKiteText::TopShift(c.nAlignment, nLines, c.nLineHeight), c.nShift);
    }

    // Drawn: a centred block of several lines reaches above the control's top line.
    QWidget parent;
    CKiteText text(&parent);
    // Top at 60 with room for one line; a centred block of three or more lines must start above
    // it.
    text.setGeometry(10, 60, 150, 20);
    text.setText("This status sentence is far too long for one line of the box");
    text.SetStyle(3);
    text.SetVerticalAlignment(2);
    CZEBBitmapDC dc(200, 140);
    text.Draw(&dc);
    CZEBBitmapDC above(200, 60);
    // Only the rows above the control's top are copied, so black there can come only from the
    // upward shift.
    above.BitBlt(0, 0, 200, 60, dc, 0, 0);
    EXPECT_GT(CountPixels(above, ZebRgb(0, 0, 0)), 0);

    text.SetShown(0);
    CZEBBitmapDC hidden(200, 140);
    text.Draw(&hidden);
    // With SetShown(0), Draw paints nothing and every pixel keeps the context's white ground.
    EXPECT_EQ(CountPixels(hidden, ZebRgb(255, 255, 255)), 200 * 140);
}

TEST(KitePng, NoPictureDrawsNothingButHides)
{
    QWidget parent;
    CKitePng png(&parent);
    png.setGeometry(2, 2, 30, 30);
    png.setVisible(true);
    CZEBBitmapDC dc(40, 40);
    // Without a picture, Draw hides the control even though it was made visible.
    png.Draw(&dc);
    EXPECT_TRUE(png.isHidden());
    EXPECT_EQ(CountPixels(dc, ZebRgb(255, 255, 255)), 40 * 40);

    png.SetImageId(133);
    // Once an id is set, Draw paints into the context.
    png.Draw(&dc);
    EXPECT_LT(CountPixels(dc, ZebRgb(255, 255, 255)), 40 * 40);
}

TEST(KiteButton, CopiesAreFadedAndDisabledShowsTheFaintest)
{
    QWidget parent;
    CKiteButton button(&parent);
    button.setGeometry(5, 5, 158, 24);
    button.SetImage(158);
    // A fully opaque pixel of the pill: 255, then 255 / 1.2, / 1.5, / 2.5, truncated.
    const CZEBPng& original = button.GetImage(0);
    // The centre of the 158 by 24 control.
    const int nX = 79, nY = 12;
    ASSERT_EQ(original.GetAlpha(nX, nY), 255);
    EXPECT_EQ(button.GetImage(1).GetAlpha(nX, nY), 212);
    EXPECT_EQ(button.GetImage(2).GetAlpha(nX, nY), 170);
    EXPECT_EQ(button.GetImage(3).GetAlpha(nX, nY), 102);

    button.setEnabled(false);
    CZEBBitmapDC want(170, 40);
    // The expected look: copy 3 drawn at the control's place.
    button.GetImage(3).Draw(&want, 5, 5, 158, 24);
    // While disabled, the look stays copy 3 whether or not the pointer is over the button.
    for (const bool bOver : {false, true})
    {
        SCOPED_TRACE(bOver);
        if (bOver)
        {
            // Sent straight to the button, so no real pointer is needed.
            QEnterEvent enter(QPointF(10, 10), QPointF(15, 15), QPointF(15, 15));
            QCoreApplication::sendEvent(&button, &enter);
        }
        CZEBBitmapDC got(170, 40);
        button.Draw(&got);
        EXPECT_TRUE(SameBitmaps(*got.GetBitmap(), *want.GetBitmap()));
    }
}

TEST(KiteButton, PointerAndPressLooks)
{
    struct SCase
    {
        const char* pszName;
        bool bEnter, bPress;
        int nCopy, nOffset;
    };
    // Pointer over picks copy 1; a press keeps copy 1 and moves it one pixel right and down.
    const SCase cases[] = {
        {"normal", false, false, 0, 0},
        {"pointer over", true, false, 1, 0},
        {"pressed", true, true, 1, 1},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // Each case gets a fresh parent and button, so no pointer or press state carries over.
        QWidget parent;
        CKiteButton button(&parent);
        button.setGeometry(5, 5, 92, 24);
        button.SetImage(164);
        if (c.bEnter)
        {
            QEnterEvent enter(QPointF(10, 10), QPointF(15, 15), QPointF(15, 15));
            QCoreApplication::sendEvent(&button, &enter);
        }
        if (c.bPress)
        {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(15, 15),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            // The press follows the enter event, as with a real click.
            QCoreApplication::sendEvent(&button, &press);
        }
        EXPECT_EQ(button.IsPointerOver(), c.bEnter);
        EXPECT_EQ(button.IsPressed(), c.bPress);
        CZEBBitmapDC got(110, 40);
        button.Draw(&got);
        CZEBBitmapDC want(110, 40);
        button.GetImage(c.nCopy).Draw(&want, 5 + c.nOffset, 5 + c.nOffset, 92, 24);
        EXPECT_TRUE(SameBitmaps(*got.GetBitmap(), *want.GetBitmap()));
    }
}

// Keyboard users see what pointer users see: Space and Enter show the pressed look before the
// click, and the button with the keyboard focus carries a mark, black and white so that it shows
// on light and dark pictures alike.
TEST(KiteButton, KeyboardPressAndFocusLooks)
{
    QWidget parent;
    parent.resize(110, 40);
    CKiteButton button(&parent);
    button.setGeometry(5, 5, 92, 24);
    button.SetImage(164);
    int nClicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++nClicks; });
    // hasFocus is true only in the active window, so the test waits for activation before setting
    // focus.
    parent.show();
    parent.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&parent));

    button.clearFocus();
    CZEBBitmapDC unfocused(110, 40);
    // Drawn without focus first, as the reference for finding the pixels the mark changes.
    button.Draw(&unfocused);
    button.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(button.hasFocus());
    CZEBBitmapDC focused(110, 40);
    button.Draw(&focused);
    // The pixels the mark changed, by what they became.
    int nBlack = 0;
    int nWhite = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 110; ++x)
        {
            const std::uint32_t nHave = focused.GetBitmap()->GetPixel(x, y) & 0xFFFFFF;
            // Pixels the focus mark left unchanged are skipped, comparing colour bits only.
            if (nHave == (unfocused.GetBitmap()->GetPixel(x, y) & 0xFFFFFF))
                continue;
            nBlack += nHave == 0x000000;
            nWhite += nHave == 0xFFFFFF;
        }
    EXPECT_GT(nBlack, 60);
    EXPECT_GT(nWhite, 30);

    QTest::keyPress(&button, Qt::Key_Space);
    EXPECT_TRUE(button.IsPressed()) << "Space held";
    QTest::keyRelease(&button, Qt::Key_Space);
    // Releasing Space clears the pressed look and gives exactly one click.
    EXPECT_FALSE(button.IsPressed());
    EXPECT_EQ(nClicks, 1);

    QTest::keyClick(&button, Qt::Key_Return);
    EXPECT_TRUE(button.IsPressed()) << "Enter, before the click";
    // The Return click arrives later, so the test waits up to 5000 ms for the second click; the
    // pressed look is gone by then.
    EXPECT_TRUE(QTest::qWaitFor([&] { return nClicks == 2; }, 5000));
    EXPECT_FALSE(button.IsPressed());
}

TEST(KiteButton, PictureWithoutAlphaLooksTheSameInEveryCopy)
{
    QWidget parent;
    CKiteButton button(&parent);
    button.setGeometry(0, 0, 7, 9);
    button.SetImage(170); // the opaque palette tile
    CZEBBitmapDC first(7, 9);
    button.GetImage(0).Draw(&first, 0, 0, 7, 9);
    // Copies 1 to 3 are each compared with copy 0 drawn at the same size.
    for (int i = 1; i < 4; ++i)
    {
        CZEBBitmapDC copy(7, 9);
        button.GetImage(i).Draw(&copy, 0, 0, 7, 9);
        EXPECT_TRUE(SameBitmaps(*copy.GetBitmap(), *first.GetBitmap())) << i;
    }
}

TEST(KiteComboItem, FlagsByLanguageId)
{
    // Each pair is a language id and the flag picture id expected for it; 9 and 1033 share one
    // flag, as do 2052 and 5124.
    const std::pair<int, int> cases[] = {{9, 156},    {1033, 156}, {2052, 178}, {5124, 178},
                                         {1031, 153}, {1034, 163}, {2060, 161}, {1040, 162},
                                         {1041, 166}, {2067, 154}, {1049, 155}, {1045, 152}};
    for (const auto& [nId, nFlag] : cases)
        EXPECT_EQ(CKiteComboItem::GetFlagId(nId), nFlag) << nId;
}

TEST(ZEBComboBox, KeepsItemsSortedWhateverTheOrderOfAdding)
{
    std::vector<int> ids = {9, 1031, 1043};
    // next_permutation visits all six orders only because ids starts sorted, and it returns false
    // after the last order.
    do
    {
        SCOPED_TRACE(std::to_string(ids[0]) + "," + std::to_string(ids[1]) + "," +
                     std::to_string(ids[2]));
        CZEBComboBox box;
        for (const int nId : ids)
            box.AddItem(new CKiteComboItem("language " + std::to_string(nId), nId));
        ASSERT_EQ(box.GetItemCount(), 3);
        // The combo's own count and Qt's count must agree.
        ASSERT_EQ(box.count(), 3);
        EXPECT_EQ(box.GetDataAt(0), 9);
        EXPECT_EQ(box.GetDataAt(1), 1031);
        EXPECT_EQ(box.GetDataAt(2), 1043);
    } while (std::next_permutation(ids.begin(), ids.end()));
}

TEST(ZEBComboBox, SelectionFollowsDataAndItsItem)
{
    CZEBComboBox box;
    // An index with no item yields -1.
    EXPECT_EQ(box.GetDataAt(0), -1) << "empty list";
    box.AddItem(new CKiteComboItem("Deutsch", 1031));
    box.AddItem(new CKiteComboItem("Nederlands", 1043));
    ASSERT_TRUE(box.SelectByData(1043));
    EXPECT_EQ(box.currentIndex(), 1);
    EXPECT_FALSE(box.SelectByData(1049));
    EXPECT_EQ(box.currentIndex(), 1) << "a missing value leaves the selection";
    box.AddItem(new CKiteComboItem("English", 9)); // sorts in front of the selection
    // The new item sorts in front and pushes Nederlands to index 2; the selection moves with it.
    EXPECT_EQ(box.GetDataAt(box.currentIndex()), 1043);
    box.ResetContent();
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(box.GetDataAt(0), -1);
}

TEST(ZEBButton, BorderOnlyWhenPressedOrNotFlat)
{
    struct SCase
    {
        bool bFlat, bDown;
        QPalette::ColorRole outer, inner; // pixel (0, 0) and pixel (1, 1)
    };
    // A flat button shows no border until pressed, a raised one has a Light outer pixel, and a
    // pressed one shows Dark one pixel inside.
    const SCase cases[] = {
        {true, false, QPalette::Button, QPalette::Button},
        {true, true, QPalette::Button, QPalette::Dark}, // sunken, one pixel inside
        {false, false, QPalette::Light, QPalette::Button},
        {false, true, QPalette::Button, QPalette::Dark},
    };
    for (const SCase& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.bFlat) + std::to_string(c.bDown));
        CZEBButton button;
        button.resize(60, 20);
        button.SetFlat(c.bFlat);
        button.setDown(c.bDown);
        // grab renders the widget without showing it on screen.
        const QImage image = button.grab().toImage();
        EXPECT_EQ(image.pixel(0, 0), button.palette().color(c.outer).rgb());
        EXPECT_EQ(image.pixel(1, 1), button.palette().color(c.inner).rgb());
    }
}

TEST(ZEBButton, DisabledTextIsEmbossed)
{
    CZEBButton button("Set cradle time");
    button.resize(120, 24);
    button.setEnabled(false);
    const QImage image = button.grab().toImage();
    // The embossed text is drawn in the exact Light and Dark palette colours, so both must show up
    // in the counts.
    const QRgb crLight = button.palette().color(QPalette::Light).rgb();
    const QRgb crDark = button.palette().color(QPalette::Dark).rgb();
    int nLight = 0, nDark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            nLight += image.pixel(x, y) == crLight;
            nDark += image.pixel(x, y) == crDark;
        }
    // The shadow copy covers most of the highlight copy one pixel up and left.
    EXPECT_GT(nLight, 0);
    EXPECT_GT(nDark, 5);
}
