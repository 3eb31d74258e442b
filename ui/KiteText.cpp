/*
 * Turns a label key into catalogue text and draws it into the dialog's composition with a style's
 * font and colour. Place works out the font, the colour and the box, and moves the box up by the
 * line count for the vertical alignment. GetInkRect and Draw both go through Place, so the ink
 * rectangle and the drawn text agree.
 */
#include "ui/KiteText.h"

#include "ui/KiteAccessible.h"
#include "ui/ZEBDialog.h"
#include "ui/ZEBPainter.h"
#include "ui/ZEBSkin.h"

#include <QFontMetrics>

CKiteText::CKiteText(QWidget* pParent) : QLabel(pParent)
{
    // Texts from outside (the owner's name from the web service) are never read as markup.
    setTextFormat(Qt::PlainText);
    InstallKiteAccessibility();
    QLabel::setVisible(false);
}

void CKiteText::SetLabel(const std::string& strKey)
{
    m_strLabelKey = strKey;
    Refresh();
}

void CKiteText::Refresh()
{
    setText(QString::fromStdString(CZEBDialog::GetLabel(m_strLabelKey)));
}

bool CKiteText::GetStyleLook(std::uint8_t nStyle, QFont& font, ZEBCOLOR& cr)
{
    struct SLook
    {
        int nFont;
        ZEBCOLOR cr;
    };
    static constexpr SLook kLooks[] = {
        {0, ZebRgb(0, 0, 0)},       {4, ZebRgb(45, 128, 0)}, {4, ZebRgb(0, 0, 0)},
        {4, ZebRgb(255, 255, 255)}, {4, ZebRgb(200, 45, 0)},
    };
    // Styles 0 and 6 and above leave the font and colour untouched; styles 1 to 5 index the table
    // from 0.
    if (nStyle < 1 || nStyle > 5)
        return false;
    const SLook& look = kLooks[nStyle - 1];
    // Without a skin or without that font, the widget's own font stays and only the colour
    // changes.
    if (g_pSkin != nullptr && g_pSkin->GetFont(look.nFont) != nullptr)
        font = *g_pSkin->GetFont(look.nFont);
    cr = look.cr;
    return true;
}

int CKiteText::CountLines(const std::string& strText, int nTextWidth, int nRectWidth)
{
    // Example: "a\r\nb" counts 2 lines, but a one-line width of 250 in a box 100 wide gives (250 +
    // 99) / 100 = 3, which wins.
    int nLines = 1;
    for (std::size_t nPos = strText.find("\r\n"); nPos != std::string::npos;
         nPos = strText.find("\r\n", nPos + 2))
        ++nLines;
    if (nRectWidth > 0)
    {
        const int nWrapped = (nTextWidth + nRectWidth - 1) / nRectWidth;
        if (nWrapped >= nLines)
            nLines = nWrapped;
    }
    return nLines;
}

int CKiteText::TopShift(int nAlignment, int nLines, int nLineHeight)
{
    switch (nAlignment)
    {
    case 2:
        // Example: 3 lines of 16 pixels move the top up 16, so the middle line starts on the box's
        // top.
        return (nLines - 1) * nLineHeight / 2;
    case 3:
        return (nLines - 1) * nLineHeight;
    default:
        return 0;
    }
}

CKiteText::SPlacement CKiteText::Place() const
{
    SPlacement placement{font(), ZebRgb(0, 0, 0), geometry()};
    GetStyleLook(m_nStyle, placement.font, placement.cr);
    const QString strShown = text();
    // Counting lines shapes the text, so it is redone only when the text, font or box width
    // changed; the box's position doesn't affect the count.
    if (!m_lines.bValid || m_lines.nWidth != placement.rcText.width() ||
        m_lines.strText != strShown || m_lines.font != placement.font)
    {
        const QFontMetrics metrics(placement.font);
        const QString strDrawn = CZEBPainter::ToQString(strShown.toStdString());
        m_lines = {placement.font,
                   strShown,
                   placement.rcText.width(),
                   CountLines(strShown.toStdString(), metrics.horizontalAdvance(strDrawn),
                              placement.rcText.width()),
                   metrics.height(),
                   true};
    }
    placement.rcText.translate(
        0, -TopShift(m_nVerticalAlignment, m_lines.nLines, m_lines.nLineHeight));
    return placement;
}

QRect CKiteText::GetInkRect() const
{
    // Hidden or empty texts leave no ink, so the dialog can skip them.
    if (m_nShown != 1 || text().isEmpty())
        return {};
    const SPlacement placement = Place();
    return m_extent.Get(placement.font, placement.rcText, kDrawFlags,
                        CZEBPainter::ToQString(text().toStdString()));
}

void CKiteText::Draw(CZEBDC* pDC)
{
    QLabel::setVisible(false);
    if (m_nShown != 1)
        return;
    const SPlacement placement = Place();
    CZEBPainter painter(pDC);
    if (!painter.isActive())
        return;
    painter.setFont(placement.font);
    const ZEBCOLOR cr = placement.cr;
    // ZEBCOLOR is 0x00BBGGRR, so red is the low byte.
    painter.setPen(QColor(int(cr & 0xFF), int(cr >> 8 & 0xFF), int(cr >> 16 & 0xFF)));
    // A text longer than its box in some language runs on below it rather than being cut.
    painter.drawText(placement.rcText, kDrawFlags, CZEBPainter::ToQString(text().toStdString()));
}
