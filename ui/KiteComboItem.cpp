/*
 * Draws one row of the language list: a white background, the language's flag picture and its name
 * in black.
 */
#include "ui/KiteComboItem.h"

#include "ui/ZEBPainter.h"

CKiteComboItem::CKiteComboItem(std::string strDisplayName, int32_t nLanguageId)
    : m_strDisplayName(std::move(strDisplayName)), m_nLanguageId(nLanguageId)
{
}

int CKiteComboItem::GetFlagId(int32_t nLanguageId)
{
    // Several ids share one flag picture; any id not listed gets 152.
    switch (nLanguageId)
    {
    case 9:
    case 1033:
        return 156;
    case 1028:
    case 2052:
    case 3076:
    case 4100:
    case 5124:
        return 178;
    case 1031:
        return 153;
    case 1034:
        return 163;
    case 1036:
    case 2060:
        return 161;
    case 1040:
        return 162;
    case 1041:
        return 166;
    case 1043:
    case 2067:
        return 154;
    case 1049:
        return 155;
    default:
        return 152;
    }
}

void CKiteComboItem::Draw(CZEBDC* pDC, int nLeft, int nTop, int nRight, int nBottom, bool, int,
                          bool)
{
    pDC->FillSolidRect({nLeft, nTop, nRight, nBottom}, ZebRgb(255, 255, 255));
    if (m_flag.IsEmpty())
        m_flag.LoadFromResource(GetFlagId(m_nLanguageId));
    m_flag.Draw(pDC, nLeft + 1, nTop - 3);

    CZEBPainter painter(pDC);
    if (!painter.isActive())
        return;
    painter.SelectSkinFont(4);
    painter.setPen(Qt::black);
    // (left + 30, top + 2) is the top-left corner of the text.
    const QFontMetrics metrics(painter.font());
    // drawText takes a baseline, so adding the ascent puts the top of the glyphs at nTop + 2: with
    // ascent 12 at top 100 the baseline is 114.
    painter.drawText(nLeft + 30, nTop + 2 + metrics.ascent(),
                     CZEBPainter::ToQString(m_strDisplayName));
}
